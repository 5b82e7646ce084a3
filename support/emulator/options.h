// Command-line options of zolt-cardsim's subcommands.
#pragma once

#include <string>
#include <vector>

#include "card_types.h"

namespace zolt::cardsim {

struct DaemonOptions {
  std::vector<std::string> nodes{"zolt_pci0"};
  std::string keys;     // the key file; empty: the key store's default place
  std::string control;  // the control socket
  std::string mount;    // where the FUSE file system is mounted
  bool real_dev = false;
  Settings settings;
};

struct RunOptions {
  DaemonOptions daemon;
  bool skip_unavailable = false;  // run the program anyway, telling it why there is no emulator
  std::vector<std::string> program;
};

// false with a message for a bad option; `serve` needs --mount, `run` a program.
bool parse_serve_options(const std::vector<std::string>& args, DaemonOptions* out, std::string* error);
bool parse_run_options(const std::vector<std::string>& args, RunOptions* out, std::string* error);

extern const char* const kUsage;

}  // namespace zolt::cardsim

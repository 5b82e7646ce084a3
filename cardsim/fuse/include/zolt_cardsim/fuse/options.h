// Command-line options of zolt-cardsim's subcommands.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zolt_cardsim/model/card_types.h"
#include "zolt_cardsim/model/placement.h"
#include "zolt_cardsim/result.h"

namespace zolt::cardsim {
using zolt::support::Error;
using zolt::support::Status;

struct DaemonOptions {
  // Every node, in listing order. One card serves them all (--nodes: doors
  // into one card), unless --cards N made them zolt_pci0 ... zolt_pci{N-1},
  // one card each.
  std::vector<std::string> nodes{"zolt_pci0"};
  std::size_t cards = 1;
  std::map<std::string, std::string> card_keys;  // --card-keys NODE=FILE: that card's own key file
  std::string keys;                              // the key file; empty: the key store's default place
  bool keys_must_exist = false;                  // --keys named a file and --empty-keys-ok was not given
  bool empty_keys_ok = false;                    // --empty-keys-ok: a --card-keys file may be missing too
  std::string control;                           // the control socket
  std::string mount;                             // where the FUSE file system is mounted
  std::string pid_file;                          // serve: written once ready, removed on exit
  gid_t group = 0;                               // the nodes' group (mode 0660)
  bool real_dev = false;
  PlacementRequest placement;  // resolved into settings.placement when the daemon starts
  Settings settings;
  struct Given {  // settings the command line set, which the CPUs do not decide
    bool engine_spin = false, mode = false;
  } given;
};

struct RunOptions {
  DaemonOptions daemon;
  bool skip_unavailable = false;  // run the program anyway, telling it why there is no emulator
  std::vector<std::string> program;
};

// `args` follow the subcommand's name. A failure's message is one line for bad
// usage; *help is set (and nothing else checked) when --help was given.
// `serve` needs --mount, `run` a program.
Status parse_serve_options(const std::vector<std::string>& args, DaemonOptions* out, bool* help);
Status parse_run_options(const std::vector<std::string>& args, RunOptions* out, bool* help);

// The nodes of each card, card after card.
std::vector<std::vector<std::string>> card_nodes(const DaemonOptions& options);

// Fills options->settings.placement from the request and the CPUs this
// process may use (run: the program's, as it inherits them), and decides
// from it what the options left open: spinning and the mode.
void place_threads(DaemonOptions* options);

// The --help text of "run" or "serve"; the options of both, marked.
std::string daemon_usage(std::string_view subcommand);
std::string daemon_options_usage();

}  // namespace zolt::cardsim

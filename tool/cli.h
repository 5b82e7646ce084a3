// What every subcommand shares: exit statuses, the two kinds of failure,
// option parsing with getopt_long, and numbers from the command line.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zolt_cardops/time_limit.h"

namespace zolt::tool {

enum Exit : int {
  kExitOk = 0,
  kExitFailed = 1,  // the card, the library or the system failed the operation
  kExitUsage = 2,   // bad arguments or unreadable input
};

// Bad usage: printed as one line with a pointer to --help, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The operation failed: printed as one line, exit status 1 (or the one given).
struct Failure : std::runtime_error {
  explicit Failure(const std::string& what, int status = kExitFailed) : std::runtime_error(what), exit(status) {}
  int exit;
};

struct Subcommand {
  const char* name;
  const char* summary;  // one line for the tool's --help
  const char* help;     // the subcommand's --help text, usage line first
  int (*run)(int argc, char** argv);
};

std::span<const Subcommand> subcommands();

// The program's name for messages: "zoltcard" or "zoltcard SUBCOMMAND".
const std::string& program();
void set_program(std::string name);

// One getopt_long option table for a subcommand; -h/--help is added to it and
// prints `help`, exiting 0. Returns the next option as getopt_long does, -1
// at the end; an unknown or incomplete option throws UsageError.
class Options {
 public:
  Options(int argc, char** argv, const char* help, std::string shorts, std::span<const option> longs);
  int next();
  const char* arg() const { return optarg; }
  // The operands after the options.
  std::span<char*> rest() const;

 private:
  int argc_;
  char** argv_;
  const char* help_;
  std::string shorts_;
  option longs_[24]{};
};

// Text from outside (a file name, a log's field) as a message shows it: only
// printable ASCII, every other byte and the backslash written as \xNN, so that
// a planted name cannot drive the terminal or forge a line.
std::string printable(std::string_view text);

// Numbers: decimal or 0x-hexadecimal, the whole text, within [lo, hi].
std::int64_t parse_number(std::string_view text, std::int64_t lo, std::int64_t hi, const char* what);

// The time limit option shared by the subcommands that talk to the card.
using cardops::kDefaultTimeoutMs;
using cardops::kMaxTimeoutMs;
#define ZOLT_TIMEOUT_TEXT ZOLT_TOOL_TEXT(ZOLT_CARDOPS_DEFAULT_TIMEOUT_MS)  // for help texts
#define ZOLT_TOOL_TEXT(x) ZOLT_TOOL_TEXT_(x)
#define ZOLT_TOOL_TEXT_(x) #x
unsigned parse_timeout(const char* text);

}  // namespace zolt::tool

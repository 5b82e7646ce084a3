// zoltcard: the card from a shell, through the library's public interface.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "cli.h"
#include "commands.h"
#include "zolt_cardops/library_log.h"
#include "zolt_pcie_api.h"

namespace zolt::tool {
namespace {

// Both the help text and dispatch() read this table: the help lists the commands in this order,
// and dispatch() compares the name exactly with the word the user typed.
constexpr Subcommand kSubcommands[] = {
    {.name = "list",
     .summary = "the library version, the card nodes, their kind and state",
     .help = kListHelp,
     .run = run_list},
    {.name = "run", .summary = "send one command frame and show the answer", .help = kRunHelp, .run = run_run},
    {.name = "random", .summary = "random bytes from the card", .help = kRandomHelp, .run = run_random},
    {.name = "probe", .summary = "whether the card holds a stored key", .help = kProbeHelp, .run = run_probe},
    {.name = "sm4-ctr",
     .summary = "SM4 counter mode on the card over a file or a pipe",
     .help = kSm4CtrHelp,
     .run = run_sm4_ctr},
    {.name = "rc",
     .summary = "the name and meaning of a result code, errno value or status",
     .help = kRcHelp,
     .run = run_rc},
    {.name = "trace",
     .summary = "one line per exchange from a level-3 library log",
     .help = kTraceHelp,
     .run = run_trace},
    {.name = "bench",
     .summary = "command latency and counter-mode throughput beside OpenSSL",
     .help = kBenchHelp,
     .run = run_bench},
};

std::string tool_help() {
  std::string text =
      "Usage: zoltcard [OPTION] COMMAND [ARGUMENT]...\n"
      "Drive the ZOLT PCIe cryptographic card from a shell, through the zolt_pcie_api library.\n"
      "\n"
      "Commands:\n";
  char line[128];
  for (const Subcommand& s : kSubcommands) {
    // snprintf cuts a line that does not fit, its newline included. With the name padded to 9
    // characters, 114 are left for the summary.
    std::snprintf(line, sizeof line, "  %-9s %s\n", s.name, s.summary);
    text += line;
  }
  return text +
         "\n"
         "Options:\n"
         "  -h, --help     show this help and exit; 'zoltcard COMMAND --help' for a command\n"
         "  -V, --version  show the version and exit\n"
         "\n"
         "The card is the first /dev/zolt_pci* node, as the library finds it; the commands\n"
         "that talk to it take -d, --device PATH for another node. sm4-ctr, random and\n"
         "bench also take -d all, or -d NODE,NODE,..., for the card group: the work is\n"
         "spread over the cards, and a card that fails is taken out. Under the card emulator\n"
         "run it as 'zolt-cardsim run -- zoltcard COMMAND ...'.\n"
         "\n"
         "Exit status:\n"
         "  0  success\n"
         "  1  the card, the library or the system failed the operation\n"
         "  2  bad usage or unreadable input\n"
         "\n"
         "Environment:\n"
         "  ZOLT_API_LOG_LEVEL, ZOLT_API_LOG_PATH, ZOLT_API_LOG_FILENAME, ZOLT_API_LOG_SIZE\n"
         "         the library's log, as for any program ('zoltcard trace' reads it at\n"
         "         level 3). With none of them set zoltcard writes no log file.\n";
}

void print_version() {
  std::printf("zoltcard %s\nzolt_pcie_api interface version %d\n", ZOLTCARD_VERSION, zolt_pcie_api_version());
}

// Takes the options that stand before the command, then hands the remaining words to it. Errors
// leave as exceptions, which main() turns into a message and an exit status.
int dispatch(int argc, char** argv) {
  // Comes before the other library calls, the version query included, so that the choice about the
  // log is made first.
  cardops::quiet_library_log_unless_requested();
  static const option kLongs[] = {{"version", no_argument, nullptr, 'V'}};
  // Static, so that the pointer given to Options stays good until the program ends.
  static const std::string help = tool_help();
  // The leading '+' stops getopt at the first word that is no option: in 'zoltcard random -d all'
  // the -d is left for random to read.
  Options opts(argc, argv, help.c_str(), "+V", kLongs);
  for (int c; (c = opts.next()) != -1;) {
    // Returns before a command is looked for, so -V works without one.
    if (c == 'V') return print_version(), kExitOk;
  }
  const auto rest = opts.rest();
  if (rest.empty()) throw UsageError("no command given");
  const std::string name = rest[0];
  for (const Subcommand& s : kSubcommands) {
    if (name != s.name) continue;
    // Set before the command runs, so that its errors begin with, say, 'zoltcard trace' and the
    // hint names 'zoltcard trace --help'.
    set_program(std::string("zoltcard ") + s.name);
    // rest[0] is the command's name, so the command finds it where a main() finds argv[0].
    return s.run(static_cast<int>(rest.size()), rest.data());
  }
  throw UsageError("unknown command '" + name + "'");
}

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Subcommand> subcommands() { return kSubcommands; }

}  // namespace zolt::tool

int main(int argc, char** argv) {
  using namespace zolt::tool;
  // Catching here makes the stack unwind on an error, so that destructors run. An Output that was
  // not committed depends on this to remove its temporary file.
  try {
    return dispatch(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s: %s (see '%s --help')\n", program().c_str(), e.what(), program().c_str());
    return kExitUsage;
  } catch (const Failure& e) {
    std::fprintf(stderr, "%s: %s\n", program().c_str(), e.what());
    // A Failure brings its own exit status; the handler below gives any other standard exception
    // kExitFailed.
    return e.exit;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program().c_str(), e.what());
    return kExitFailed;
  }
}

// cardconsole: the card administrator's menu program.
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>

#include "console.h"
#include "input.h"
#include "result.h"
#include "terminal.h"

#ifndef ZOLT_CONSOLE_VERSION
#define ZOLT_CONSOLE_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: cardconsole [OPTION]\n"
    "The card administrator's console: a menu program in Chinese that formats the card into its\n"
    "factory or production state, backs the card up to the file devInfoList in the working\n"
    "directory and restores it, and lists, generates, deletes, imports and exports keys,\n"
    "all through the card's control library libzoltctl.\n"
    "\n"
    "Started without options it shows its top menu and reads the operator's choices from\n"
    "standard input; passwords are typed with the terminal's echo off, so it needs a terminal.\n"
    "Each menu ends at its last item and waits for a number: 0 leaves the menu, the end of\n"
    "input (Ctrl-D) leaves the console.\n"
    "\n"
    "Options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the operator left the top menu, or input ended\n"
    "  1  no terminal\n"
    "  2  bad usage\n";

// Options are handled before anything opens the card; -1 means carry on into the menus.
int HandleOptions(int argc, char** argv) {
  if (argc < 2) return -1;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("cardconsole %s\n", ZOLT_CONSOLE_VERSION);
    return 0;
  }
  std::fprintf(stderr, "cardconsole: unknown argument '%s'; see cardconsole --help\n", argv[1]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zolt::console;
  // Passwords and keys pass through this process's memory: no core file may keep them.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Unbuffered, so that no typed byte, a password least of all, waits in a stdio buffer
  // after the word it belongs to was read: each byte is read on its own.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  if (int rc = HandleOptions(argc, argv); rc >= 0) return rc;
  if (!HaveTerminal()) {
    std::fprintf(stderr, "cardconsole: no terminal (/dev/tty cannot be opened); passwords are typed on one\n");
    return 1;
  }
  const MenuItem items[] = {
      {"密钥管理", [] { KeyManager(); }},
      {"设备管理", [] { DevManager(); }},
  };
  try {
    RunMenu(items);
  } catch (const InputClosed&) {
    std::printf("\n");  // every menu has closed what it opened on the way out
  } catch (...) {
    // Caught so that the stack unwinds: the terminal and the card are put back on the way.
    std::fflush(stdout);
    std::fprintf(stderr, "cardconsole: stopped by an internal error\n");
    return 1;
  }
  std::fflush(stdout);
  return 0;
}

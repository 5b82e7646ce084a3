// cardconsole: the card administrator's menu program.
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "console.h"
#include "input.h"
#include "result.h"
#include "terminal.h"

#ifndef ZOLT_CONSOLE_VERSION
#define ZOLT_CONSOLE_VERSION "unknown"
#endif
#ifndef ZOLT_STANDIN_FULL_PATH
#define ZOLT_STANDIN_FULL_PATH "/usr/lib/zolt-cardsim/libzoltctl.so"
#define ZOLT_STANDIN_FROM_BINDIR "../lib/zolt-cardsim/libzoltctl.so"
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
    "  --ctl-library PATH  the control library to load instead of the card's libzoltctl.so\n"
    "                      (the simulated card's stand-in, for example); a file is loaded\n"
    "                      only when it and every folder above it are root's or yours and\n"
    "                      closed to writing by group and others\n"
    "  --help              print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "Environment:\n"
    "  ZOLT_CTL_LIBRARY    the control library to load when --ctl-library is not given\n"
    "\n"
    "Exit status:\n"
    "  0  the operator left the top menu, or input ended\n"
    "  1  no terminal, or no control library\n"
    "  2  bad usage\n";

constexpr const char kLibraryOption[] = "--ctl-library";

// Options are handled before anything loads or opens the card; -1 means carry on
// into the menus, with *library the control library named on the command line.
int HandleOptions(int argc, char** argv, const char** library) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("cardconsole %s\n", ZOLT_CONSOLE_VERSION);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const std::size_t n = std::strlen(kLibraryOption);
    if (std::strcmp(arg, kLibraryOption) == 0 && i + 1 < argc) {
      *library = argv[++i];
    } else if (std::strncmp(arg, kLibraryOption, n) == 0 && arg[n] == '=') {
      *library = arg + n + 1;
    } else {
      std::fprintf(stderr, "cardconsole: %s '%s'; see cardconsole --help\n",
                   std::strcmp(arg, kLibraryOption) == 0 ? "no PATH after" : "unknown argument", arg);
      return 2;
    }
  }
  return -1;
}

// Where the zolt-cardsim package puts the simulated card's stand-in, beside this program's prefix.
std::string StandinPath() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return ZOLT_STANDIN_FULL_PATH;
  return (exe.parent_path() / ZOLT_STANDIN_FROM_BINDIR).lexically_normal().string();
}

// The control library: --ctl-library, else $ZOLT_CTL_LIBRARY, else the card's own.
// false after one line on standard error that says what is missing.
bool LoadControlLibrary(const char* library) {
  const char* from_env = ::secure_getenv("ZOLT_CTL_LIBRARY");
  if (library == nullptr && from_env != nullptr && from_env[0] != '\0') library = from_env;
  const char* path = library != nullptr ? library : zolt::console::kCtlLibraryName;
  const std::string error = zolt::console::LoadCtlLibrary(path);
  if (error.empty()) return true;
  if (library != nullptr) {
    std::fprintf(stderr, "cardconsole: cannot load the control library: %s\n", error.c_str());
  } else {
    const std::string standin = StandinPath();
    std::fprintf(stderr,
                 "cardconsole: the card's control library %s is not installed; on the simulated card run "
                 "'cardconsole --ctl-library %s' (or set ZOLT_CTL_LIBRARY=%s), the stand-in of the package "
                 "zolt-cardsim\n",
                 path, standin.c_str(), standin.c_str());
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zolt::console;
  // Passwords and keys pass through this process's memory: no core file may keep them.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Unbuffered, so that no typed byte, a password least of all, waits in a stdio buffer
  // after the word it belongs to was read: each byte is read on its own.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  const char* library = nullptr;
  if (int rc = HandleOptions(argc, argv, &library); rc >= 0) return rc;
  if (!LoadControlLibrary(library)) return 1;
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

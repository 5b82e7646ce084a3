// zoltcard rc CODE: what a number reported by the card's software means.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "codes.h"
#include "commands.h"

namespace zolt::tool {

// Looks up each code given and prints the meanings found for it. run_rc first sorts all the
// arguments into options and codes, so an unknown option is refused before anything is printed,
// and then handles the codes in order.
const char kRcHelp[] =
    "Usage: zoltcard rc CODE...\n"
    "Name and explain each CODE: a result code of the zolt_pcie_api library (0, an\n"
    "errno value, 256 to 265), one of the card group's (512 to 514), an errno\n"
    "value, a status word of the card's answers, a key probe result (the card's\n"
    "status read most significant byte first), or a code of the card's control\n"
    "library as cardconsole prints it. Every reading that applies is shown, one\n"
    "line each: CODE KIND NAME: MEANING.\n"
    "\n"
    "CODE is decimal, 0x-hexadecimal, or a name such as ZOLT_ERR_TIMEOUT, ENOKEY,\n"
    "ZOLT_CARDGROUP_ERR_NO_CARD_UP or ZOLT_CTL_ERR_AUTH.\n"
    "\n"
    "  -h, --help   show this help and exit\n"
    "\n"
    "Exit status: 0 when every CODE is known, 1 when one is not, 2 bad usage.\n";

int run_rc(int argc, char** argv) {
  // No getopt here: a negative code such as -1 is an operand, not an option.
  std::vector<std::string> codes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return std::fputs(kRcHelp, stdout), kExitOk;
    // Skipped wherever it stands; it does not switch off the option check for later arguments.
    if (arg == "--") continue;
    // A minus sign and a digit pass as a number. The cast is needed because isdigit is undefined
    // for negative char values.
    if (arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1])))
      throw UsageError("unknown option " + arg);
    codes.push_back(arg);
  }
  if (codes.empty()) throw UsageError("rc needs a code");
  int status = kExitOk;
  for (const std::string& text : codes) {
    std::int64_t code = 0;
    // Names are tried first, then numbers. The 64-bit type holds both -1 and 0xFFFFFFFF, which a
    // 32-bit one could not keep apart.
    if (!code_by_name(text, &code)) code = parse_number(text, -1, 0xFFFFFFFF, "code");
    // Large codes (status words, control-library codes) read better in hex as well.
    char number[48];
    // 65535 prints as it is, 65536 as '65536 (0x00010000)'.
    if (code > 0xFFFF) {
      std::snprintf(number, sizeof number, "%lld (0x%08llX)", static_cast<long long>(code),
                    static_cast<unsigned long long>(code));
    } else {
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(code));
    }
    const auto meanings = explain_code(code);
    if (meanings.empty()) {
      std::printf("%s unknown: not a code this tool knows\n", number);
      // The loop goes on, so one unknown code does not hide the others but still decides the exit
      // status.
      status = kExitFailed;
    }
    for (const CodeMeaning& m : meanings)
      std::printf("%s %s %s: %s\n", number, m.kind.c_str(), m.name.c_str(), m.meaning.c_str());
  }
  return status;
}

}  // namespace zolt::tool

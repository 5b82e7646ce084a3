// zoltcard probe TYPE INDEX: does the card hold this stored key?
#include <cstdio>

#include "card.h"
#include "cli.h"
#include "codes.h"
#include "commands.h"
#include "key_types.h"
#include "zolt_cardops/card_status.h"
#include "zolt_pcie_api.h"

namespace zolt::tool {

// Asks one card about one stored key and turns the library's result into a printed line and an
// exit status. run_probe checks both operands before it opens the card, so bad usage never reaches
// the device.
const char kProbeHelp[] =
    "Usage: zoltcard probe [OPTION]... TYPE INDEX\n"
    "Ask the card whether it holds the stored key INDEX of type TYPE (the library's\n"
    "key probe, _check_key_exist). A key that is there is loaded for the card's\n"
    "stored-key commands.\n"
    "\n"
    "TYPE is sm4, sm1, sm2, ecc-p256, rsa, aes, des, sm7, ecc-k256, hmac or a number;\n"
    "INDEX a number.\n"
    "\n"
    "  -d, --device PATH   the card node to use (default: the first /dev/zolt_pci*)\n"
    "  -t, --timeout MS    time limit in milliseconds (default " ZOLT_TIMEOUT_TEXT
    ")\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Prints 'present' or 'no such key'. Exit status: 0 present, 1 no such key or\n"
    "a failure, 2 bad usage.\n";

int run_probe(int argc, char** argv) {
  static const option kLongs[] = {{"device", required_argument, nullptr, 'd'},
                                  {"timeout", required_argument, nullptr, 't'}};
  Options opts(argc, argv, kProbeHelp, "d:t:", kLongs);
  std::string device;
  unsigned timeout = kDefaultTimeoutMs;
  for (int c; (c = opts.next()) != -1;) {
    if (c == 'd') device = opts.arg();
    if (c == 't') timeout = parse_timeout(opts.arg());
  }
  const auto rest = opts.rest();
  if (rest.size() != 2) throw UsageError("probe takes two arguments, the key type and the key index");
  const int type = parse_key_type(rest[0]);
  // The limits are those of a 32-bit int, so the cast loses nothing.
  const auto index = static_cast<int>(parse_number(rest[1], INT32_MIN, INT32_MAX, "key index"));

  CardHandle card(device);
  // The limit is passed in thousandths of the option's milliseconds. It is widened to 64 bits
  // before the multiplication: 5000000 ms gives 5000000000, which would not fit in 32 bits.
  const int rc = _check_key_exist(card.fd(), std::int64_t{timeout} * 1000, type, index);
  const std::string key = key_type_name(type) + " key " + std::to_string(index);
  if (rc == 0) return std::printf("%s: present\n", key.c_str()), kExitOk;
  // A missing key is an answer, not an error, so it goes to standard output, though the exit
  // status is still the failing one.
  if (rc == cardops::kProbeNoKey) return std::printf("%s: no such key\n", key.c_str()), kExitFailed;
  // Takes the results other than present and absent. It must not return, as no return statement
  // follows.
  library_failed("probing " + key, rc);
}

}  // namespace zolt::tool

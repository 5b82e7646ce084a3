// Imports an SM4 key into the simulated card through its control library, as
// the console's key menu does, for the demo: the card emulator started with
// the same ZOLT_CARD_STATE_DIR then serves the key to stored-key commands.
//
//   standin_import_key INDEX KEYFILE   (the administrator's password on standard input)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tool/cli.h"
#include "tool/key_input.h"
#include "zolt_cardops/wiped.h"
#include "zoltctl.h"

namespace {

using zolt::tool::Failure;

// Turns a library code into an exception, so the calls below can run in sequence and the first
// failure ends the import.
void check(const char* function, int32_t rt) {
  if (rt == ZOLT_CTL_OK) return;
  char code[16];
  // The width of ten counts the 0X prefix: code 5 prints as 0X00000005, eleven bytes with the
  // terminator.
  std::snprintf(code, sizeof code, "%#010X", static_cast<unsigned>(rt));
  throw Failure(std::string(function) + " failed, rt = " + code + " (see 'zoltcard rc " + code + "')");
}

// The first card the control library reports.
std::string first_card() {
  // The first call, with no buffer, only asks for the length; the second fills a buffer of that
  // size.
  uint32_t len = 0;
  check("ZoltCtlScanDevice", ZoltCtlScanDevice(nullptr, &len));
  // The extra zero byte keeps the text terminated when all len bytes are filled, and makes
  // names[0] readable when len is 0.
  std::vector<char> names(len + 1, '\0');
  check("ZoltCtlScanDevice", ZoltCtlScanDevice(names.data(), &len));
  if (names[0] == '\0') throw Failure("the control library reports no card");
  return names.data();
}

void import(int index, const zolt::tool::SecretKey& key, const char* password) {
  const std::string card = first_card();
  ZoltDevHandle h = nullptr;
  check("ZoltCtlOpenDevice", ZoltCtlOpenDevice(card.c_str(), &h));
  // Closes the handle on every way out, including the exceptions thrown by check(). It is set up
  // only after the open succeeded, so it never closes a handle that was not opened.
  struct Closer {
    ZoltDevHandle h;
    ~Closer() { ZoltCtlCloseDevice(h); }
  } closer{h};
  uint8_t enc_key[ZOLT_CTL_ENC_KEY_LEN];
  zolt::tool::Secret<ZOLT_CTL_CIPHER_LEN> cipher;
  // The order is fixed by the data: the card's public key encrypts the password hash, and the
  // login takes the resulting cipher.
  check("ZoltCtlRequestPwdHashEncPublicKey", ZoltCtlRequestPwdHashEncPublicKey(h, enc_key));
  check("ZoltCtlEncryptPwdHash", ZoltCtlEncryptPwdHash(h, enc_key, password, cipher.data()));
  check("ZoltCtlLogin", ZoltCtlLogin(h, "admin", cipher.data()));
  static constexpr char kLabel[] = "zoltcard-demo";
  // The code is held back instead of checked at once, so that the logout also runs after a failed
  // import. The label is passed as 13 characters, without its terminator.
  const int32_t rt = ZoltCtlImportPlainKey(h, ZO_ALG_SM4, index, kLabel, sizeof kLabel - 1, key.data(),
                                           static_cast<uint32_t>(key.size()), nullptr, 0);
  ZoltCtlLogout(h);
  check("ZoltCtlImportPlainKey", rt);
  std::printf("imported SM4 key %d into %s\n", index, card.c_str());
}

}  // namespace

// Exit status 0 means imported, 2 wrong usage and 1 any other reported failure. The usage handler
// stands first so that the general one can't take its case.
int main(int argc, char** argv) {
  try {
    if (argc != 3) throw zolt::tool::UsageError("usage: standin_import_key INDEX KEYFILE, password on standard input");
    const int index = static_cast<int>(zolt::tool::parse_number(argv[1], 1, INT32_MAX, "key index"));
    zolt::tool::SecretKey key;
    zolt::tool::read_key(argv[2], key);
    zolt::tool::Secret<256> password;
    char* line = reinterpret_cast<char*>(password.data());
    if (!std::fgets(line, static_cast<int>(password.size()), stdin)) throw Failure("no password on standard input");
    // fgets keeps the line ending, which would otherwise become part of the password. Cutting at
    // the first CR or LF also handles CRLF; with neither, the terminator is just written over
    // itself.
    line[std::strcspn(line, "\r\n")] = '\0';
    import(index, key, line);
    return 0;
  } catch (const zolt::tool::UsageError& e) {
    std::fprintf(stderr, "standin_import_key: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "standin_import_key: %s\n", e.what());
    return 1;
  }
}

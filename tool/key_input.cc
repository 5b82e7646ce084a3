#include "key_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli.h"
#include "io.h"
#include "zolt_cardops/hex.h"

namespace zolt::tool {
namespace {

// As ssh treats a private key: a key file must be this user's own and shut
// to everyone else. Terminals and pipes (standard input) are not files others
// could open later, and are taken as they are.
void check_key_file(const Input& in) {
  struct stat st {};
  if (::fstat(in.fd(), &st) != 0) throw UsageError("cannot examine " + in.name() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode) && !(S_ISFIFO(st.st_mode) && in.name() != "standard input")) return;
  if (st.st_uid != ::geteuid())
    throw UsageError("the key file " + in.name() + " is owned by user " + std::to_string(st.st_uid) +
                     ", not by you: copy the key into a file of your own with mode 0600");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string file = in.name() == "standard input" ? "FILE" : in.name();
    throw UsageError("permissions " + std::string(mode) + " for the key file " + in.name() +
                     " are too open: others may read or change the key; run 'chmod 600 " + file + "'");
  }
}

}  // namespace

void read_key(const std::string& path, SecretKey& key) {
  Input in(path);
  check_key_file(in);
  Secret<80> text;  // room to tell a too-long file from a hex key with blanks
  const std::size_t n = in.read_full({text.data(), text.size()});
  if (n == SecretKey::size()) {
    std::copy_n(text.data(), n, key.data());
    return;
  }
  std::size_t from = 0, to = n;
  while (from < to && std::isspace(text.data()[from])) ++from;
  while (to > from && std::isspace(text.data()[to - 1])) --to;
  // Digits straight into the key, without copies left behind.
  const std::string_view digits(reinterpret_cast<const char*>(text.data()) + from, to - from);
  if (n == text.size() || !cardops::decode_hex(digits, {key.data(), SecretKey::size()}))
    throw UsageError("the key in " + in.name() + " is neither 16 bytes nor 32 hex digits");
}

}  // namespace zolt::tool

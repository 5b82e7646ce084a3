#include "key_input.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "cli.h"
#include "io.h"
#include "zolt_cardops/hex.h"

namespace zolt::tool {

void read_key(const std::string& path, SecretKey& key) {
  Input in(path);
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

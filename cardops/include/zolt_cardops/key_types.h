// Key types by name, numbered as the control library numbers its algorithms
// (ZoltAlg): the names the tool takes (`zoltcard probe sm4 7`) and the
// emulator's control commands take.
#pragma once

#include <cctype>
#include <optional>
#include <string_view>

#include "zoltctl.h"

namespace zolt::cardops {

struct KeyTypeName {
  int number;
  std::string_view name;
};

inline constexpr KeyTypeName kKeyTypeNames[] = {
    {.number = ZO_ALG_SM4, .name = "sm4"},
    {.number = ZO_ALG_SM1, .name = "sm1"},
    {.number = ZO_ALG_SM2, .name = "sm2"},
    {.number = ZO_ALG_ECC_SECP_256R1, .name = "ecc-p256"},
    {.number = ZO_ALG_RSA, .name = "rsa"},
    {.number = ZO_ALG_AES, .name = "aes"},
    {.number = ZO_ALG_DES, .name = "des"},
    {.number = ZO_ALG_SM7, .name = "sm7"},
    {.number = ZO_ALG_ECC_SECP_256K1, .name = "ecc-k256"},
    {.number = ZO_ALG_HMAC, .name = "hmac"},
};

// The key type a name gives, in any case; none for a name not in the table.
inline std::optional<int> key_type_by_name(std::string_view word) {
  for (const KeyTypeName& t : kKeyTypeNames) {
    if (t.name.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(word[i])) == t.name[i];
    if (same) return t.number;
  }
  return std::nullopt;
}

// The name of a key type; empty for a number without one.
inline std::string_view key_type_name(int type) {
  for (const KeyTypeName& t : kKeyTypeNames)
    if (t.number == type) return t.name;
  return {};
}

}  // namespace zolt::cardops

// Key types by name, numbered as the control library numbers its algorithms
// (ZoltAlg): the names the tool takes (`zoltcard probe sm4 7`), the
// emulator's control commands take and the Python binding's table is made of.
#pragma once

#include <cctype>
#include <optional>
#include <string_view>

#include "zolt_pcie_frame.h"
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

// The frame's key types are the control library's algorithm numbers, and each has a name.
constexpr bool named_key_type(int number, int alg) {
  if (number != alg) return false;
  for (const KeyTypeName& t : kKeyTypeNames)
    if (t.number == number) return true;
  return false;
}
static_assert(named_key_type(ZOLT_KEY_TYPE_SM4, ZO_ALG_SM4));
static_assert(named_key_type(ZOLT_KEY_TYPE_SM2, ZO_ALG_SM2));
static_assert(named_key_type(ZOLT_KEY_TYPE_RSA, ZO_ALG_RSA));
static_assert(named_key_type(ZOLT_KEY_TYPE_HMAC, ZO_ALG_HMAC));
static_assert(!named_key_type(ZOLT_KEY_TYPE_NONE, ZOLT_KEY_TYPE_NONE), "the no-key mark is no algorithm");
// Every stored-key command word names a key type that has a name (or reads it from the body).
#define ZOLT_CARDOPS_NAMED_TYPE(word, type, type_at, index_at) \
  static_assert((type) == ZOLT_KEY_TYPE_IN_BODY || named_key_type((type), (type)));
ZOLT_KEY_REFERENCES(ZOLT_CARDOPS_NAMED_TYPE)
#undef ZOLT_CARDOPS_NAMED_TYPE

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

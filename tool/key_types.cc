/*
 * Turns key type text into a number, trying the library's names before digits, and a number back
 * into its name.
 */
#include "key_types.h"

#include <cctype>

#include "cli.h"
#include "zolt_cardops/key_types.h"

namespace zolt::tool {

int parse_key_type(std::string_view text) {
  if (auto named = cardops::key_type_by_name(text)) return *named;
  // Without a leading digit, as in "-1", parse_number is not reached.
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
    return static_cast<int>(parse_number(text, 0, 255, "key type"));
  throw UsageError("unknown key type '" + std::string(text) + "' (sm4, sm2, rsa, hmac, ... or a number)");
}

std::string key_type_name(int type) {
  const std::string_view name = cardops::key_type_name(type);
  return name.empty() ? std::to_string(type) : std::string(name);
}

}  // namespace zolt::tool

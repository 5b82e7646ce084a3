#include "key_types.h"

#include <cctype>

#include "cli.h"

namespace zolt::tool {
namespace {

struct KeyType {
  int number;
  const char* name;
};

constexpr KeyType kKeyTypes[] = {
    {.number = 0, .name = "sm4"},          {.number = 1, .name = "sm1"}, {.number = 2, .name = "sm2"},
    {.number = 3, .name = "ecc-p256"},     {.number = 4, .name = "rsa"}, {.number = 5, .name = "aes"},
    {.number = 6, .name = "des"},          {.number = 7, .name = "sm7"}, {.number = 8, .name = "ecc-k256"},
    {.number = 9, .name = "hmac"},
};

}  // namespace

int parse_key_type(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const KeyType& t : kKeyTypes)
    if (lower == t.name) return t.number;
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
    return static_cast<int>(parse_number(text, 0, 255, "key type"));
  throw UsageError("unknown key type '" + std::string(text) + "' (sm4, sm2, rsa, hmac, ... or a number)");
}

std::string key_type_name(int type) {
  for (const KeyType& t : kKeyTypes)
    if (type == t.number) return t.name;
  return std::to_string(type);
}

}  // namespace zolt::tool

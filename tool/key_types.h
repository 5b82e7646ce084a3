// Key types as the card numbers them (the control library's algorithm numbers).
#pragma once

#include <string>
#include <string_view>

namespace zolt::tool {

// "sm4", "SM2", "hmac", ... or a number 0 to 255; a UsageError otherwise.
int parse_key_type(std::string_view text);
// The name of a key type, or its number when it has none.
std::string key_type_name(int type);

}  // namespace zolt::tool

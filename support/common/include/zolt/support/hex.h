// Hexadecimal text of byte strings: upper-case out, either case in, through
// the shipped kit's reader and writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zolt_cardops/hex.h"

namespace zolt::support {

using cardops::hex_digit;

inline std::string to_hex(std::span<const std::uint8_t> bytes) { return cardops::to_hex(bytes, cardops::HexCase::upper); }

// Empty for text of odd length or with a character that is not a digit.
inline std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) { return cardops::decode_hex(text); }

}  // namespace zolt::support

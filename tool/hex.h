// Hexadecimal text: requests typed by the user, answers and dumps printed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::tool {

using Bytes = std::vector<std::uint8_t>;

// Pairs of hex digits; blanks, newlines and ':' between bytes are allowed so
// that a pasted dump reads. Empty with a reason in `error` on anything else.
std::optional<Bytes> parse_hex(std::string_view text, std::string* error);

// Lower-case digits, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);

// 16 bytes a line: "0000  00 01 02 03 04 05 06 07  08 09 ...".
std::string hex_dump(std::span<const std::uint8_t> bytes, std::string_view indent = "");

}  // namespace zolt::tool

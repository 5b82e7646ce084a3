// Hexadecimal text: requests typed by the user, answers and dumps printed.
// Reading and plain writing are the kit's; the dump is how the tool shows a frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zolt_cardops/hex.h"

namespace zolt::tool {

using cardops::Bytes;
using cardops::parse_hex;
using cardops::to_hex;

// 16 bytes a line: "0000  00 01 02 03 04 05 06 07  08 09 ...".
std::string hex_dump(std::span<const std::uint8_t> bytes, std::string_view indent = "");

}  // namespace zolt::tool

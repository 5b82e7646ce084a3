// Hexadecimal text: requests typed by the user, answers and dumps printed,
// all through the kit's one reader and writer.
#pragma once

#include "zolt_cardops/hex.h"

namespace zolt::tool {

using cardops::Bytes;
using cardops::hex_dump;
using cardops::parse_hex;
using cardops::to_hex;

}  // namespace zolt::tool

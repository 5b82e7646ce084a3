// The 16-byte header the tool puts in front of a request body.
#pragma once

#include <cstdint>

#include "hex.h"

namespace zolt::tool {

// Reserved bytes zero, the command word, the body length. `big_endian` writes
// the two header words most significant byte first, as the byte-order and
// management exchanges take them from their caller.
Bytes build_frame(std::uint32_t command_word, const Bytes& body, bool big_endian);

}  // namespace zolt::tool

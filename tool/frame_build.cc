/*
 * Lays out a request as a zeroed header, two words written into it at fixed offsets, and then the
 * body. A 5-byte body has its length stored as 05 00 00 00, or 00 00 00 05 when big_endian is set.
 */
#include "frame_build.h"

#include "zolt_pcie_api.h"

namespace zolt::tool {
namespace {

void put32(Bytes& frame, std::size_t at, std::uint32_t v, bool big_endian) {
  for (std::size_t i = 0; i < 4; ++i)
    frame[at + (big_endian ? 3 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes build_frame(std::uint32_t command_word, const Bytes& body, bool big_endian) {
  Bytes frame(ZOLT_FRAME_HEADER_LEN, 0);
  put32(frame, ZOLT_FRAME_CMD_WORD_OFFSET, command_word, big_endian);
  put32(frame, ZOLT_FRAME_BODY_LEN_OFFSET, static_cast<std::uint32_t>(body.size()), big_endian);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

}  // namespace zolt::tool

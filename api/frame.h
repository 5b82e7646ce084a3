// Frame words, timing values and small byte helpers shared by every exchange.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "zolt_pcie_api.h"
#include "zolt_pcie_frame.h"

namespace zolt {

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

// Header words are little-endian on the wire whatever the host's order;
// integers inside a body that the library reads or writes are big-endian.
using wire::body_length;
using wire::command_code;
using wire::command_word;
using wire::load_be32;
using wire::load_le32;
using wire::status_word;
using wire::store_be32;
using wire::store_le32;

constexpr std::uint64_t load_be64(ConstBytes b, std::size_t at) {
  return std::uint64_t{load_be32(b, at)} << 32 | load_be32(b, at + 4);
}

// The status word of an answer of which a read delivered `count` bytes: bytes
// it left out count as zero, whatever the buffer holds there. With `swapped`,
// bytes 8 to 11 have been reversed since the read.
constexpr std::uint32_t delivered_status(ConstBytes answer, std::size_t count, bool swapped) {
  std::uint32_t status = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = ZOLT_FRAME_STATUS_OFFSET + i;
    const std::size_t read_at = ZOLT_FRAME_STATUS_OFFSET + (swapped ? 3 - i : i);  // where the read put it
    if (read_at < count && at < answer.size()) status |= std::uint32_t{answer[at]} << (8 * i);
  }
  return status;
}

// The caller's milliseconds as microseconds; the product wraps past 2^32 - 1 by design.
constexpr std::uint32_t time_limit_us(std::uint32_t timeout_ms) { return timeout_ms * 1000u; }

// Wall-clock microseconds since `start`: whole seconds count only when the
// second has moved on; the sum is taken modulo 2^32.
constexpr std::uint32_t elapsed_us(const timeval& start, const timeval& now) {
  std::uint32_t us = 0;
  if (now.tv_sec > start.tv_sec) us = static_cast<std::uint32_t>(now.tv_sec - start.tv_sec) * 1000000u;
  return us + static_cast<std::uint32_t>(now.tv_usec - start.tv_usec);
}

inline timeval wall_now() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return tv;
}

inline std::uint32_t elapsed_since(const timeval& start) { return elapsed_us(start, wall_now()); }

}  // namespace zolt

// The counter of SM4 counter mode as the library (and OpenSSL) counts it: the
// 16-byte block read as one 128-bit big-endian number, one step a block,
// wrapping at 2^128. Programs that run a stream job after job carry it on.
#pragma once

#include <array>
#include <cstdint>

namespace zolt::cardops {

using CounterBlock = std::array<std::uint8_t, 16>;

// Moves `counter` on by `blocks` blocks.
inline void counter_add(CounterBlock& counter, std::uint64_t blocks) {
  unsigned carry = 0;
  for (int i = 15; i >= 0; --i) {
    const unsigned sum = counter[i] + static_cast<unsigned>(blocks & 0xFF) + carry;
    counter[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
    blocks >>= 8;
    if (blocks == 0 && carry == 0) break;
  }
}

}  // namespace zolt::cardops

// Request frames for the exchange tests, in either header byte order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zolt_pcie_frame.h"

namespace zolt::test {

using Frame = std::vector<std::uint8_t>;

enum class Order { kLsbFirst = ZOLT_LSB_FIRST, kMsbFirst = ZOLT_MSB_FIRST };

constexpr zolt_byte_order byte_order(Order o) { return static_cast<zolt_byte_order>(o); }

inline void put32(Frame& f, std::size_t at, std::uint32_t v, Order o) { wire::store32(f, at, v, byte_order(o)); }

inline std::uint32_t get32(const Frame& f, std::size_t at, Order o) { return wire::load32(f, at, byte_order(o)); }

// A frame with the command word `word`, `body_len` body bytes 0x40, 0x41, ...
// (wrapping), and the tag 1..8 in its reserved bytes.
inline Frame make_frame(std::uint32_t word, std::size_t body_len, Order o) {
  Frame f(ZOLT_FRAME_HEADER_LEN + body_len);
  wire::put_header(f, word, static_cast<std::uint32_t>(body_len), byte_order(o));
  for (std::size_t i = 0; i < ZOLT_FRAME_RESERVED_LEN; ++i) f[i] = static_cast<std::uint8_t>(i + 1);
  for (std::size_t i = 0; i < body_len; ++i) f[ZOLT_FRAME_BODY_OFFSET + i] = static_cast<std::uint8_t>(0x40 + i);
  return f;
}

// The probe frame the library sends for a key reference.
inline Frame probe_frame(int key_type, int key_index) {
  Frame f(ZOLT_PROBE_FRAME_LEN);
  wire::build_probe_frame(std::span(f).first<ZOLT_PROBE_FRAME_LEN>(), key_type, key_index);
  return f;
}

// The frame with the bytes of its header words at 8 and 12 reversed.
inline Frame converted(Frame f) {
  std::swap(f[8], f[11]);
  std::swap(f[9], f[10]);
  std::swap(f[12], f[15]);
  std::swap(f[13], f[14]);
  return f;
}

}  // namespace zolt::test

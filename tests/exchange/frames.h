// Request frames for the exchange tests, in either header byte order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zolt/support/byte_order.h"

namespace zolt::test {

using Frame = std::vector<std::uint8_t>;

enum class Order { kLsbFirst, kMsbFirst };

inline void put32(Frame& f, std::size_t at, std::uint32_t v, Order o) {
  const auto out = std::span(f).subspan(at);
  o == Order::kLsbFirst ? support::store_le(v, out) : support::store_be(v, out);
}

inline std::uint32_t get32(const Frame& f, std::size_t at, Order o) {
  const auto in = std::span(f).subspan(at);
  return o == Order::kLsbFirst ? support::load_le<std::uint32_t>(in) : support::load_be<std::uint32_t>(in);
}

// A frame with the command word `word`, `body_len` body bytes 0x40, 0x41, ...
// (wrapping), and the tag 1..8 in its reserved bytes.
inline Frame make_frame(std::uint32_t word, std::size_t body_len, Order o) {
  Frame f(16 + body_len);
  for (std::size_t i = 0; i < 8; ++i) f[i] = static_cast<std::uint8_t>(i + 1);
  put32(f, 8, word, o);
  put32(f, 12, static_cast<std::uint32_t>(body_len), o);
  for (std::size_t i = 0; i < body_len; ++i) f[16 + i] = static_cast<std::uint8_t>(0x40 + i);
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

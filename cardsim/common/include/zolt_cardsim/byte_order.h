// Integers in byte strings: big-endian as the card's formats keep them, and
// little-endian as its frame header does.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zolt::support {

// REQUIRES: in holds at least sizeof(T) bytes.
template <std::unsigned_integral T>
constexpr T load_be(std::span<const std::uint8_t> in) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v << 8 | in[i]);
  return v;
}

// REQUIRES: out holds at least sizeof(T) bytes.
template <std::unsigned_integral T>
constexpr void store_be(T v, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
}

template <std::unsigned_integral T>
void append_be(T v, std::vector<std::uint8_t>& out) {
  out.resize(out.size() + sizeof(T));
  store_be<T>(v, std::span(out).last(sizeof(T)));
}

// REQUIRES: in holds at least sizeof(T) bytes.
template <std::unsigned_integral T>
constexpr T load_le(std::span<const std::uint8_t> in) {
  T v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>(v << 8 | in[i]);
  return v;
}

// REQUIRES: out holds at least sizeof(T) bytes.
template <std::unsigned_integral T>
constexpr void store_le(T v, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace zolt::support

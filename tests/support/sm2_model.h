// What the card receives and returns for SM2 data, computed the plain way
// (copy out, copy back) to check the library's in-place reordering against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zolt::test {

using Sm2Frame = std::vector<std::uint8_t>;

inline std::size_t model_input_offset(std::uint32_t index) {
  switch (index) {
    case 4: return 80;
    case 5: return 144;
    case 22: return 20;
    case 23: return 116;
    default: return 0;
  }
}

inline std::size_t model_output_offset(std::uint32_t index) {
  switch (index) {
    case 4:
    case 22: return 112;
    case 5:
    case 6:
    case 23:
    case 24: return 16;
    default: return 0;
  }
}

// Region H C0..Cn-1 (t leading bytes, blocks counted from the end) becomes Cn-1..C0 H.
inline Sm2Frame model_input(std::uint32_t index, Sm2Frame f) {
  const std::size_t s = model_input_offset(index);
  if (s == 0 || f.size() <= s) return f;
  const Sm2Frame w(f.begin() + s, f.end());
  const std::size_t l = w.size(), n = l / 32, t = l % 32;
  for (std::size_t i = 0; i < n; ++i)
    std::copy(w.begin() + (l - 32 * (i + 1)), w.begin() + (l - 32 * i), f.begin() + s + 32 * i);
  std::copy(w.begin(), w.begin() + t, f.begin() + s + 32 * n);
  return f;
}

// Region B0..Bn-1 T becomes T Bn-1..B0.
inline Sm2Frame model_output(std::uint32_t index, Sm2Frame f) {
  const std::size_t s = model_output_offset(index);
  if (s == 0 || f.size() <= s) return f;
  const Sm2Frame w(f.begin() + s, f.end());
  const std::size_t l = w.size(), n = l / 32, total = f.size();
  for (std::size_t i = 0; i < n; ++i)
    std::copy(w.begin() + 32 * i, w.begin() + 32 * (i + 1), f.begin() + (total - 32 * (i + 1)));
  std::copy(w.begin() + 32 * n, w.end(), f.begin() + s);
  return f;
}

}  // namespace zolt::test

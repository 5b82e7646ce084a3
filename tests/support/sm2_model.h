// What the card receives and returns for SM2 data, computed the plain way
// (copy out, copy back) to check the library's in-place reordering against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zolt::test {

using Sm2Frame = std::vector<std::uint8_t>;

// The card's table of reordered SM2 data, as its documentation gives it: where
// the region starts, counted from the frame's first byte as the frame header
// (16 bytes) plus the body offset. 0: that side is not reordered.
struct Sm2Row {
  std::uint32_t index;
  const char* name;
  std::size_t request_from;
  std::size_t answer_from;
};

inline constexpr std::size_t kHeader = 16;
inline constexpr Sm2Row kSm2Rows[] = {
    {.index = 4, .name = "CMD_SM2_ENCRYPT", .request_from = kHeader + 64, .answer_from = kHeader + 96},
    {.index = 5, .name = "CMD_SM2_DECRYPT", .request_from = kHeader + 128, .answer_from = kHeader + 0},
    {.index = 6, .name = "CMD_SM2_KEY_EX", .request_from = 0, .answer_from = kHeader + 0},
    {.index = 22, .name = "CMD_PKI_SM2_ENCRYPT", .request_from = kHeader + 4, .answer_from = kHeader + 96},
    {.index = 23, .name = "CMD_PKI_SM2_DECRYPT", .request_from = kHeader + 100, .answer_from = kHeader + 0},
    {.index = 24, .name = "CMD_PKI_SM2_KEY_EX", .request_from = 0, .answer_from = kHeader + 0},
};

inline const Sm2Row* model_row(std::uint32_t index) {
  for (const auto& row : kSm2Rows)
    if (row.index == index) return &row;
  return nullptr;
}

inline std::size_t model_input_offset(std::uint32_t index) {
  const Sm2Row* row = model_row(index);
  return row ? row->request_from : 0;
}

inline std::size_t model_output_offset(std::uint32_t index) {
  const Sm2Row* row = model_row(index);
  return row ? row->answer_from : 0;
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

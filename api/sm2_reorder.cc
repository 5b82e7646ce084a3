#include "sm2_reorder.h"

#include <algorithm>

#include "card_state.h"
#include "zolt_pcie_cmd.h"

namespace zolt {
namespace {

constexpr std::size_t kBlock = 32;

// Reverses the order of the 32-byte blocks of `region` (whole blocks only) in place.
void reverse_blocks(Bytes region) {
  const std::size_t n = region.size() / kBlock;
  for (std::size_t i = 0; i < n / 2; ++i) {
    const Bytes low = region.subspan(i * kBlock, kBlock);
    std::swap_ranges(low.begin(), low.end(), region.subspan((n - 1 - i) * kBlock).begin());
  }
}

// The region to reorder, empty when there is none. Working in place, with no
// copy, keeps an answer longer than a command frame inside its own buffer.
Bytes region_of(Bytes frame, std::uint32_t offset) {
  if (offset == 0 || card_kind() == ZOLT_CARD_KX40 || frame.size() <= offset) return {};
  return frame.subspan(offset);
}

}  // namespace

std::uint32_t sm2_input_offset(std::uint32_t cmd_index) {
  switch (cmd_index) {
    case ZOLT_CMD_SM2_ENCRYPT: return 80;
    case ZOLT_CMD_SM2_DECRYPT: return 144;
    case ZOLT_CMD_PKI_SM2_ENCRYPT: return 20;
    case ZOLT_CMD_PKI_SM2_DECRYPT: return 116;
    default: return 0;
  }
}

std::uint32_t sm2_output_offset(std::uint32_t cmd_index) {
  switch (cmd_index) {
    case ZOLT_CMD_SM2_ENCRYPT:
    case ZOLT_CMD_PKI_SM2_ENCRYPT: return 112;
    case ZOLT_CMD_SM2_DECRYPT:
    case ZOLT_CMD_SM2_KEY_EX:
    case ZOLT_CMD_PKI_SM2_DECRYPT:
    case ZOLT_CMD_PKI_SM2_KEY_EX: return 16;
    default: return 0;
  }
}

void sm2_trans_input(std::uint32_t cmd_index, Bytes frame) {
  Bytes region = region_of(frame, sm2_input_offset(cmd_index));
  if (region.empty()) return;
  const std::size_t t = region.size() % kBlock;
  std::rotate(region.begin(), region.subspan(t).begin(), region.end());  // H to the end
  reverse_blocks(region.first(region.size() - t));
}

void sm2_trans_output(std::uint32_t cmd_index, Bytes answer) {
  Bytes region = region_of(answer, sm2_output_offset(cmd_index));
  if (region.empty()) return;
  const std::size_t t = region.size() % kBlock;
  reverse_blocks(region.first(region.size() - t));
  std::rotate(region.begin(), region.last(t).begin(), region.end());  // T to the front
}

}  // namespace zolt

// Counter blocks, the counter-mode request frames and their trace, and the
// missing-key step, shared by both counter-mode jobs.
#include <algorithm>
#include <array>
#include <cstring>

#include "ctr_frames.h"
#include "key_probe.h"
#include "log.h"
#include "trace_mask.h"

namespace zolt {
namespace {

constexpr std::size_t kKeyAt = 16;
constexpr std::size_t kKeyLen = 16;

}  // namespace

void increment_counter(std::span<std::uint8_t, kCtrBlock> block) {
  for (std::size_t i = kCtrBlock; i-- > 0;) {
    if (++block[i] != 0) return;
  }
}

void fill_counter_blocks(std::span<const std::uint8_t, kCtrBlock> iv, Bytes area) {
  std::array<std::uint8_t, kCtrBlock> block{};
  std::copy(iv.begin(), iv.end(), block.begin());
  for (std::size_t at = 0; at < area.size(); at += kCtrBlock) {
    std::memcpy(area.data() + at, block.data(), kCtrBlock);
    increment_counter(block);
  }
}

std::size_t build_ctr_frame(FrameBuffer frame, int key_index, const std::uint8_t* key, ConstBytes counters) {
  const bool stored = key_index != 0;
  const std::size_t header = stored ? kCtrStoredKeyHeader : kCtrKeyInBodyHeader;
  // Only the header area needs zeroing: every byte past it up to the frame's
  // length is a counter byte, and nothing past that length is sent.
  std::fill_n(frame.begin(), header, std::uint8_t{0});
  const auto n = static_cast<std::uint32_t>(counters.size());
  store_le32(frame, ZOLT_FRAME_CMD_WORD_OFFSET, stored ? kCtrStoredKeyWord : kCtrKeyInBodyWord);
  store_le32(frame, ZOLT_FRAME_BODY_LEN_OFFSET, static_cast<std::uint32_t>(header - ZOLT_FRAME_HEADER_LEN) + n);
  if (stored) {
    store_be32(frame, kKeyAt, static_cast<std::uint32_t>(key_index));
  } else {
    std::memcpy(frame.data() + kKeyAt, key, kKeyLen);
  }
  std::memcpy(frame.data() + header, counters.data(), counters.size());
  return header + counters.size();
}

void trace_ctr_write(const char* func, ConstBytes frame) {
  _log_error(func, 3, "write ctr command to zolt pcie hsm");
  trace_request(func, 3, "write content", frame);
}

std::optional<int> ctr_missing_key(const char* func, int fd, ConstBytes frame, std::uint32_t limit_us) {
  int type = 0, index = 0;
  counter_frame_key(frame, &type, &index);
  // The key-in-body form names its key by the key's first four bytes: never shown.
  const bool index_is_key = request_key_bytes(frame).covers(ZOLT_FRAME_BODY_OFFSET, 4);
  _log_error(func, 3, "tring to check key index[%d:%d] exist or not", type, index_is_key ? 0 : index);
  if (int rc = check_key_exist(fd, limit_us, type, index, index_is_key)) return rc;
  return std::nullopt;
}

}  // namespace zolt

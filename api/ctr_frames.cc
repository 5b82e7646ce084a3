// Counter blocks, the counter-mode request frames and their trace, and the
// missing-key step, shared by both counter-mode jobs.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "ctr_frames.h"
#include "key_probe.h"
#include "log.h"
#include "trace_mask.h"

namespace zolt {
namespace {}  // namespace

// Host order to the card's big-endian order.
constexpr std::uint64_t to_be64(std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
  return v;
}

void CtrCounter::fill(std::uint8_t* out, std::size_t blocks) {
  std::uint64_t hi = hi_, lo = lo_;  // locals: `out` may not alias them
  while (blocks > 0) {
    // Up to the low half's wrap the high half stands still, so each block is
    // two stores; ~lo blocks follow this one before the wrap.
    const std::uint64_t before_wrap = ~lo;
    const std::size_t run = before_wrap >= blocks - 1 ? blocks : static_cast<std::size_t>(before_wrap) + 1;
    const std::uint64_t hi_be = to_be64(hi);
#pragma GCC unroll 4  // fewer loop steps per store: the fill is store-bound
    for (std::size_t i = 0; i < run; ++i, out += kCtrBlock) {
      const std::uint64_t lo_be = to_be64(lo + i);
      std::memcpy(out, &hi_be, 8);
      std::memcpy(out + 8, &lo_be, 8);
    }
    lo += run;
    if (lo == 0) ++hi;  // the run ended at the wrap: carry into the high half, itself wrapping
    blocks -= run;
  }
  hi_ = hi;
  lo_ = lo;
}

std::size_t build_ctr_frame(Bytes frame, int key_index, const std::uint8_t* key, CtrCounter& counter,
                            std::size_t counter_bytes) {
  const bool stored = key_index != 0;
  const std::size_t header = ctr_header_length(key_index);
  // Only the header needs zeroing: every byte after it up to the frame's
  // length is a counter byte, and nothing past that length is sent.
  std::memset(frame.data(), 0, header);
  const auto n = static_cast<std::uint32_t>(counter_bytes);
  store_le32(frame, ZOLT_FRAME_CMD_WORD_OFFSET, stored ? ZOLT_WORD_CTR_STORED_KEY : ZOLT_WORD_CTR_KEY_IN_BODY);
  store_le32(frame, ZOLT_FRAME_BODY_LEN_OFFSET, static_cast<std::uint32_t>(header - ZOLT_FRAME_HEADER_LEN) + n);
  if (stored) {
    store_be32(frame, ZOLT_CTR_KEY_OFFSET, static_cast<std::uint32_t>(key_index));
  } else {
    std::memcpy(frame.data() + ZOLT_CTR_KEY_OFFSET, key, ZOLT_CTR_KEY_LEN);
  }
  counter.fill(frame.data() + header, counter_bytes / kCtrBlock);
  return header + counter_bytes;
}

void trace_ctr_write(const char* func, ConstBytes frame) {
  _log_error(func, 3, "write ctr command to zolt pcie hsm");
  trace_request(func, 3, "write content", frame);
}

std::optional<ProbeEnd> ctr_missing_key(const char* func, int fd, ConstBytes frame, std::uint32_t limit_us) {
  int type = 0, index = 0;
  counter_frame_key(frame, &type, &index);
  // The key-in-body form names its key by the key's first four bytes: never shown.
  const bool index_is_key = request_key_bytes(frame).covers(ZOLT_FRAME_BODY_OFFSET, 4);
  _log_error(func, 3, "tring to check key index[%d:%d] exist or not", type, index_is_key ? 0 : index);
  const ProbeEnd end = probe_key(fd, limit_us, type, index, index_is_key);
  if (end.rc != 0) return end;
  return std::nullopt;
}

}  // namespace zolt

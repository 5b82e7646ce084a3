// What the two counter-mode jobs share: their arguments and checks, the
// counter blocks, the request frames of both key forms, the missing-key step
// and the combining of keystream with data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "frame.h"
#include "key_probe.h"
#include "zolt_pcie_cmd.h"

namespace zolt {

inline constexpr std::size_t kCtrBlock = 16;

using FrameBuffer = std::span<std::uint8_t, ZOLT_FRAME_MAX_LEN>;

// The nine arguments of both exported jobs, as the caller gave them.
struct CtrArgs {
  int fd;
  int timeout_ms;
  int key_index;
  const std::uint8_t* key;
  const std::uint8_t* iv;
  const std::uint8_t* in;
  int in_len;
  std::uint8_t* out;
  int* out_len;
};

// The check numbers and input maximum of one job.
struct CtrCheckSites {
  const char* func;
  int max_len;
  int handle, key, iv, input, too_long, too_short, output, out_len, capacity, init;
};

// The argument checks in their fixed order: 0, or the first failure's result.
int check_ctr_arguments(const CtrCheckSites& sites, const CtrArgs& a);

// The counter blocks of a job: block 0 is the IV, each next block the one
// before plus one, the 16 bytes read as one 128-bit big-endian number whose
// carry out of byte 0 is lost (sixteen 0xFF bytes are followed by zeros).
// Kept as two 64-bit halves: the low half wraps into the high one.
class CtrCounter {
 public:
  explicit CtrCounter(std::span<const std::uint8_t, kCtrBlock> iv) : hi_(load_be64(iv, 0)), lo_(load_be64(iv, 8)) {}

  // Writes the next `blocks` counter blocks to `out` (16 bytes each) and moves on past them.
  void fill(std::uint8_t* out, std::size_t blocks);

 private:
  std::uint64_t hi_;
  std::uint64_t lo_;
};

// The header length of the stored-key form (key_index not 0) or the key-in-body form.
constexpr std::size_t ctr_header_length(int key_index) {
  return key_index != 0 ? ZOLT_CTR_STORED_KEY_HEADER : ZOLT_CTR_KEY_IN_BODY_HEADER;
}

// Builds the request frame of the next `counter_bytes` of `counter` in
// `frame`, the counter blocks written straight into it, and returns its length.
// REQUIRES: counter_bytes is a multiple of 16 and frame holds
// ctr_header_length(key_index) + counter_bytes bytes.
std::size_t build_ctr_frame(Bytes frame, int key_index, const std::uint8_t* key, CtrCounter& counter,
                            std::size_t counter_bytes);

// Level 3: "write ctr command to zolt pcie hsm" and the "write content" trace.
// A key-in-body frame is traced with its key bytes (16 to 31) shown as zeros,
// so the caller's key never reaches the log file.
void trace_ctr_write(const char* func, ConstBytes frame);

// The card refused `frame` with ENOKEY: probe the key its frame names on `fd`.
// nullopt when the key exists (and the card has loaded it); else how the probe ended.
std::optional<ProbeEnd> ctr_missing_key(const char* func, int fd, ConstBytes frame, std::uint32_t limit_us);

// result[i] = keystream[i] ^ data[i] for i below count, sixteen bytes at a
// time, then the rest. result may be data itself. A count of 0 or less does nothing.
void xorbuff(int count, const std::uint8_t* data, const std::uint8_t* keystream, std::uint8_t* result);

// An answer of `count` bytes must hold 48 header bytes and the `used`
// keystream bytes its chunk combines; a shorter one would combine zeros that
// the card never sent. 0, or ZOLT_ERR_FRAME_LEN after a level-1 line.
int check_answer_length(const char* func, std::size_t count, std::size_t used);

// An answer of `count` bytes that should carry `used` keystream bytes: 0 when
// its status word is zero and it is long enough (after the level-3 read line
// and trace), else 256 or 262 after a level-1 line.
int accept_ctr_answer(const char* func, ConstBytes answer, std::size_t count, std::size_t used);

}  // namespace zolt

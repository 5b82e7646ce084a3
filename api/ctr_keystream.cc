// Combining keystream with data, and the length an answer needs for it.
#include <cstring>

#include "ctr_frames.h"
#include "log.h"
#include "trace_mask.h"

namespace zolt {

namespace {

// Sixteen bytes as one value: SSE2 on x86-64, NEON on arm64, plain words elsewhere.
typedef std::uint8_t Vec16 __attribute__((vector_size(16)));

template <typename Word>
void xor_word(const std::uint8_t* data, const std::uint8_t* keystream, std::uint8_t* result) {
  Word d, k;
  std::memcpy(&d, data, sizeof d);
  std::memcpy(&k, keystream, sizeof k);
  d ^= k;
  std::memcpy(result, &d, sizeof d);
}

}  // namespace

void xorbuff(int count, const std::uint8_t* data, const std::uint8_t* keystream, std::uint8_t* result) {
  if (count <= 0) return;
  const auto n = static_cast<std::size_t>(count);
  std::size_t i = 0;
  // Each piece is read whole before its result is stored, so result may be data.
#pragma GCC unroll 4  // four vectors a loop step: fewer steps, and loads run ahead of the stores
  for (; i + 16 <= n; i += 16) xor_word<Vec16>(data + i, keystream + i, result + i);
  if (i + 8 <= n) {
    xor_word<std::uint64_t>(data + i, keystream + i, result + i);
    i += 8;
  }
  if (i + 4 <= n) {
    xor_word<std::uint32_t>(data + i, keystream + i, result + i);
    i += 4;
  }
  for (; i < n; ++i) result[i] = static_cast<std::uint8_t>(keystream[i] ^ data[i]);
}

int check_answer_length(const char* func, std::size_t count, std::size_t used) {
  const std::size_t needed = ZOLT_CTR_ANSWER_KEYSTREAM + used;
  if (count >= needed) return 0;
  _log_error(func, 1, "read ctr command from zolt pcie hsm too short, read %d bytes, need %d", static_cast<int>(count),
             static_cast<int>(needed));
  return ZOLT_ERR_FRAME_LEN;
}

int accept_ctr_answer(const char* func, ConstBytes answer, std::size_t count, std::size_t used) {
  if (const std::uint32_t status = status_word(answer)) {
    _log_error(func, 1, "read ctr command head32[2] is [%08x]", status);
    return ZOLT_ERR_CTR_STATUS;
  }
  _log_error(func, 3, "read ctr command from zolt pcie hsm");
  // Taken as an answer to the key-in-body form whichever form was sent: its bytes
  // 16 to 31 are header bytes here, never keystream.
  trace_answer(func, 3, "read content", answer, static_cast<int>(count), ZOLT_WORD_CTR_KEY_IN_BODY);
  return check_answer_length(func, count, used);
}

}  // namespace zolt

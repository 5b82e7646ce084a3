// Combining keystream with data, and the length an answer needs for it.
#include <cstring>

#include "ctr_frames.h"
#include "log.h"
#include "trace_mask.h"

namespace zolt {

void xorbuff(int count, const std::uint8_t* data, const std::uint8_t* keystream, std::uint8_t* result) {
  if (count <= 0) return;
  const auto n = static_cast<std::size_t>(count);
  const std::size_t words = n - n % 4;
  // Each word is read whole before its result is stored, so result may be data.
  for (std::size_t i = 0; i < words; i += 4) {
    std::uint32_t d, k;
    std::memcpy(&d, data + i, 4);
    std::memcpy(&k, keystream + i, 4);
    d ^= k;
    std::memcpy(result + i, &d, 4);
  }
  for (std::size_t i = words; i < n; ++i) result[i] = static_cast<std::uint8_t>(keystream[i] ^ data[i]);
}

int check_answer_length(const char* func, std::size_t count, std::size_t used) {
  const std::size_t needed = kCtrAnswerKeystream + used;
  if (count >= needed) return 0;
  _log_error(func, 1, "read ctr command from zolt pcie hsm too short, read %d bytes, need %d",
             static_cast<int>(count), static_cast<int>(needed));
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
  trace_answer(func, 3, "read content", answer, static_cast<int>(count), kCtrKeyInBodyWord);
  return check_answer_length(func, count, used);
}

}  // namespace zolt

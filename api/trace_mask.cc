// The masking rule of the traces: which commands carry a key in the clear, and where.
#include "trace_mask.h"

#include <algorithm>

#include "log/log_internal.h"
#include "zolt_pcie_keys.h"

namespace zolt {
namespace {

// The rows of which commands carry a key, and where, are zolt_pcie_keys.h's,
// shared with the programs that keep such frames off their command lines.
KeyBytes body_of(std::size_t length) {
  return {ZOLT_FRAME_HEADER_LEN, std::max<std::size_t>(length, ZOLT_FRAME_HEADER_LEN)};
}

// The key bytes of a frame of `length` bytes that carries a request's body with `word`.
KeyBytes request_body_key(std::uint32_t word, std::size_t length) {
  const zolt_key_carrier* row = zolt_key_request_row(static_cast<std::uint16_t>(word & 0xFFFFu));
  if (row == nullptr || !zolt_key_in_request(word)) return {};
  if (row->where == ZOLT_KEY_SM4_AT_BODY_START)
    return {ZOLT_FRAME_BODY_OFFSET, std::clamp<std::size_t>(length, 16, 32)};
  return body_of(length);
}

}  // namespace

KeyBytes request_key_bytes(ConstBytes request) {
  if (request.size() < ZOLT_FRAME_HEADER_LEN) return {};
  return request_body_key(command_word(request), request.size());
}

KeyBytes answer_key_bytes(std::uint32_t command_word, std::size_t answer_len) {
  if (zolt_key_in_answer_body(command_word)) return body_of(answer_len);
  return request_body_key(command_word, answer_len);
}

void trace_frame(const char* func, int level, const char* title, ConstBytes frame, KeyBytes key) {
  log::trace_with_zeros(func, level, title, frame.data(), static_cast<int>(frame.size()), key.from, key.to);
}

void trace_request(const char* func, int level, const char* title, ConstBytes request) {
  if (!log::level_enabled(level)) return;  // the rule costs nothing for a line that is not written
  trace_frame(func, level, title, request, request_key_bytes(request));
}

void trace_answer(const char* func, int level, const char* title, ConstBytes answer, int count,
                  std::uint32_t command_word) {
  if (!log::level_enabled(level)) return;
  const std::size_t length = count > 0 ? static_cast<std::size_t>(count) : 0;
  const KeyBytes key = answer_key_bytes(command_word, length);
  log::trace_with_zeros(func, level, title, answer.data(), count, key.from, key.to);
}

}  // namespace zolt

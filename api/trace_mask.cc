// The masking rule of the traces: which commands carry a key in the clear, and where.
#include "trace_mask.h"

#include <algorithm>
#include <array>

#include "log_internal.h"

namespace zolt {
namespace {

enum class Carries {
  KeyInBody,  // the key travels in the body unless the qualifier names a stored key
  Always,     // key material whatever the qualifier: imports, private-key input
};

enum class Where {
  Sm4Key,  // the 16-byte SM4 key at the body's start (bytes 16 to 31)
  Body,    // layout not known here: the whole body
};

struct KeyCarrier {
  std::uint16_t code;
  Carries carries;
  Where where;
};

constexpr auto S = Carries::KeyInBody;
constexpr auto A = Carries::Always;

constexpr std::array<KeyCarrier, 32> kKeyRequests{{
    // SM4 ECB, CBC, CFB/CTR, MAC: the counter-mode frames' layout, key first.
    {0x9000, S, Where::Sm4Key}, {0x9010, S, Where::Sm4Key}, {0x9020, S, Where::Sm4Key},
    {0x9100, S, Where::Sm4Key}, {0x9110, S, Where::Sm4Key}, {0x9111, S, Where::Sm4Key},
    {0x9120, S, Where::Sm4Key},
    // SM1 and SM7.
    {0x1000, S, Where::Body}, {0x1010, S, Where::Body}, {0x1020, S, Where::Body},
    {0x1100, S, Where::Body}, {0x1110, S, Where::Body}, {0x1120, S, Where::Body},
    {0x1700, S, Where::Body}, {0x1701, S, Where::Body}, {0x1710, S, Where::Body},
    {0x1711, S, Where::Body},
    // HMAC with its key (the update carries data only).
    {0x8600, S, Where::Body}, {0x8700, S, Where::Body}, {0x8900, S, Where::Body},
    // Private-key and symmetric operations: sign, decrypt, key exchange, RSA private, generic.
    {0xC112, S, Where::Body}, {0xC115, S, Where::Body}, {0xC117, S, Where::Body},
    {0xC412, S, Where::Body}, {0xC417, S, Where::Body}, {0xC415, S, Where::Body},
    {0xC401, S, Where::Body},
    // Key imports, the public key from a private one, the SSL master and work keys.
    {0x0802, A, Where::Body}, {0x0803, A, Where::Body}, {0xC11E, A, Where::Body},
    {0xC127, A, Where::Body}, {0xC128, A, Where::Body},
}};

// Answers that bring key material back: key generation, SSL keys, key agreement.
constexpr std::array<std::uint16_t, 8> kKeyAnswers{0xC10E, 0xC10F, 0xC40E, 0xC40F,
                                                   0xC127, 0xC128, 0xC117, 0xC417};

constexpr std::uint32_t kStoredKeyQualifiers[] = {0x0E00, 0x0E01};

bool names_stored_key(std::uint32_t word) {
  return std::ranges::find(kStoredKeyQualifiers, word >> 16) != std::end(kStoredKeyQualifiers);
}

KeyBytes body_of(std::size_t length) { return {ZOLT_FRAME_HEADER_LEN, std::max<std::size_t>(length, ZOLT_FRAME_HEADER_LEN)}; }

// The key bytes of a frame of `length` bytes that carries a request's body with `word`.
KeyBytes request_body_key(std::uint32_t word, std::size_t length) {
  const auto code = static_cast<std::uint16_t>(word & 0xFFFFu);
  const auto row = std::ranges::find(kKeyRequests, code, &KeyCarrier::code);
  if (row == kKeyRequests.end()) return {};
  if (row->carries == Carries::KeyInBody && names_stored_key(word)) return {};
  if (row->where == Where::Sm4Key) return {ZOLT_FRAME_BODY_OFFSET, std::clamp<std::size_t>(length, 16, 32)};
  return body_of(length);
}

}  // namespace

KeyBytes request_key_bytes(ConstBytes request) {
  if (request.size() < ZOLT_FRAME_HEADER_LEN) return {};
  return request_body_key(command_word(request), request.size());
}

KeyBytes answer_key_bytes(std::uint32_t command_word, std::size_t answer_len) {
  const auto code = static_cast<std::uint16_t>(command_word & 0xFFFFu);
  if (std::ranges::find(kKeyAnswers, code) != kKeyAnswers.end()) return body_of(answer_len);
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

// The random-number command (command index 0, CMD_RANDOM_GEN, code 0xC10D).
//
// The library checks this command's frame against its table but fixes no body
// layout. The layout used here is the one the emulated card answers: a request
// whose body is N bytes long (their content is ignored) is answered with status
// word 0 and a body of N random bytes. One frame carries at most 2032 bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <string.h>

#include "zolt_pcie_api.h"

namespace zolt::cardops {

constexpr unsigned kRandomIndex = 0;
constexpr std::uint16_t kRandomCode = 0xC10D;
constexpr std::size_t kRandomMaxPerFrame = ZOLT_FRAME_MAX_LEN - ZOLT_FRAME_HEADER_LEN;
// Status word of the card's answer; its own verdict, read little-endian.
inline std::uint32_t answer_status(std::span<const std::uint8_t> answer) {
  std::uint32_t w = 0;
  for (std::size_t i = 0; i < 4 && ZOLT_FRAME_STATUS_OFFSET + i < answer.size(); ++i)
    w |= std::uint32_t(answer[ZOLT_FRAME_STATUS_OFFSET + i]) << (8 * i);
  return w;
}

// Writes a request for `count` (1..2032) bytes into `frame`; returns its length.
inline std::size_t build_random_request(std::span<std::uint8_t, ZOLT_FRAME_MAX_LEN> frame,
                                        std::size_t count) {
  count = std::min(count, kRandomMaxPerFrame);
  std::fill_n(frame.begin(), ZOLT_FRAME_HEADER_LEN + count, std::uint8_t{0});
  frame[ZOLT_FRAME_CMD_WORD_OFFSET] = kRandomCode & 0xFF;
  frame[ZOLT_FRAME_CMD_WORD_OFFSET + 1] = kRandomCode >> 8;
  for (int i = 0; i < 4; ++i)
    frame[ZOLT_FRAME_BODY_LEN_OFFSET + i] = static_cast<std::uint8_t>(count >> (8 * i));
  return ZOLT_FRAME_HEADER_LEN + count;
}

// Outcome of random_bytes: `result` is the library's result code; when it is 0,
// `status` is the card's status word of the last answer (0 when all went well).
struct RandomResult {
  int result = 0;
  std::uint32_t status = 0;
  // The card answered with status 0 but fewer bytes than asked for (status
  // then holds ZOLT_ERR_FRAME_LEN), as opposed to a status word of its own.
  bool short_answer = false;
  bool ok() const { return result == 0 && status == 0; }
};

// Fills `out` with random bytes from the card, one frame per 2032 bytes, on
// the caller's handle. An answer shorter than asked for counts as a failure
// (status ZOLT_ERR_FRAME_LEN): nothing may be passed on as random that the card
// did not send.
inline RandomResult random_bytes(int fd, std::span<std::uint8_t> out, unsigned timeout_ms) {
  // The bytes handed out may become key material: no copy stays on the stack.
  struct WipedFrame : std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN> {
    ~WipedFrame() { ::explicit_bzero(data(), size()); }
  };
  std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN> req{};
  WipedFrame ans{};
  while (!out.empty()) {
    const std::size_t n = std::min(out.size(), kRandomMaxPerFrame);
    const std::size_t req_len = build_random_request(req, n);
    int ans_len = static_cast<int>(ans.size());
    const int rc = zolt_pcie_cmd_run(fd, kRandomIndex, timeout_ms, req.data(), static_cast<int>(req_len),
                                     ans.data(), &ans_len);
    if (rc != 0) return {rc, 0};
    const auto answer = std::span<const std::uint8_t>(ans).first(static_cast<std::size_t>(std::max(ans_len, 0)));
    if (const std::uint32_t st = answer_status(answer); st != 0) return {0, st};
    if (answer.size() < ZOLT_FRAME_HEADER_LEN + n) return {0, ZOLT_ERR_FRAME_LEN, true};
    std::copy_n(answer.begin() + ZOLT_FRAME_HEADER_LEN, n, out.begin());
    out = out.subspan(n);
  }
  return {};
}

}  // namespace zolt::cardops

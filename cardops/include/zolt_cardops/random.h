// The random-number command (CMD_RANDOM_GEN).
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

#include "zolt_cardops/wiped.h"
#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"

namespace zolt::cardops {

constexpr std::size_t kRandomMaxPerFrame = ZOLT_FRAME_MAX_LEN - ZOLT_FRAME_HEADER_LEN;

// Writes a request for `count` (1..2032) bytes into `frame`; returns its length.
inline std::size_t build_random_request(std::span<std::uint8_t, ZOLT_FRAME_MAX_LEN> frame, std::size_t count) {
  count = std::min(count, kRandomMaxPerFrame);
  std::fill_n(frame.begin(), ZOLT_FRAME_HEADER_LEN + count, std::uint8_t{0});
  wire::put_header(frame, zolt_command_word(zolt_cmd_code(ZOLT_CMD_RANDOM_GEN), ZOLT_QUALIFIER_NONE),
                   static_cast<std::uint32_t>(count));
  return ZOLT_FRAME_HEADER_LEN + count;
}

// What random_bytes came to. Each way of failing is its own kind, so that a
// card status word is never mistaken for a short answer or a library result.
struct RandomOutcome {
  enum class Kind {
    ok,            // `out` is full of the card's bytes
    library,       // the library returned `result` (not 0)
    card_status,   // the card answered with the non-zero status word `status`
    short_answer,  // status word 0, but fewer bytes than asked for
  };
  Kind kind = Kind::ok;
  int result = 0;
  std::uint32_t status = 0;
  bool ok() const { return kind == Kind::ok; }
};

// Fills `out` with random bytes from the card, one frame per 2032 bytes, on
// the caller's handle. A short answer is a failure: nothing may be passed on
// as random that the card did not send. After a failure `out` is partly
// written; the caller discards it.
inline RandomOutcome random_bytes(int fd, std::span<std::uint8_t> out, unsigned timeout_ms) {
  using Kind = RandomOutcome::Kind;
  std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN> req{};
  WipedArray<ZOLT_FRAME_MAX_LEN> ans;  // the bytes may become key material: no copy stays on the stack
  while (!out.empty()) {
    const std::size_t n = std::min(out.size(), kRandomMaxPerFrame);
    const std::size_t req_len = build_random_request(req, n);
    int ans_len = static_cast<int>(ans.size());
    const int rc = zolt_pcie_cmd_run(fd, ZOLT_CMD_RANDOM_GEN, timeout_ms, req.data(), static_cast<int>(req_len),
                                     ans.data(), &ans_len);
    if (rc != 0) return {.kind = Kind::library, .result = rc};
    const auto answer = std::span<const std::uint8_t>(ans).first(
        static_cast<std::size_t>(std::clamp(ans_len, 0, int{ZOLT_FRAME_MAX_LEN})));
    if (const std::uint32_t st = wire::status_word(answer); st != 0) return {.kind = Kind::card_status, .status = st};
    if (answer.size() < ZOLT_FRAME_HEADER_LEN + n) return {.kind = Kind::short_answer};
    std::copy_n(answer.begin() + ZOLT_FRAME_HEADER_LEN, n, out.begin());
    out = out.subspan(n);
  }
  return {};
}

}  // namespace zolt::cardops

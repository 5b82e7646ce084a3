// Keeps one frame in flight on each of several handles of the card, polling
// the handles in turn without sleeping and giving each the next frame as soon
// as its answer is in: the device's own limit for pipelined counter-mode work.
// Header-only so the library's counter-mode benchmark can run it in the same
// process as its own figures.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "zolt_pcie_frame.h"

namespace zolt::cardsim::bench {

struct PipelineResult {
  std::uint64_t frames = 0;  // answers received
  int error = 0;             // errno of a failed write or read, 0 when all went through
  bool bad_answer = false;   // an answer with a non-zero status word, or shorter than 16 bytes
};

// Sends `total` frames, copies of `frame` but for the last one, which is
// `last` when given (a job's shorter last chunk); at most one in flight per
// handle (EBUSY is retried at once); reads every answer into a 2048-byte buffer.
inline PipelineResult run_pipeline(std::span<const int> fds, std::span<const std::uint8_t> frame, std::uint64_t total,
                                   std::span<const std::uint8_t> last = {}) {
  PipelineResult r;
  std::vector<bool> busy(fds.size(), false);
  std::uint64_t sent = 0;
  std::uint8_t answer[2048];
  auto send = [&](std::size_t lane) {
    const auto f = sent + 1 == total && !last.empty() ? last : frame;
    for (;;) {
      ssize_t n = ::write(fds[lane], f.data(), f.size());
      if (n == static_cast<ssize_t>(f.size())) break;
      if (n < 0 && errno == EBUSY) continue;
      r.error = n < 0 ? errno : EIO;
      return false;
    }
    busy[lane] = true;
    ++sent;
    return true;
  };
  for (std::size_t lane = 0; lane < fds.size() && sent < total; ++lane)
    if (!send(lane)) return r;
  while (r.frames < total) {
    for (std::size_t lane = 0; lane < fds.size(); ++lane) {
      if (!busy[lane]) continue;
      ssize_t n = ::read(fds[lane], answer, sizeof answer);
      if (n < 0 && errno == EAGAIN) continue;
      if (n < 0) return r.error = errno, r;
      busy[lane] = false;
      ++r.frames;
      const auto count = static_cast<std::size_t>(n);
      if (count < ZOLT_FRAME_HEADER_LEN || zolt_frame_status(answer, count, ZOLT_LSB_FIRST) != 0) r.bad_answer = true;
      if (sent < total && !send(lane)) return r;
    }
  }
  return r;
}

}  // namespace zolt::cardsim::bench

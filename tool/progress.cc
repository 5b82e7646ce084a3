/*
 * Counts the bytes of a job and redraws one terminal line from them. advance() adds to the count
 * and draws at most about ten times a second; finish() draws the last state and ends the line.
 * Without a terminal nothing is printed, but the count and the clock still run.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace zolt::tool {

double mebibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

Progress::Progress(std::optional<std::uint64_t> total)
    : total_(total), shown_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  if (shown_ && !finished_) std::fputs("\n", stderr);  // leave the terminal on a fresh line
}

double Progress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::advance(std::uint64_t bytes) {
  done_ += bytes;
  const auto now = std::chrono::steady_clock::now();
  // drawn_ starts at the clock's epoch, so the first call normally draws at once.
  if (shown_ && now - drawn_ > std::chrono::milliseconds(100)) {
    drawn_ = now;
    draw();
  }
}

void Progress::finish() {
  if (!shown_ || finished_) return;
  draw();
  std::fputs("\n", stderr);
  finished_ = true;
}

void Progress::draw() {
  // Kept above zero because the rate divides by it.
  const double s = std::max(seconds(), 1e-6);
  const double rate = mebibytes(done_) / s;
  std::string bar;
  if (total_ && *total_ > 0) {
    constexpr std::size_t kWidth = 30;
    // Capped at 1, as a larger share would make kWidth - filled wrap around. 50 of 200 MiB gives
    // 0.25: 7 marks and 25%.
    const double part = std::min(1.0, static_cast<double>(done_) / static_cast<double>(*total_));
    const auto filled = static_cast<std::size_t>(part * kWidth);
    bar = "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
    std::fprintf(stderr, "\r%s%3d%%  %.1f/%.1f MiB  %.1f MiB/s\033[K", bar.c_str(), static_cast<int>(part * 100),
                 mebibytes(done_), mebibytes(*total_), rate);
  } else {
    std::fprintf(stderr, "\r%.1f MiB  %.1f MiB/s\033[K", mebibytes(done_), rate);
  }
  std::fflush(stderr);
}

}  // namespace zolt::tool

// The progress bar of a long job, on standard error and only when that is a
// terminal: done, total when known, and throughput.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zolt::tool {

class Progress {
 public:
  explicit Progress(std::optional<std::uint64_t> total);
  ~Progress();
  void advance(std::uint64_t bytes);
  // Ends the bar's line; the figures stay on the screen.
  void finish();
  std::uint64_t done() const { return done_; }
  double seconds() const;

 private:
  void draw();
  std::optional<std::uint64_t> total_;
  std::uint64_t done_ = 0;
  bool shown_;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_, drawn_;
};

// "12.3 MiB"
double mebibytes(std::uint64_t bytes);

}  // namespace zolt::tool

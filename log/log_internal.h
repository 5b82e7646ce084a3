// Internal to the log unit and its tests.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <span>

#include "log.h"

namespace zolt::log {

inline constexpr std::size_t kTimestampSize = 128;

// The level test every writer makes first: one plain load and compare, taken
// without the lock. The load is atomic only so that a concurrent settings
// install is not a data race; on the targets we build for it is an ordinary mov.
inline bool level_enabled(int level) {
  return level <= std::atomic_ref<int>(g_logLevel).load(std::memory_order_relaxed);
}

// "2024-03-05T14:07:09.042+0800": local time, milliseconds cut (not rounded)
// from the microseconds. REQUIRES: out is zeroed.
const char* format_timestamp(const timeval& tv, std::span<char, kTimestampSize> out);

// _log_trace with the bytes [zero_from, zero_to) of `data` written as zeros:
// key material in a frame is hidden in the written line only, never in the
// caller's buffer, and the dump keeps its layout.
void trace_with_zeros(const char* func, int level, const char* title, const void* data, int length,
                      std::size_t zero_from, std::size_t zero_to);

// One written line: holds log_mutex from the rotation check to the close and
// puts errno back as it was on entry. stream() is null when the file could not
// be opened; the line is then dropped (the system log has been told).
class LogLine {
 public:
  LogLine();
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  std::FILE* stream() const { return stream_; }

 private:
  int saved_errno_;
  std::FILE* stream_ = nullptr;
};

}  // namespace zolt::log

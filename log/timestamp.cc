/*
 * Builds a local timestamp in a buffer the caller supplies, appending date and time, milliseconds
 * and zone offset in turn.
 */
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "log_internal.h"

namespace zolt::log {

const char* format_timestamp(const timeval& tv, std::span<char, kTimestampSize> out) {
  tm local{};
  const time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  std::size_t n = std::strftime(out.data(), out.size() - 1, "%Y-%m-%dT%T", &local);
  // Six digits with leading zeros, of which the first three (milliseconds) are kept.
  char micros[24] = {};
  // 42000 microseconds become "042000", cut to "042"; unpadded they would read as .420.
  std::snprintf(micros, sizeof micros, "%06ld", static_cast<long>(tv.tv_usec));
  const int dot = std::snprintf(out.data() + n, out.size() - n, ".%.3s", micros);
  // snprintf may return a negative value or more than it wrote, so n is clamped.
  n = std::min(n + static_cast<std::size_t>(std::max(dot, 0)), out.size() - 1);
  std::strftime(out.data() + n, out.size() - n, "%z", &local);
  return out.data();
}

}  // namespace zolt::log

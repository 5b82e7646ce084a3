// The two exported writers: a formatted line and a titled hexadecimal dump.
#include <pthread.h>
#include <sys/time.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <span>

#include "log.h"
#include "log_internal.h"

namespace {

const char* getTime_microSec(std::span<char, zolt::log::kTimestampSize> out) {
  timeval now{};
  gettimeofday(&now, nullptr);
  return zolt::log::format_timestamp(now, out);
}

void print_header(std::FILE* out, int level, const char* func) {
  std::array<char, zolt::log::kTimestampSize> time{};
  std::fprintf(out, "<%d> %s [thread-%lu] [%s]: ", level, getTime_microSec(time),
               static_cast<unsigned long>(pthread_self()), func);
}

// Bytes of a dump that are written as zeros.
struct Zeroed {
  std::size_t from = 0, to = 0;
};

// 16 bytes to a line, each line started on a new line, a two-space gap before the 9th.
void print_dump(std::FILE* out, std::span<const unsigned char> bytes, Zeroed zeroed) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) {
      std::fputc('\n', out);
    } else if (i % 8 == 0) {
      std::fputs("  ", out);
    }
    const bool hidden = i >= zeroed.from && i < zeroed.to;
    std::fprintf(out, "%02x ", hidden ? 0u : unsigned{bytes[i]});
  }
}

// The written path, kept out of line so that the filtered path of the writers
// below stays a load, a compare and a return.
[[gnu::noinline, gnu::format(printf, 3, 0)]] void write_line(const char* func, int level, const char* fmt,
                                                             va_list args) {
  zolt::log::LogLine line;
  std::FILE* out = line.stream();
  if (out == nullptr) return;
  print_header(out, level, func);
  std::vfprintf(out, fmt, args);
  std::fputc('\n', out);
}

[[gnu::noinline]] void write_trace(const char* func, int level, const char* title, const void* data, int length,
                                   Zeroed zeroed) {
  zolt::log::LogLine line;
  std::FILE* out = line.stream();
  if (out == nullptr) return;
  print_header(out, level, func);
  std::fprintf(out, "trace [%s] length %u", title, static_cast<unsigned>(length));
  if (data != nullptr && length > 0) {
    print_dump(out, {static_cast<const unsigned char*>(data), static_cast<std::size_t>(length)}, zeroed);
  }
  std::fputc('\n', out);
}

}  // namespace

void _log_error(const char* func, int level, const char* fmt, ...) {
  if (!zolt::log::level_enabled(level)) return;
  va_list args;
  va_start(args, fmt);
  write_line(func, level, fmt, args);
  va_end(args);
}

void _log_trace(const char* func, int level, const char* title, const void* data, int length) {
  if (!zolt::log::level_enabled(level)) return;
  write_trace(func, level, title, data, length, {});
}

namespace zolt::log {

void trace_with_zeros(const char* func, int level, const char* title, const void* data, int length,
                      std::size_t zero_from, std::size_t zero_to) {
  if (!level_enabled(level)) return;
  write_trace(func, level, title, data, length, {zero_from, zero_to});
}

}  // namespace zolt::log

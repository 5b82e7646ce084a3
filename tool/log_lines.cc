/*
 * Cuts a log into lines and picks header fields, times, numbers and dump bytes out of them. Only
 * read_lines touches the input; the other functions work on one line in memory and keep no state
 * between calls, and a line that does not fit gives nullopt or false.
 */
#include "log_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "io.h"

namespace zolt::tool {

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

std::optional<int> number_after(std::string_view s, std::string_view key) {
  const auto at = s.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  // The copy gives strtol the terminating NUL that a view lacks. Only the first occurrence of
  // `key` is tried.
  const std::string rest(s.substr(at + key.size(), 24));
  char* end = nullptr;
  const long v = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// The fields are views into `s` and last no longer than it does. `thread` leaves out the "thread-"
// before the number.
std::optional<Header> parse_header(std::string_view s) {
  if (s.size() < 4 || s[0] != '<') return std::nullopt;
  const auto gt = s.find("> ");
  if (gt == std::string_view::npos || gt > 3) return std::nullopt;
  const auto time_end = s.find(' ', gt + 2);
  if (time_end == std::string_view::npos || s.substr(time_end, 9) != " [thread-") return std::nullopt;
  const auto thread_end = s.find("] [", time_end + 9);
  if (thread_end == std::string_view::npos) return std::nullopt;
  const auto func_end = s.find("]: ", thread_end + 3);
  if (func_end == std::string_view::npos) return std::nullopt;
  return Header{.time = s.substr(gt + 2, time_end - gt - 2),
                .thread = s.substr(time_end + 9, thread_end - time_end - 9),
                .func = s.substr(thread_end + 3, func_end - thread_end - 3),
                .message = s.substr(func_end + 3)};
}

std::optional<long long> time_ms(std::string_view text) {
  const std::string t(text);
  std::tm tm{};
  int ms = 0, zh = 0, zm = 0;
  char sign = '+';
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms, &sign, &zh, &zm) != 10)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // 14:07:09.042+0800 has a zone of 28800 s, which is taken off to give 06:07:09.042 UTC.
  const long long zone = (zh * 60LL + zm) * 60 * (sign == '-' ? -1 : 1);
  return (static_cast<long long>(::timegm(&tm)) - zone) * 1000 + ms;
}

bool dump_line(std::string_view s, Bytes* out, std::size_t* left) {
  std::string error;
  auto bytes = parse_hex(s, &error);
  if (!bytes) return false;
  for (std::uint8_t b : *bytes) {
    if (*left == 0) break;
    // `left` also counts the bytes past kMaxDump, so that it still marks the dump's end: of 5000
    // bytes 4096 are kept and 904 only counted.
    if (out->size() < kMaxDump) out->push_back(b);
    --*left;
  }
  return true;
}

void read_lines(Input& in, const std::function<void(std::string_view)>& line) {
  std::string pending;
  std::uint8_t block[64 * 1024];
  for (std::size_t n; (n = in.read_full(block)) > 0;) {
    std::string_view rest(reinterpret_cast<const char*>(block), n);
    for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
      // `pending` holds what earlier blocks had of this line. Bytes beyond kMaxLine are dropped,
      // but the newline is still looked for, so the next line starts in the right place.
      if (pending.size() < kMaxLine) pending.append(rest.substr(0, std::min(nl, kMaxLine - pending.size())));
      line(pending);
      pending.clear();
      rest.remove_prefix(nl + 1);
    }
    if (pending.size() < kMaxLine) pending.append(rest.substr(0, std::min(rest.size(), kMaxLine - pending.size())));
  }
  // A last line without a newline still counts.
  if (!pending.empty()) line(pending);
}

}  // namespace zolt::tool

// The library's log file of this process, for tests that assert on its lines.
// The process sets ZOLT_API_LOG_PATH (a directory with its trailing "/")
// before its first open, so the library loads it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_files.h"

namespace zolt::test {

inline std::string own_log_path() {
  const char* dir = std::getenv("ZOLT_API_LOG_PATH");
  return std::string(dir ? dir : "./") + "log_zolt_api_" + std::to_string(::getpid()) + ".log";
}

inline std::string own_log() { return read_file(own_log_path()); }

// What the library logged after the mark was taken (the file must not rotate meanwhile).
class LogMark {
 public:
  LogMark() : at_(own_log().size()) {}
  std::string since() const {
    const std::string all = own_log();
    return all.substr(std::min(at_, all.size()));
  }
  // A line "[func]: message..." written since the mark.
  bool has(const std::string& func, const std::string& message) const {
    return since().find("[" + func + "]: " + message) != std::string::npos;
  }
  std::size_t count(const std::string& needle) const {
    const std::string t = since();
    std::size_t n = 0;
    for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::size_t at_;
};

// The check line as the library writes it.
inline std::string check_line(int number, unsigned first, unsigned second, int result) {
  char text[128];
  std::snprintf(text, sizeof text, "line %d check failed, check field[0x%08X--0x%08X], errno is %d\n", number,
                first, second, result);
  return text;
}

// The first row of the log's dump of `bytes` (at least 16), as it follows the trace's title.
template <typename Bytes>
std::string dump_head(const Bytes& bytes) {
  std::string row = "\n";
  char hex[4];
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 8) row += "  ";
    std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned>(bytes[i]));
    row += hex;
  }
  return row;
}

}  // namespace zolt::test

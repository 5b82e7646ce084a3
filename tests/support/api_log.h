// The library's log, for tests that assert on its lines: the log file of this
// process read from a mark on (the process sets ZOLT_API_LOG_PATH, a
// directory with its trailing "/", before its first open, so the library
// loads it), or the log pointed at a private file for one case.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "log.h"
#include "log_files.h"

namespace zolt::test {

inline std::string own_log_path() {
  const char* dir = std::getenv("ZOLT_API_LOG_PATH");
  return std::string(dir ? dir : "./") + "log_zolt_api_" + std::to_string(::getpid()) + ".log";
}

inline std::string own_log() { return read_file(own_log_path()); }

// What the library wrote to a log file from a byte offset on (the file must
// not rotate meanwhile).
class LogText {
 public:
  LogText(std::string path, std::size_t from) : path_(std::move(path)), at_(from) {}

  std::string since() const {
    const std::string all = read_file(path_);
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
  std::string path_;
  std::size_t at_;
};

// This process's log from now on.
class LogMark : public LogText {
 public:
  LogMark() : LogText(own_log_path(), own_log().size()) {}
};

// Points the library's log at a private file for one case, at a chosen level,
// and puts the settings back afterwards.
class LogCapture {
 public:
  explicit LogCapture(int level) {
    saved_level_ = g_logLevel;
    std::memcpy(saved_path_.data(), g_logFullPath, saved_path_.size());
    std::snprintf(g_logFullPath, sizeof g_logFullPath, "%s", path_.c_str());
    g_logLevel = level;
  }
  ~LogCapture() {
    g_logLevel = saved_level_;
    std::memcpy(g_logFullPath, saved_path_.data(), saved_path_.size());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return file_.since(); }
  bool has(const std::string& func, const std::string& message) const { return file_.has(func, message); }
  std::size_t count(const std::string& needle) const { return file_.count(needle); }

 private:
  TempDir dir_;
  std::string path_ = dir_.file("capture.log");
  LogText file_{path_, 0};
  int saved_level_ = 1;
  std::array<char, sizeof g_logFullPath> saved_path_{};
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

// Points the library's log at a private file for one case, at a chosen level,
// and puts the settings back afterwards.
#pragma once

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "log.h"
#include "log_files.h"

namespace zolt::test {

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

  std::string text() const { return read_file(path_); }
  bool has(const std::string& func, const std::string& message) const {
    return text().find("[" + func + "]: " + message) != std::string::npos;
  }

 private:
  TempDir dir_;
  std::string path_ = dir_.file("ctr.log");
  int saved_level_ = 1;
  std::array<char, sizeof g_logFullPath> saved_path_{};
};

}  // namespace zolt::test

// The log settings as the environment gives them, and the file name built from them.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "log.h"
#include "log_settings.h"

namespace {

constexpr int kDefaultLevel = 1;
constexpr long kDefaultFileSize = 104857600;

// A program running with more rights than its caller (setuid, setgid, file
// capabilities) takes no log settings from the caller's environment: it would
// let the caller pick the file the program appends to.
const char* setting(const char* name) { return ::secure_getenv(name); }

long parse_decimal(const char* text) { return std::strtol(text, nullptr, 10); }

}  // namespace

int _log_level(void) {
  const char* text = setting(ZOLT_LOG_VAR_LEVEL);
  if (text == nullptr) return kDefaultLevel;
  // Empty or non-numeric text parses as 0, which switches the log off.
  const int level = static_cast<int>(parse_decimal(text));
  return (level >= 0 && level <= 3) ? level : kDefaultLevel;
}

const char* _log_filepath(void) {
  const char* text = setting(ZOLT_LOG_VAR_PATH);
  return text != nullptr ? text : "./";
}

const char* _log_filename(void) {
  const char* text = setting(ZOLT_LOG_VAR_FILENAME);
  return text != nullptr ? text : "log_zolt_api_";
}

long _log_filesize(void) {
  const char* text = setting(ZOLT_LOG_VAR_SIZE);
  if (text == nullptr) return kDefaultFileSize;
  const long size = parse_decimal(text);
  if (size <= 0) return kDefaultFileSize;
  // The limit is kept in a 32-bit int; a larger value means "as large as that allows".
  return size > INT_MAX ? INT_MAX : size;
}

namespace zolt::log {

std::array<char, kFullPathSize> compose_log_path(const char* dir, const char* stem, unsigned pid) {
  std::array<char, kFullPathSize> path{};
  std::snprintf(path.data(), kComposeLimit, "%s%s%u.log", dir, stem, pid);
  return path;
}

}  // namespace zolt::log

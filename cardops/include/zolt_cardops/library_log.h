// The library's diagnostic log as a program over it sees it. Without any of its
// variables the library writes ./log_zolt_api_<pid>.log at level 1, wherever the
// program runs; a shell command or a module loaded into someone else's program
// must not leave that file behind unless the user asked for a log.
#pragma once

#include <stdlib.h>

#include <array>

#include "log.h"

namespace zolt::cardops {

#define ZOLT_LOG_VAR_ROW_(name) name,
inline constexpr std::array kLibraryLogVariables{ZOLT_LOG_VARIABLES(ZOLT_LOG_VAR_ROW_)};
#undef ZOLT_LOG_VAR_ROW_

inline bool library_log_requested() {
  for (const char* name : kLibraryLogVariables)
    if (::secure_getenv(name) != nullptr) return true;
  return false;
}

// REQUIRES: called before the process's first zolt_pcie_open_fd, which loads the
// settings. Sets the level to 0 (no file) unless a log variable is set; a value
// already there is never replaced.
inline void quiet_library_log_unless_requested() {
  if (!library_log_requested()) ::setenv(ZOLT_LOG_VAR_LEVEL, "0", 0);
}

}  // namespace zolt::cardops

// The check line every refused argument, state or checked failure writes.
#pragma once

#include <cstdint>

#include "log.h"

namespace zolt {

// Logs "line N check failed, ..." at level 1 under `func` and returns `result`,
// so a check site reads: if (bad) return check_failed(func, 771, fd, 0, 259);
inline int check_failed(const char* func, int number, std::uint32_t first, std::uint32_t second, int result) {
  _log_error(func, 1, "line %d check failed, check field[0x%08X--0x%08X], errno is %d\n", number, first, second,
             result);
  return result;
}

}  // namespace zolt

// The log's one internal writer, for code linked into a shared library other
// than zolt_pcie_api (the card group's copy of the counter-mode engine): it
// writes through the exported _log_trace, so that its lines go to the one
// process log under the library's lock and settings, never to a second log
// state of its own.
#include <cstring>
#include <vector>

#include "log.h"
#include "log/log_internal.h"

namespace zolt::log {

void trace_with_zeros(const char* func, int level, const char* title, const void* data, int length,
                      std::size_t zero_from, std::size_t zero_to) {
  if (!level_enabled(level)) return;
  if (data == nullptr || length <= 0) return _log_trace(func, level, title, data, length);
  const auto n = static_cast<std::size_t>(length);
  std::vector<unsigned char> shown(static_cast<const unsigned char*>(data),
                                   static_cast<const unsigned char*>(data) + n);
  if (zero_from < zero_to && zero_from < n) std::memset(shown.data() + zero_from, 0, std::min(zero_to, n) - zero_from);
  _log_trace(func, level, title, shown.data(), length);
}

}  // namespace zolt::log

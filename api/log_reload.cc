// Per-process log settings: each process writes its own file, named with its pid.
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "card_state.h"
#include "log.h"
#include "log/log_settings.h"

namespace zolt {
namespace {
std::atomic<int> g_pid{0};
}  // namespace

void reload_log_settings() {
  const auto pid = ::getpid();
  const int level = _log_level();
  const auto limit = static_cast<std::int32_t>(static_cast<std::uint32_t>(_log_filesize()));
  const auto path = log::compose_log_path(_log_filepath(), _log_filename(), static_cast<unsigned>(pid));
  log::install_settings(level, limit, path.data());
  g_pid.store(pid, std::memory_order_relaxed);
}

void reload_log_settings_if_new_process() {
  if (::getpid() != g_pid.load(std::memory_order_relaxed)) reload_log_settings();
}

}  // namespace zolt

// Card discovery and handles.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "card_node.h"
#include "card_state.h"
#include "check.h"
#include "log.h"
#include "zolt_pcie_api.h"

pthread_mutex_t mutex_init = PTHREAD_MUTEX_INITIALIZER;

namespace zolt {

CardInfo g_card_info{};
std::atomic<int> g_init_flg{0};

namespace {

constexpr char kDevDir[] = "/dev";
constexpr char kNodePrefix[] = "zolt_pci";       // 8 characters
constexpr char kKx40Prefix[] = "zolt_pci_kx40";  // 13 characters
constexpr char kPathPrefix[] = "/dev/zolt_pci";  // 13 characters

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// "/dev/<name>" cut to `limit` - 1 characters: over-long names are cut, not refused.
void format_node_path(char* out, std::size_t limit, const char* name) {
#if defined(__GNUC__) && !defined(__clang__)  // clang has no such warning
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
  std::snprintf(out, limit, "/dev/%s", name);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

bool is_card_name(const char* name) { return std::strncmp(name, kNodePrefix, 8) == 0; }

// Discovery and the listing pass over "/dev/zolt_pci*" entries of other kinds.
bool is_card_node(const char* name) {
  char path[264];
  format_node_path(path, sizeof path, name);
  struct stat st {};
  struct statfs fs {};
  if (::stat(path, &st) != 0) return false;
  const bool regular = S_ISREG(st.st_mode);
  if (regular && ::statfs(path, &fs) != 0) return false;
  return is_card_kind(st.st_mode, regular ? static_cast<std::uint32_t>(fs.f_type) : 0);
}

bool is_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Calls `visit(name)` for each "zolt_pci*" entry in the order the system lists
// them, until it returns false.
template <typename Visit>
void for_each_card_node(DIR* dir, Visit visit) {
  while (const dirent* entry = ::readdir(dir)) {
    if (is_dot(entry->d_name) || !is_card_name(entry->d_name) || !is_card_node(entry->d_name)) continue;
    if (!visit(entry->d_name)) return;
  }
}

struct Discovery {
  int result;
  int dir_errno;  // non-zero: /dev itself could not be opened
};

// Always entered with mutex_init held.
Discovery zolt_pcie_card_init() {
  g_card_info.kind = ZOLT_CARD_NONE;
  std::memset(g_card_info.path, 0, sizeof g_card_info.path);
  Discovery outcome{ZOLT_ERR_NO_CARD, 0};
  if (DirPtr dir{::opendir(kDevDir)}) {
    for_each_card_node(dir.get(), [&](const char* name) {
      format_node_path(g_card_info.path, 263, name);
      g_card_info.kind = std::strncmp(name, kKx40Prefix, 13) == 0 ? ZOLT_CARD_KX40 : ZOLT_CARD_ORDINARY;
      outcome.result = 0;
      return false;
    });
  } else {
    outcome.dir_errno = errno;
  }
  // Path and kind are stored before the flag is published.
  if (outcome.result == 0) g_init_flg.store(1, std::memory_order_release);
  reload_log_settings();
  return outcome;
}

// Discovery exactly once per process image, even with many first opens at
// once. The failure line is written after mutex_init is released.
// `no_dev_check` (577, 543) is a check of the library's own, beyond the
// documented ones: /dev itself could not be opened.
int ensure_discovered(const char* func, int failed_check, int no_dev_check) {
  if (init_flag() == 1) return 0;
  Discovery outcome{0, 0};
  ::pthread_mutex_lock(&mutex_init);
  if (init_flag() != 1) outcome = zolt_pcie_card_init();
  ::pthread_mutex_unlock(&mutex_init);
  if (outcome.result == 0) return 0;
  if (outcome.dir_errno != 0)
    return check_failed(func, no_dev_check, 0xFFFFFFFFu, static_cast<std::uint32_t>(outcome.dir_errno), outcome.result);
  return check_failed(func, failed_check, static_cast<std::uint32_t>(init_flag()), 1, outcome.result);
}

struct NodeSites {
  int open;  // the open failed: its errno
  int kind;  // what was opened is no card node: ENODEV
};

// The handle must be a card node; a child the caller starts does not inherit it.
int open_node(const char* func, const char* path, int* fd, NodeSites checks) {
  *fd = -1;
  const int handle = ::open(path, O_RDWR | O_CLOEXEC);
  if (handle < 0) {
    const int err = errno;
    return check_failed(func, checks.open, 0xFFFFFFFFu, 0xFFFFFFFFu, err);
  }
  if (const OpenedNode node = check_opened_node(handle); !node.card) {
    ::close(handle);
    return check_failed(func, checks.kind, static_cast<std::uint32_t>(node.type), node.fs_magic, ENODEV);
  }
  *fd = handle;
  _log_error(func, 2, "open fd[%d] from zolt pcie hsm", handle);
  return 0;
}

}  // namespace
}  // namespace zolt

using namespace zolt;

extern "C" {

ZOLT_EXPORT int zolt_pcie_api_version(void) noexcept { return ZOLT_API_VERSION; }

ZOLT_EXPORT int zolt_pcie_get_devnames(char names[][256], int count, int* filled) noexcept {
  static constexpr char func[] = "zolt_pcie_get_devnames";
  reload_log_settings_if_new_process();
  if (names == nullptr) return check_failed(func, 500, 0, 0, ZOLT_ERR_NULL_ARG);
  if (filled == nullptr) return check_failed(func, 501, 0, 0, ZOLT_ERR_NULL_ARG);
  if (count > ZOLT_DEVNAME_MAX_SLOTS)
    return check_failed(func, 502, static_cast<std::uint32_t>(count), ZOLT_DEVNAME_MAX_SLOTS, ZOLT_ERR_RANGE);
  *filled = 0;
  DirPtr dir{::opendir(kDevDir)};
  if (!dir) {  // 503: a check of the library's own, beyond the documented ones
    const int err = errno;
    return check_failed(func, 503, 0xFFFFFFFFu, static_cast<std::uint32_t>(err), err);
  }
  if (count <= 0) return 0;
  int n = 0;
  for_each_card_node(dir.get(), [&](const char* name) {
    format_node_path(names[n], 255, name);
    return ++n < count;
  });
  *filled = n;
  return 0;
}

ZOLT_EXPORT int zolt_pcie_open_fd(int* fd) noexcept {
  static constexpr char func[] = "zolt_pcie_open_fd";
  reload_log_settings_if_new_process();
  if (int rc = ensure_discovered(func, 579, 577)) return rc;
  if (fd == nullptr) return check_failed(func, 581, 0, 0, ZOLT_ERR_NULL_ARG);
  // Check 586 (and 558 below) is one the library writes beyond the documented
  // check lines of these operations: a node of the wrong kind, ENODEV.
  return open_node(func, g_card_info.path, fd, {.open = 585, .kind = 586});
}

ZOLT_EXPORT int zolt_pcie_open_fd_mul(const char* path, int* fd) noexcept {
  static constexpr char func[] = "zolt_pcie_open_fd_mul";
  reload_log_settings_if_new_process();
  if (int rc = ensure_discovered(func, 545, 543)) return rc;
  if (path == nullptr) return check_failed(func, 547, 0, 0, ZOLT_ERR_NULL_ARG);
  if (fd == nullptr) return check_failed(func, 548, 0, 0, ZOLT_ERR_NULL_ARG);
  if (std::strncmp(path, kPathPrefix, 13) != 0) {
    _log_error(func, 1, "pathname [%s] is invalid", path);
    return ZOLT_ERR_RANGE;
  }
  return open_node(func, path, fd, {.open = 557, .kind = 558});
}

ZOLT_EXPORT int zolt_pcie_close_fd(int fd) noexcept {
  static constexpr char func[] = "zolt_pcie_close_fd";
  if (fd < 0) return check_failed(func, 597, static_cast<std::uint32_t>(fd), 0, ZOLT_ERR_RANGE);
  _log_error(func, 2, "close fd[%d] from zolt pcie hsm", fd);
  return ::close(fd);
}

}  // extern "C"

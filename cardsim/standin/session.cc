#include "zolt_cardsim/standin/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>

#include "zolt_cardops/unique_fd.h"
#include "zolt_cardsim/standin/settings.h"

namespace zolt::ctl {
namespace {

std::mutex g_mutex;
std::set<Device*>& registry() {
  static std::set<Device*> devices;
  return devices;
}

}  // namespace

ZoltDevHandle open_handle(const std::string& name) {
  std::lock_guard lock(g_mutex);
  auto* d = new Device{name};
  registry().insert(d);
  return d;
}

bool close_handle(ZoltDevHandle h) {
  std::lock_guard lock(g_mutex);
  auto* d = static_cast<Device*>(h);
  if (registry().erase(d) == 0) return false;
  delete d;
  return true;
}

int with_device(ZoltDevHandle h, const std::function<int(Device&)>& body) {
  std::lock_guard lock(g_mutex);
  auto it = registry().find(static_cast<Device*>(h));
  if (it == registry().end()) return ZOLT_CTL_ERR_HANDLE;
  return body(**it);
}

// Opened as the library opens its log: no link followed at the name, and only
// our own regular file with no other name is written (a FIFO planted there
// neither blocks the call, O_NONBLOCK, nor receives the line).
void trace(const char* function, const std::string& detail, int code) {
  const char* path = trace_path();
  if (!path) return;
  cardops::UniqueFd fd(
      ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.ok()) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return;
  if ((st.st_mode & 07777 & ~0600u) != 0 && ::fchmod(fd.get(), 0600) != 0) return;
  std::string line =
      std::string(function) + (detail.empty() ? "" : " " + detail) + " -> " + std::to_string(code) + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd.get(), line.data(), line.size());
}

}  // namespace zolt::ctl

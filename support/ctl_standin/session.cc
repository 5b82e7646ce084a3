#include "session.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>

#include "settings.h"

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

void trace(const char* function, const std::string& detail, int code) {
  const char* path = trace_path();
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = std::string(function) + (detail.empty() ? "" : " " + detail) + " -> " + std::to_string(code) + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace zolt::ctl

#include "real_dev.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zolt::cardsim {

bool RealDevNodes::place(const std::string& mount, const std::vector<std::string>& nodes, std::string* error) {
  if (::geteuid() != 0) return *error = "--real-dev needs root", false;
  for (const auto& n : nodes) {
    std::string target = "/dev/" + n;
    int fd = ::open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return *error = target + ": " + std::strerror(errno) + " (a node of that name exists?)", false;
    ::close(fd);
    if (::mount((mount + "/" + n).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      *error = "binding " + target + ": " + std::strerror(errno);
      ::unlink(target.c_str());
      return false;
    }
    placed_.push_back(target);
  }
  return true;
}

void RealDevNodes::remove() {
  for (const auto& t : placed_) {
    ::umount2(t.c_str(), MNT_DETACH);
    ::unlink(t.c_str());
  }
  placed_.clear();
}

}  // namespace zolt::cardsim

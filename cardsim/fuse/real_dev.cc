#include "zolt_cardsim/fuse/real_dev.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zolt::cardsim {

support::Status RealDevNodes::place(const std::string& mount, const std::vector<std::string>& nodes) {
  if (::geteuid() != 0) return support::Error{"--real-dev needs root"};
  for (const auto& n : nodes) {
    std::string target = "/dev/" + n;
    int fd = ::open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return support::Error{support::sys_error(target, errno).message + " (a node of that name exists?)"};
    ::close(fd);
    if (::mount((mount + "/" + n).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      const int err = errno;
      ::unlink(target.c_str());
      return support::sys_error("binding " + target, err);
    }
    placed_.push_back(target);
  }
  return {};
}

void RealDevNodes::remove() {
  for (const auto& t : placed_) {
    ::umount2(t.c_str(), MNT_DETACH);
    ::unlink(t.c_str());
  }
  placed_.clear();
}

}  // namespace zolt::cardsim

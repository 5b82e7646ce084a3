#include "zolt_cardsim/fuse/pid_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "zolt_cardops/unique_fd.h"

namespace zolt::cardsim {
namespace {

support::Status check_name(const std::string& path, const std::string& what) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    return err == ENOENT ? support::Status{} : support::sys_error(what, err);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return support::Error{what + ": not a regular file of this user"};
  return {};
}

}  // namespace

PidFile::~PidFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

support::Status PidFile::write(const std::string& path) {
  const std::string what = "pid file " + path;
  if (auto s = check_name(path, what); !s) return s;
  std::string temp = path + ".XXXXXX";
  cardops::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // O_EXCL, mode 0600
  if (!fd.ok()) return support::sys_error(what + " (a new file beside it)", errno);
  const std::string text = std::to_string(::getpid()) + "\n";
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return support::sys_error(what, err);
  };
  if (::fchmod(fd.get(), 0644) != 0) return fail(errno);
  const ssize_t n = ::write(fd.get(), text.data(), text.size());
  if (n != static_cast<ssize_t>(text.size())) return fail(n < 0 ? errno : EIO);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  path_ = path;
  return {};
}

}  // namespace zolt::cardsim

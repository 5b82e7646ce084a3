#include "zolt_cardsim/fuse/mount_point.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace zolt::cardsim {
namespace {

// A user other than root detaches a FUSE mount of its own through the
// setuid helper, as libfuse unmounts; it says nothing here (the caller does).
void fusermount_detach(const std::string& dir) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"fusermount3", "-u", "-z", "--", dir.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "fusermount3", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  posix_spawn_file_actions_destroy(&actions);
}

std::string proc_path(int dir_fd, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
}

// The lstat of NAME in the folder: 0 or its errno. Forced: attributes the
// kernel kept would hide a FUSE daemon that is gone (ENOTCONN).
int stat_errno(int dir_fd, const std::string& name, struct stat* st) {
  struct statx sx {};
  if (::statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_TYPE | STATX_MODE | STATX_UID,
              &sx) != 0)
    return errno;
  st->st_mode = sx.stx_mode;
  st->st_uid = sx.stx_uid;
  return 0;
}

}  // namespace

support::Result<MountPoint> MountPoint::open(const std::string& dir) {
  const std::string what = "mount point " + dir;
  const std::size_t slash = dir.rfind('/');
  MountPoint m;
  m.path_ = dir;
  m.name_ = slash == std::string::npos ? dir : dir.substr(slash + 1);
  if (m.name_.empty() || m.name_ == "." || m.name_ == "..") return support::Error{what + ": names no directory"};
  auto folder = keystore::open_dir(slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : dir.substr(0, slash),
                                   false, keystore::DirTrust::kShared);
  if (!folder) return support::Error{what + ": " + folder.error()};
  if (!folder->fd.ok()) return support::sys_error(what, ENOENT);
  m.folder_ = std::move(*folder);
  const int fd = m.folder_.fd.get();
  m.target_ = ::geteuid() == 0 ? proc_path(fd, m.name_) : dir;
  struct stat st {};
  int err = stat_errno(fd, m.name_, &st);
  if (err == ENOTCONN) {
    if (::umount2(proc_path(fd, m.name_).c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0 && errno == EPERM)
      fusermount_detach(dir);
    err = stat_errno(fd, m.name_, &st);
    if (err == ENOTCONN)
      return support::Error{what +
                            ": a dead FUSE mount is there (ENOTCONN: the daemon that served it was killed) "
                            "and it could not be detached; detach it with 'fusermount3 -u " +
                            dir + "' (as root: 'umount -l " + dir + "')"};
    if (err == 0) std::fprintf(stderr, "zolt-cardsim: detached the dead FUSE mount at %s\n", dir.c_str());
  }
  if (err != 0) return support::sys_error(what, err);
  if (S_ISLNK(st.st_mode)) return support::Error{what + ": a symbolic link"};
  if (!S_ISDIR(st.st_mode)) return support::Error{what + ": not a directory"};
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return support::Error{what + ": owned by user " + std::to_string(st.st_uid) + ", neither root nor this user"};
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return support::Error{what + ": writable by group or others"};
  return m;
}

}  // namespace zolt::cardsim

#include "zolt_cardsim/fuse/mount_point.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace zolt::cardsim {
namespace {

// The stat of `dir`: 0 or its errno.
int stat_errno(const std::string& dir, struct stat* st) { return ::stat(dir.c_str(), st) == 0 ? 0 : errno; }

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

}  // namespace

support::Status clear_dead_mount(const std::string& dir) {
  const std::string what = "mount point " + dir;
  struct stat st{};
  int err = stat_errno(dir, &st);
  if (err == ENOTCONN) {
    if (::umount2(dir.c_str(), MNT_DETACH) != 0 && errno == EPERM) fusermount_detach(dir);
    err = stat_errno(dir, &st);
    if (err == ENOTCONN)
      return support::Error{what + ": a dead FUSE mount is there (ENOTCONN: the daemon that served it was killed) "
                                   "and it could not be detached; detach it with 'fusermount3 -u " + dir +
                            "' (as root: 'umount -l " + dir + "')"};
    if (err == 0) std::fprintf(stderr, "zolt-cardsim: detached the dead FUSE mount at %s\n", dir.c_str());
  }
  if (err != 0) return support::sys_error(what, err);
  if (!S_ISDIR(st.st_mode)) return support::Error{what + ": not a directory"};
  return {};
}

}  // namespace zolt::cardsim

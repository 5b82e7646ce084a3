#include "zolt_cardsim/fuse/real_dev.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zolt::cardsim {
namespace {

// The daemon's FUSE session is of subtype cardsim (daemon.cc).
constexpr const char* kNodeFsType = "fuse.cardsim";
constexpr int kUnmount = MNT_DETACH | UMOUNT_NOFOLLOW;

// The types of the file systems mounted at `path`, in the order
// /proc/self/mountinfo lists them (the last one on top). Read from the
// kernel's table, not by looking at the path: a bind of a FUSE file whose
// daemon no longer serves would hold a stat up.
std::vector<std::string> mounted_at(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::vector<std::string> types;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    fields >> id >> parent >> devno >> root >> point;
    const std::size_t dash = line.find(" - ");
    if (point != path || dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    types.push_back(type);
  }
  return types;
}

// What a bind target is made as: an empty regular file, which no program
// takes for a card's node.
bool empty_root_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_uid == 0; }

// Our binds at `target` and their target file, once the daemon serves no more.
void take_out(const std::string& target) {
  for (int i = 0; i < 16; ++i) {
    auto types = mounted_at(target);
    if (types.empty() || types.back() != kNodeFsType || ::umount2(target.c_str(), kUnmount) != 0) break;
  }
  struct stat st {};
  if (mounted_at(target).empty() && ::lstat(target.c_str(), &st) == 0 && empty_root_file(st)) ::unlink(target.c_str());
}

// A dead emulator's bind at `target` is detached; a live one, or any other
// file system there, refused.
support::Status clear_dead_binds(const std::string& target) {
  for (auto types = mounted_at(target); !types.empty(); types = mounted_at(target)) {
    if (types.back() != kNodeFsType)
      return support::Error{target + ": a " + types.back() + " file system is mounted there"};
    // Forced: attributes the kernel kept from before would hide a daemon that is gone.
    struct statx sx {};
    if (::statx(AT_FDCWD, target.c_str(), AT_STATX_FORCE_SYNC, STATX_TYPE, &sx) == 0)
      return support::Error{target + ": another emulator serves it"};
    if (errno != ENOTCONN) return support::sys_error(target, errno);
    if (::umount2(target.c_str(), kUnmount) != 0) return support::sys_error("detaching the dead node " + target, errno);
    std::fprintf(stderr, "zolt-cardsim: detached the dead node a killed emulator left at %s\n", target.c_str());
  }
  return {};
}

void close_all_but(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (int k : keep) {
    if (k < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(k) > from) ::close_range(from, static_cast<unsigned>(k) - 1, 0);
    from = static_cast<unsigned>(k) + 1;
  }
  ::close_range(from, ~0U, 0);
}

struct KeeperPlan {
  std::vector<std::string> sources, targets;
  std::string mount;
  std::vector<int> keep;
  int quit = -1, ready_fd = -1;
  std::string ready;
};

// The keeper, in the forked child (of a process with threads: system calls only, and glibc's malloc).
[[noreturn]] void keeper(const KeeperPlan& p) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &ignore, nullptr);  // a terminal's Ctrl-C is the daemon's
  close_all_but(p.keep);  // the FUSE device among them: a daemon killed outright leaves a dead mount, not a hung one
  const pid_t daemon = ::getppid();
  std::size_t made = 0;
  std::string failed;
  for (; made < p.targets.size() && failed.empty(); ++made) {
    const char* target = p.targets[made].c_str();
    const int fd = ::open(target, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
      failed = support::sys_error(p.targets[made], errno).message + " (a node of that name exists?)";
      break;
    }
    ::close(fd);
    if (::mount(p.sources[made].c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
      failed = support::sys_error("binding " + p.targets[made], errno).message;
      ::unlink(target);
      break;
    }
  }
  if (failed.empty()) {
    (void)!::write(p.ready_fd, p.ready.data(), p.ready.size());
  } else {
    failed = "zolt-cardsim: " + failed + "\n";
    (void)!::write(STDERR_FILENO, failed.data(), failed.size());
    ::kill(daemon, SIGTERM);
  }
  char said = 0;
  ssize_t n;
  while ((n = ::read(p.quit, &said, 1)) < 0 && errno == EINTR) {
  }
  for (std::size_t i = 0; i < made; ++i) {
    ::umount2(p.targets[i].c_str(), kUnmount);
    ::unlink(p.targets[i].c_str());
  }
  if (n == 0) ::umount2(p.mount.c_str(), kUnmount);  // the daemon was killed outright: its mount is dead
  ::_exit(failed.empty() ? 0 : 1);
}

}  // namespace

support::Status RealDevNodes::prepare(const std::vector<std::string>& nodes) {
  if (::geteuid() != 0) return support::Error{"--real-dev needs root"};
  targets_.clear();
  for (const auto& n : nodes) {
    const std::string target = "/dev/" + n;
    if (auto done = clear_dead_binds(target); !done) return done;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      if (!empty_root_file(st)) return support::Error{target + ": a node of that name exists"};
      if (::unlink(target.c_str()) != 0) return support::sys_error("removing " + target, errno);
      std::fprintf(stderr, "zolt-cardsim: removed the empty file a killed emulator left at %s\n", target.c_str());
    } else if (errno != ENOENT) {
      return support::sys_error(target, errno);
    }
    targets_.push_back(target);
  }
  return {};
}

support::Status RealDevNodes::start(const std::string& mount, const std::vector<int>& keep_fds, int ready_fd,
                                    const std::string& ready) {
  int quit[2];
  if (::pipe2(quit, O_CLOEXEC) != 0) return support::sys_error("pipe", errno);
  KeeperPlan plan{.sources = {},
                  .targets = targets_,
                  .mount = mount,
                  .keep = keep_fds,
                  .quit = quit[0],
                  .ready_fd = ready_fd,
                  .ready = ready};
  for (const auto& t : targets_) plan.sources.push_back(mount + t.substr(4));  // "/dev/NAME": MOUNT/NAME
  plan.keep.insert(plan.keep.end(), {quit[0], ready_fd});
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(quit[0]);
    ::close(quit[1]);
    return support::sys_error("fork", err);
  }
  if (pid == 0) keeper(plan);
  ::close(quit[0]);
  quit_fd_ = quit[1];
  keeper_ = pid;
  return {};
}

bool RealDevNodes::end() {
  if (keeper_ > 0) {
    (void)!::write(quit_fd_, "q", 1);  // the daemon ends in order: its own unmount follows
    ::close(quit_fd_);
    quit_fd_ = -1;
    int ws = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i) {  // 2 s, then it is stuck on a lookup no one answers
      done = ::waitpid(keeper_, &ws, WNOHANG);
      if (done == 0) ::usleep(10000);
    }
    if (done == 0) {
      ::kill(keeper_, SIGKILL);
      ::waitpid(keeper_, &ws, 0);
    }
    placed_ = !(WIFEXITED(ws) && WEXITSTATUS(ws) != 0);
    keeper_ = -1;
  }
  for (const auto& t : targets_) take_out(t);  // what a keeper killed halfway left
  targets_.clear();
  return placed_;
}

}  // namespace zolt::cardsim

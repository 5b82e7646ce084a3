#include "zolt_cardsim/runner/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zolt_cardops/unique_fd.h"
#include "zolt_cardsim/fuse/daemon.h"
#include "zolt_cardsim/keystore/state_dir.h"
#include "zolt_cardsim/runner/devns.h"
#include "zolt_cardsim/runner/runner_procs.h"

namespace zolt::cardsim {
using zolt::cardops::UniqueFd;
namespace {

constexpr int kSetupFailed = 125;
constexpr int kExecFailed = 127;

// Prints "zolt-cardsim: WHAT: <errno's text>" and gives `status`; call right
// after the failed call.
int failed(const char* what, int status) {
  const int err = errno;
  std::fprintf(stderr, "zolt-cardsim: %s\n", support::sys_error(what, err).message.c_str());
  return status;
}

// The runner's folder: the mount point and the control socket. The daemon
// removes it too when it ends, so that a runner killed outright leaves
// nothing behind (the daemon is told by its parent-death signal). It is made
// in a folder checked from the root down, and every later step goes through
// descriptors of the two folders: no folder renamed or link planted by
// another user moves a mount, an unmount or a removal elsewhere.
class TempDir {
  static constexpr const char* kControl = "/control";

 public:
  // In $TMPDIR when it passes the checks of a shared folder (each level
  // root's or this user's, not writable by group or others unless sticky)
  // and the control socket's path fits in a Unix socket's address there;
  // else in /tmp.
  Status make() {
    auto base = checked_base();
    if (!base) return Error{base.error()};
    base_ = std::move(*base);
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = "zolt-cardsim." + random_suffix();
      if (::mkdirat(base_.fd.get(), name_.c_str(), 0700) == 0) break;
      const int err = errno;
      if (err != EEXIST) return support::sys_error("making a folder in " + base_.path, err);
      name_.clear();
    }
    if (name_.empty()) return Error{"making a folder in " + base_.path + ": every name tried is taken"};
    dir_.reset(::openat(base_.fd.get(), name_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_.ok()) return support::sys_error(path(), errno);
    if (::mkdirat(dir_.get(), "mnt", 0700) != 0) return support::sys_error(mount(), errno);
    return {};
  }
  ~TempDir() { remove(); }
  TempDir() = default;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string mount() const { return path() + "/mnt"; }
  std::string control() const { return path() + kControl; }
  void remove() {
    if (!dir_.ok()) return;
    // Only does something when the daemon could not unmount.
    ::umount2(("/proc/self/fd/" + std::to_string(dir_.get()) + "/mnt").c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
    ::unlinkat(dir_.get(), "mnt", AT_REMOVEDIR);
    ::unlinkat(dir_.get(), kControl + 1, 0);
    struct stat made {
    }, there{};  // the other process of the two may have removed it, and a new one taken its name
    if (::fstat(dir_.get(), &made) == 0 && ::fstatat(base_.fd.get(), name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == there.st_dev && made.st_ino == there.st_ino)
      ::unlinkat(base_.fd.get(), name_.c_str(), AT_REMOVEDIR);
    dir_.reset();
  }

 private:
  std::string path() const { return base_.path + "/" + name_; }

  static support::Result<keystore::Dir> checked_base() {
    constexpr std::size_t kName = sizeof "/zolt-cardsim.XXXXXX" - 1;
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) {
      std::string base = tmpdir;
      while (base.size() > 1 && base.back() == '/') base.pop_back();
      auto dir = keystore::open_dir(base, false, keystore::DirTrust::kShared);
      if (dir && dir->fd.ok() && base.size() + kName + std::strlen(kControl) < sizeof(sockaddr_un::sun_path))
        return dir;
      if (!dir) std::fprintf(stderr, "zolt-cardsim: TMPDIR %s: %s; using /tmp\n", base.c_str(), dir.error().c_str());
    }
    auto dir = keystore::open_dir("/tmp", false, keystore::DirTrust::kShared);
    if (dir && !dir->fd.ok()) return support::sys_error("/tmp", ENOENT);
    return dir;
  }
  static std::string random_suffix() {
    constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
      for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
    std::string out;
    for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
    return out;
  }

  keystore::Dir base_;
  std::string name_;
  UniqueFd dir_;
};

// Starts the daemon in a process group of its own (a terminal's Ctrl-C is for
// the program; the runner stops the daemon after it).
support::Result<pid_t> start_daemon(const DaemonOptions& options, TempDir& tmp) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int err = errno;
    return support::sys_error("pipe", err);
  }
  UniqueFd ready(fds[0]), tell(fds[1]);
  const pid_t runner = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    return support::sys_error("fork", err);
  }
  if (pid == 0) {
    ready.reset();
    ::setpgid(0, 0);
    // A runner killed outright (a test harness's time-out) still gets its
    // mount taken down: the daemon is told with the SIGTERM it unmounts on.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != runner) ::_exit(1);
    unblock_runner_signals();
    const int rc = serve(options, tell.get());
    tmp.remove();
    ::_exit(rc);
  }
  tell.reset();
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(ready.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) said.append(buf, static_cast<std::size_t>(n));
  if (said == "ready\n") return pid;
  ::waitpid(pid, nullptr, 0);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return Error{said.empty() ? "the emulator did not start" : said};
}

[[noreturn]] void exec_program(const RunOptions& o) {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::signal(s, SIG_DFL);
  unblock_runner_signals();
  std::vector<char*> argv;
  for (const auto& a : o.program) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(failed(argv[0], kExecFailed));
}

// The runner's child: the program's parent and a subreaper, so that whatever
// the program starts stays below it (orphans come back to it). It takes the
// runner's death signal: a runner killed outright (a harness's time-out) takes
// the program and all it started with it.
[[noreturn]] void keeper(const RunOptions& o, const TempDir& tmp, pid_t runner, pid_t daemon) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != runner) ::_exit(kSetupFailed);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<devns::Node> nodes;
  for (const auto& n : o.daemon.nodes) nodes.push_back({n, tmp.mount() + "/" + n});
  // Inside the user namespace that the private /dev needs for a user other than
  // root, the owners of the directories above the card's state (root's among
  // them) can no longer be told apart: check them here, with their real owners,
  // for the stand-in control library that the program may load.
  if (auto noted = keystore::note_checked_dirs(); !noted)
    std::fprintf(stderr, "zolt-cardsim: the card's state directory: %s\n", noted.error().c_str());
  std::string error;
  if (devns::enter_private_dev(nodes, {}, &error) != 0) {
    std::fprintf(stderr, "zolt-cardsim: private /dev: %s\n", error.c_str());
    ::_exit(kSetupFailed);
  }
  // The program shares the FUSE threads' CPUs: its requests are then served without a wake-up across CPUs.
  if (auto pinned = pin_this_thread(o.daemon.settings.placement.fuse, "the program"); !pinned) {
    std::fprintf(stderr, "zolt-cardsim: %s\n", pinned.error().c_str());
    ::_exit(kSetupFailed);
  }
  ::setenv("ZOLT_CARDSIM_CONTROL", tmp.control().c_str(), 1);
  ::setenv("ZOLT_CARDSIM_PID", std::to_string(daemon).c_str(), 1);
  const pid_t self = ::getpid();
  const pid_t program = ::fork();
  if (program < 0) ::_exit(failed("fork", kExecFailed));
  if (program == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // and dies with the keeper
    if (::getppid() != self) ::_exit(kExecFailed);
    exec_program(o);
  }
  const Waited waited = wait_forwarding(program, -1, Relay::kBetween, runner);
  kill_leftovers(-1);
  ::_exit(waited.status);
}

int run_without_emulator(const RunOptions& o, const std::string& why) {
  std::fprintf(stderr, "zolt-cardsim: no emulator (%s); running the program without it\n", why.c_str());
  ::setenv("ZOLT_CARDSIM_UNAVAILABLE", why.c_str(), 1);
  const pid_t pid = ::fork();
  if (pid < 0) return failed("fork", kExecFailed);
  if (pid == 0) exec_program(o);
  return wait_forwarding(pid, -1, Relay::kRunner).status;
}

int run_with_emulator(const RunOptions& o, const TempDir& tmp, pid_t daemon) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t runner = ::getpid();
  const pid_t program = ::fork();
  if (program < 0) {
    const int status = failed("fork", kSetupFailed);
    stop_daemon(daemon);
    return status;
  }
  if (program == 0) keeper(o, tmp, runner, daemon);
  Waited waited = wait_forwarding(program, daemon, Relay::kRunner);
  waited.daemon_ended = waited.daemon_ended || ::waitpid(daemon, nullptr, WNOHANG) == daemon;
  kill_leftovers(waited.daemon_ended ? -1 : daemon);
  if (waited.daemon_ended) {
    std::fprintf(stderr, "zolt-cardsim: the emulator ended before the program (whose status is %d)\n", waited.status);
    return kSetupFailed;
  }
  stop_daemon(daemon);
  return waited.status;
}

}  // namespace

int run(RunOptions o) {
  block_runner_signals();
  TempDir tmp;
  if (auto made = tmp.make(); !made)
    return std::fprintf(stderr, "zolt-cardsim: %s\n", made.error().c_str()), kSetupFailed;
  o.daemon.mount = tmp.mount();
  o.daemon.control = tmp.control();
  place_threads(&o.daemon);
  std::string why;
  support::Result<pid_t> daemon =
      devns::available(&why) ? start_daemon(o.daemon, tmp) : Error{"no private mount namespace: " + why};
  if (daemon) return run_with_emulator(o, tmp, *daemon);
  if (o.skip_unavailable) return run_without_emulator(o, daemon.error());
  std::fprintf(stderr, "zolt-cardsim: %s\n", daemon.error().c_str());
  return kSetupFailed;
}

}  // namespace zolt::cardsim

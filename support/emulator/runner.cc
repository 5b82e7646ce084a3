#include "runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "daemon.h"
#include "devns.h"
#include "zolt/support/unique_fd.h"

namespace zolt::cardsim {
using zolt::support::UniqueFd;
namespace {

constexpr int kSetupFailed = 125;
constexpr int kExecFailed = 127;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD};

sigset_t runner_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

// A child starts with the signals the runner waits for unblocked again.
void unblock_in_child() {
  sigset_t set = runner_signals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int status_of(int wstatus) {
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return WEXITSTATUS(wstatus);
}

struct TempDir {
  std::string dir, mount, control;
  bool make(std::string* error) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zolt-cardsim.XXXXXX";
    if (!::mkdtemp(tmpl.data())) return *error = "mkdtemp: " + std::string(std::strerror(errno)), false;
    dir = tmpl;
    mount = dir + "/mnt";
    control = dir + "/control";
    if (::mkdir(mount.c_str(), 0700) != 0) return *error = mount + ": " + std::strerror(errno), false;
    return true;
  }
  ~TempDir() {
    if (dir.empty()) return;
    ::umount2(mount.c_str(), MNT_DETACH);  // only does something when the daemon could not unmount
    ::rmdir(mount.c_str());
    ::unlink(control.c_str());
    ::rmdir(dir.c_str());
  }
};

// Starts the daemon in a process group of its own (a terminal's Ctrl-C is for
// the program; the runner stops the daemon after it). Returns its pid, or -1.
pid_t start_daemon(const DaemonOptions& options, std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return *error = std::strerror(errno), -1;
  const pid_t runner = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::setpgid(0, 0);
    // A runner killed outright (a test harness's time-out) still gets its
    // mount taken down: the daemon is told with the SIGTERM it unmounts on.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != runner) ::_exit(1);
    unblock_in_child();
    ::_exit(serve(options, fds[1]));
  }
  ::close(fds[1]);
  UniqueFd ready(fds[0]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(ready.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) said.append(buf, static_cast<std::size_t>(n));
  if (pid > 0 && said == "ready\n") return pid;
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  *error = said.empty() ? "the emulator did not start" : said;
  return -1;
}

[[noreturn]] void exec_program(const RunOptions& o, const std::string& mount, const std::string& control,
                               bool private_dev) {
  unblock_in_child();
  for (int s : kSignals) ::signal(s, SIG_DFL);
  if (private_dev) {
    std::vector<devns::Node> nodes;
    for (const auto& n : o.daemon.nodes) nodes.push_back({n, mount + "/" + n});
    std::string error;
    if (devns::enter_private_dev(nodes, {}, &error) != 0) {
      std::fprintf(stderr, "zolt-cardsim: private /dev: %s\n", error.c_str());
      ::_exit(kSetupFailed);
    }
    ::setenv("ZOLT_CARDSIM_CONTROL", control.c_str(), 1);
  }
  std::vector<char*> argv;
  for (const auto& a : o.program) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  std::fprintf(stderr, "zolt-cardsim: %s: %s\n", argv[0], std::strerror(errno));
  ::_exit(kExecFailed);
}

// Processes whose parent is the runner: the program's orphans come here
// (the runner is a subreaper).
std::vector<pid_t> children_of_self(pid_t except) {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == except) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

// Kills and reaps whatever the program left behind, until nothing is left.
void kill_leftovers(pid_t daemon) {
  for (int round = 0; round < 1000; ++round) {
    auto left = children_of_self(daemon);
    if (left.empty()) return;
    for (pid_t p : left) ::kill(p, SIGKILL);
    for (pid_t p : left) ::waitpid(p, nullptr, 0);
  }
}

// Waits for the program, passing the stop signals on (a second one kills it).
int wait_program(pid_t program, pid_t daemon) {
  sigset_t set = runner_signals();
  int forwarded = 0;
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&set, &info) < 0) continue;
    if (info.si_signo != SIGCHLD) {
      ::kill(program, ++forwarded > 1 ? SIGKILL : info.si_signo);
      continue;
    }
    for (;;) {
      int wstatus = 0;
      pid_t pid = ::waitpid(-1, &wstatus, WNOHANG);
      if (pid <= 0) break;
      if (pid == program) return status_of(wstatus);
      if (pid == daemon) std::fprintf(stderr, "zolt-cardsim: the emulator ended before the program\n");
    }
  }
}

void stop_daemon(pid_t daemon) {
  ::kill(daemon, SIGTERM);
  for (int i = 0; i < 500; ++i) {  // 5 s, then it is killed
    if (::waitpid(daemon, nullptr, WNOHANG) != 0) return;
    ::usleep(10000);
  }
  ::kill(daemon, SIGKILL);
  ::waitpid(daemon, nullptr, 0);
}

int run_without_emulator(const RunOptions& o, const std::string& why) {
  std::fprintf(stderr, "zolt-cardsim: no emulator (%s); running the program without it\n", why.c_str());
  ::setenv("ZOLT_CARDSIM_UNAVAILABLE", why.c_str(), 1);
  pid_t pid = ::fork();
  if (pid == 0) exec_program(o, "", "", false);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return status_of(wstatus);
}

}  // namespace

int run(RunOptions o) {
  sigset_t set = runner_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  std::string error;
  TempDir tmp;
  if (!tmp.make(&error)) return std::fprintf(stderr, "zolt-cardsim: %s\n", error.c_str()), kSetupFailed;
  o.daemon.mount = tmp.mount;
  o.daemon.control = tmp.control;
  std::string why;
  if (!devns::available(&why)) {
    error = "no private mount namespace: " + why;
  } else if (pid_t daemon = start_daemon(o.daemon, &error); daemon > 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t program = ::fork();
    if (program == 0) exec_program(o, tmp.mount, tmp.control, true);
    int status = program > 0 ? wait_program(program, daemon) : kSetupFailed;
    kill_leftovers(daemon);
    stop_daemon(daemon);
    return status;
  }
  if (o.skip_unavailable) return run_without_emulator(o, error);
  std::fprintf(stderr, "zolt-cardsim: %s\n", error.c_str());
  return kSetupFailed;
}

}  // namespace zolt::cardsim

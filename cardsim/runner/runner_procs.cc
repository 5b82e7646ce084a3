#include "zolt_cardsim/runner/runner_procs.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "zolt_cardops/signals_blocked.h"

namespace zolt::cardsim {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD};

sigset_t runner_signals() { return cardops::signal_set(kSignals); }

int status_of(int wstatus) {
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return WEXITSTATUS(wstatus);
}

// Processes whose parent is this one.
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

}  // namespace

void block_runner_signals() { cardops::block_signals(runner_signals()); }

void unblock_runner_signals() { cardops::unblock_signals(runner_signals()); }

Waited wait_forwarding(pid_t child, pid_t daemon, Relay relay, pid_t parent) {
  sigset_t set = runner_signals();
  int forwarded = 0;
  Waited waited;
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&set, &info) < 0) continue;
    if (parent > 0 && ::getppid() != parent) return waited.parent_gone = true, waited;
    if (info.si_signo != SIGCHLD) {
      if (relay == Relay::kRunner)
        ::kill(child, ++forwarded > 1 ? SIGKILL : info.si_signo);
      else if (info.si_code == SI_USER || info.si_code == SI_QUEUE)
        ::kill(child, info.si_signo);
      continue;
    }
    for (;;) {
      int wstatus = 0;
      pid_t pid = ::waitpid(-1, &wstatus, WNOHANG);
      if (pid <= 0) break;
      if (pid == child) return waited.status = status_of(wstatus), waited;
      if (pid == daemon) waited.daemon_ended = true;
    }
  }
}

void kill_leftovers(pid_t except) {
  for (int round = 0; round < 1000; ++round) {
    auto left = children_of_self(except);
    if (left.empty()) return;
    for (pid_t p : left) ::kill(p, SIGKILL);
    for (pid_t p : left) ::waitpid(p, nullptr, 0);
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

}  // namespace zolt::cardsim

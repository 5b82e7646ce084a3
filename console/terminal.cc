#include "terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

#include "zolt_cardops/signals_blocked.h"

namespace zolt::console {
namespace {

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Shared with the signal handler, which may only read them: written while the
// signals above are blocked.
int g_ttyFd = -1;
termios g_savedTty{};
struct sigaction g_oldActions[std::size(kRestoringSignals)];

int OpenTty() { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

sigset_t RestoringSet() { return cardops::signal_set(kRestoringSignals); }

// Puts the terminal back, then lets the signal do what it would have done:
// the caller's handler, or the default action (usually the end of the process).
void RestoreAndRedeliver(int sig) {
  const int saved_errno = errno;
  if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSANOW, &g_savedTty);
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i)
    if (kRestoringSignals[i] == sig) sigaction(sig, &g_oldActions[i], nullptr);
  raise(sig);  // blocked in here; arrives as the handler returns
  errno = saved_errno;
}

// As "stty raw -echo", except that the interrupt and quit keys still send their signals.
termios RawNoEcho(termios t) {
  t.c_iflag &= ~tcflag_t{IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                         IXANY | IMAXBEL};
  t.c_oflag &= ~tcflag_t{OPOST};
  t.c_lflag &= ~tcflag_t{ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN};
  t.c_lflag |= ISIG;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

}  // namespace

bool HaveTerminal() {
  int fd = OpenTty();
  if (fd < 0) return false;
  close(fd);
  return true;
}

EchoOff::EchoOff() {
  std::fflush(stdout);
  const cardops::SignalsBlocked held(RestoringSet());  // the handler never sees half-written state
  int fd = OpenTty();
  if (fd < 0) return;  // checked at start; a terminal gone since leaves nothing to switch
  if (tcgetattr(fd, &g_savedTty) != 0) {
    close(fd);
    return;
  }
  g_ttyFd = fd;
  struct sigaction restore {};
  restore.sa_handler = RestoreAndRedeliver;
  restore.sa_mask = RestoringSet();
  restore.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    sigaction(kRestoringSignals[i], nullptr, &g_oldActions[i]);
    if (g_oldActions[i].sa_handler != SIG_IGN) sigaction(kRestoringSignals[i], &restore, nullptr);
  }
  termios raw = RawNoEcho(g_savedTty);
  tcsetattr(fd, TCSADRAIN, &raw);
}

EchoOff::~EchoOff() {
  std::fflush(stdout);
  const cardops::SignalsBlocked held(RestoringSet());  // the handler never sees half-written state
  if (g_ttyFd < 0) return;
  tcsetattr(g_ttyFd, TCSADRAIN, &g_savedTty);
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i)
    sigaction(kRestoringSignals[i], &g_oldActions[i], nullptr);
  close(g_ttyFd);
  g_ttyFd = -1;
}

}  // namespace zolt::console

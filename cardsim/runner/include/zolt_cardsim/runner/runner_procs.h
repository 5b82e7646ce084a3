// The runner's processes: the stop signals it waits for, waiting for a child
// while passing them on, and the end of what the program left behind.
#pragma once

#include <sys/types.h>

namespace zolt::cardsim {

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGCHLD: blocked in the runner, which
// takes them with sigwaitinfo; its children unblock them again.
void block_runner_signals();
void unblock_runner_signals();
struct Waited {
  int status = 0;             // the child's: its exit status, or 128 + N for signal N
  bool daemon_ended = false;  // `daemon` ended first
  bool parent_gone = false;   // `parent` ended: the child was not waited for
};
// How a waiting process passes the stop signals on to its child.
enum class Relay {
  kRunner,   // every one; a second one kills the child
  kBetween,  // a process between the runner and the program: only those sent by a
             // process (a terminal's reach the program itself), and never kills
};
// Waits for `child`, passing the stop signals on and reaping every other
// child; notes when `daemon` (or -1) ended first. With a `parent` (else -1),
// gives up at the first signal after it has ended (its death signal).
Waited wait_forwarding(pid_t child, pid_t daemon, Relay relay, pid_t parent = -1);

// Kills and reaps every child but `except` (the program's orphans come to
// the runner, a subreaper), until none is left.
void kill_leftovers(pid_t except);

// SIGTERM, and SIGKILL when it has not ended 5 s later.
void stop_daemon(pid_t daemon);

}  // namespace zolt::cardsim

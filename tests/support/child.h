// Runs test code in a forked child process.
//
// The library keeps per-process state (discovery, log settings keyed by the
// process id), so a case that needs a fresh library state, or its own
// environment, runs in a child. The child's gtest assertions are not seen by
// the parent: the body reports through its exit status and the parent checks it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace zolt::test {

// Exit status of `body()` run in a child (0 means pass); 128+N when the child died of signal N.
inline int run_in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int rc = 1;
    try {
      rc = body();
    } catch (...) {
      rc = 99;
    }
    std::fflush(nullptr);
    ::_exit(rc);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// For bodies: fails the child with a message naming the line.
#define ZOLT_CHILD_EXPECT(cond)                                             \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #cond); \
      return __LINE__;                                                      \
    }                                                                       \
  } while (0)

}  // namespace zolt::test

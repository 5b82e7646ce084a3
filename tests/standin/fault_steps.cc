/*
 * Stands in front of the C library's file calls and makes one chosen step fail or kill the
 * process. Each wrapper asks step() first and, apart from the syncs, goes on to the real function
 * found by next(). arm() sets the mode and the step number and restarts the count, which steps()
 * reads back. Counting goes on in every mode, so an undisturbed run tells how many steps there are
 * to choose from.
 */
#include "fault_steps.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>

namespace zolt::test::fault {
namespace {

std::atomic<Mode> g_mode{Mode::kOff};
std::atomic<long> g_at{0}, g_seen{0};

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// True when the step may run; false with errno set when it fails.
bool step(int err) {
  // Each call gets its own number, starting at 1, so one step at most is hit. With `at` 3, steps 1
  // and 2 run, 3 fails and 4 runs again, which lets the caller's cleanup work. An `at` of 0
  // matches none.
  const long n = ++g_seen;
  if (n != g_at.load()) return true;
  switch (g_mode.load()) {
    case Mode::kKill:
      ::kill(::getpid(), SIGKILL);
      // Keeps this thread from carrying out the step before the signal takes effect.
      for (;;) ::pause();
    case Mode::kFail: errno = err; return false;
    case Mode::kOff: break;
  }
  return true;
}

// Pipes, sockets and terminals give false, so output to them does not shift the step numbers.
bool regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Three separate stores: call it while no other thread is taking steps, or the count may be off.
void arm(Mode mode, long at) {
  g_seen = 0;
  g_at = at;
  g_mode = mode;
}

long steps() { return g_seen.load(); }

}  // namespace zolt::test::fault

using zolt::test::fault::next;
using zolt::test::fault::regular;
using zolt::test::fault::step;

extern "C" {

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
    if (!step(ENOSPC)) return -1;
  }
  // Looked up once, on the first call that gets this far.
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
    if (!step(ENOSPC)) return -1;
  }
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

// A failing write stores nothing at all; partial writes are not imitated.
ssize_t write(int fd, const void* buf, size_t n) {
  if (regular(fd) && !step(ENOSPC)) return -1;
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buf, n);
}

// Counted and failed, but not carried out: a killed process loses nothing the
// page cache holds, and thousands of real syncs would only make the test slow.
int fsync(int) { return step(EIO) ? 0 : -1; }
int fdatasync(int) { return step(EIO) ? 0 : -1; }

// The step comes before the real call, so on failure or kill both names are still as they were.
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (!step(ENOSPC)) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(from_dir, from, to_dir, to);
}

int rename(const char* from, const char* to) {
  if (!step(ENOSPC)) return -1;
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (!step(EIO)) return -1;
  static auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return real(dirfd, path, flags);
}

int unlink(const char* path) {
  if (!step(EIO)) return -1;
  static auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (!step(ENOSPC)) return -1;
  static auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(dirfd, path, mode);
}

// Counted for any descriptor, unlike write; on failure the length stays unchanged.
int ftruncate(int fd, off_t len) {
  if (!step(ENOSPC)) return -1;
  static auto real = next<int (*)(int, off_t)>("ftruncate");
  return real(fd, len);
}

}  // extern "C"

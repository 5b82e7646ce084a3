#include "poll_wait.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zolt {
namespace {

// Waits up to this long are spun whole: sleeping cannot be shorter than the slack.
constexpr std::int64_t kSpinOnlyNs = 40'000;
// Spun on top of the expected oversleep, to absorb its jitter.
constexpr std::int64_t kSpinMarginNs = 5'000;

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// How much a nanosleep of this thread oversleeps: its timer slack plus the
// machine's wake-up latency, which on a loaded or virtual machine can be
// several times the slack. Starts at the slack (one system call in a thread's
// first long wait) and follows what the sleeps show.
class Oversleep {
 public:
  std::int64_t expected() {
    if (estimate_ < 0) {
      const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      estimate_ = slack > 0 ? slack : 50'000;
    }
    return estimate_;
  }
  void observed(std::int64_t ns) { estimate_ += (std::max<std::int64_t>(ns, 0) - estimate_) / 4; }

 private:
  std::int64_t estimate_ = -1;
};

thread_local Oversleep oversleep;

}  // namespace

void poll_wait(std::uint32_t ns) {
  const std::int64_t deadline = monotonic_ns() + ns;
  if (ns > kSpinOnlyNs) {
    // At least half the interval is slept, so the wait never turns into a spin
    // and every wait keeps the estimate current.
    const std::int64_t sleep_ns = std::max<std::int64_t>(ns - oversleep.expected() - kSpinMarginNs, ns / 2);
    {
      const std::int64_t before = monotonic_ns();
      timespec ts{0, static_cast<long>(sleep_ns)};
      ::nanosleep(&ts, nullptr);
      oversleep.observed(monotonic_ns() - before - sleep_ns);
    }
  }
  while (monotonic_ns() < deadline) cpu_relax();
}

}  // namespace zolt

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
// A longer wait sleeps at least this share of itself, so it never turns into
// a spin and every wait keeps the estimate current.
constexpr std::int64_t kMinSleepDivisor = 8;
// Waking this much after the deadline is accepted, to spin less.
constexpr std::int64_t kLateAllowedNs = 4'000;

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
// machine's wake-up latency, which on a loaded or virtual machine is often
// several times the slack and varies from one sleep to the next. Starts at
// the slack (one system call in a thread's first long wait) and follows the
// sleeps, rising quickly and falling slowly: it settles above the typical
// oversleep, so most waits wake before their deadline and spin a little,
// rather than wake after it.
class Oversleep {
 public:
  std::int64_t expected() {
    if (estimate_ < 0) {
      const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      estimate_ = slack > 0 ? slack : 50'000;
    }
    return estimate_;
  }
  // An oversleep longer than the wait itself (the thread was preempted) is
  // taken as the wait's length, so that one such outlier cannot turn the
  // following waits into spins.
  void observed(std::int64_t ns, std::int64_t wait_ns) {
    ns = std::clamp<std::int64_t>(ns, 0, wait_ns);
    estimate_ += ns > estimate_ ? (ns - estimate_) / 4 : -((estimate_ - ns) / 16);
  }

 private:
  std::int64_t estimate_ = -1;
};

thread_local Oversleep oversleep;

}  // namespace

void poll_wait(std::uint32_t ns) {
  const std::int64_t deadline = monotonic_ns() + ns;
  if (ns > kSpinOnlyNs) {
    const std::int64_t sleep_ns =
        std::max<std::int64_t>(ns - oversleep.expected() + kLateAllowedNs, ns / kMinSleepDivisor);
    const std::int64_t before = monotonic_ns();
    timespec ts{static_cast<time_t>(sleep_ns / 1'000'000'000), static_cast<long>(sleep_ns % 1'000'000'000)};
    ::nanosleep(&ts, nullptr);
    oversleep.observed(monotonic_ns() - before - sleep_ns, ns);
  }
  while (monotonic_ns() < deadline) cpu_relax();
}

}  // namespace zolt

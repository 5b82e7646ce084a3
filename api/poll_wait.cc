#include "poll_wait.h"

#include <sys/prctl.h>
#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zolt {
namespace {

// Waits up to this long are spun whole: sleeping cannot be shorter than the slack.
constexpr std::int64_t kSpinOnlyNs = 40'000;
// Wake-up latency budgeted on top of the slack before the spin takes over.
constexpr std::int64_t kWakeMarginNs = 10'000;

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

// Read once per thread: one system call in a thread's first long wait.
std::int64_t timer_slack_ns() {
  thread_local const std::int64_t slack = [] {
    const int s = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    return s > 0 ? std::int64_t{s} : 50'000;
  }();
  return slack;
}

}  // namespace

void poll_wait(std::uint32_t ns) {
  const std::int64_t deadline = monotonic_ns() + ns;
  if (ns > kSpinOnlyNs) {
    const std::int64_t sleep_ns = std::int64_t{ns} - timer_slack_ns() - kWakeMarginNs;
    if (sleep_ns > 0) {
      timespec ts{0, static_cast<long>(sleep_ns)};
      ::nanosleep(&ts, nullptr);
    }
  }
  while (monotonic_ns() < deadline) cpu_relax();
}

}  // namespace zolt

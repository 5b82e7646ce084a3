// The poll wait's contract: it never returns before its interval, whether it
// spins or sleeps, and it leaves the caller's timer slack as it found it.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <time.h>

#include <cstdint>
#include <thread>

#include "api/poll_wait.h"

namespace {

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

TEST(PollWait, NeverReturnsBeforeTheInterval) {
  // Spun waits, the edge where sleeping starts, and the table's slept intervals.
  for (std::uint32_t ns : {0u, 1u, 8'000u, 40'000u, 40'001u, 100'000u, 300'000u}) {
    for (int i = 0; i < 20; ++i) {
      const std::int64_t start = monotonic_ns();
      zolt::poll_wait(ns);
      ASSERT_GE(monotonic_ns() - start, ns) << "wait " << i << " of " << ns << " ns";
    }
  }
}

TEST(PollWait, LeavesTheTimerSlackAlone) {
  std::thread([] {
    ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, 123'456UL, 0, 0, 0), 0);
    zolt::poll_wait(100'000);
    zolt::poll_wait(8'000);
    EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 123'456);
  }).join();
}

}  // namespace

// How closely the exchange's poll wait keeps its interval, against a plain
// nanosleep, and how much of the wait it spends on the CPU.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

#include "poll_wait.h"

namespace {

std::int64_t now_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

template <typename Wait>
void measure(benchmark::State& state, Wait wait) {
  const auto ns = static_cast<std::uint32_t>(state.range(0));
  std::int64_t wall = 0, cpu = 0;
  for (auto _ : state) {
    const std::int64_t w0 = now_ns(CLOCK_MONOTONIC), c0 = now_ns(CLOCK_THREAD_CPUTIME_ID);
    wait(ns);
    cpu += now_ns(CLOCK_THREAD_CPUTIME_ID) - c0;
    wall += now_ns(CLOCK_MONOTONIC) - w0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["asked_us"] = ns / 1000.0;
  state.counters["slept_us"] = wall / n / 1000.0;
  state.counters["overshoot_us"] = (wall / n - ns) / 1000.0;
  state.counters["cpu_share"] = static_cast<double>(cpu) / static_cast<double>(wall);
}

void BM_Nanosleep(benchmark::State& state) {
  measure(state, [](std::uint32_t ns) {
    timespec ts{0, static_cast<long>(ns)};
    nanosleep(&ts, nullptr);
  });
}

void BM_PollWait(benchmark::State& state) { measure(state, zolt::poll_wait); }

// The command table's six poll intervals.
#define INTERVALS Arg(8000)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)->Arg(500000)
BENCHMARK(BM_Nanosleep)->INTERVALS;
BENCHMARK(BM_PollWait)->INTERVALS;

}  // namespace

BENCHMARK_MAIN();

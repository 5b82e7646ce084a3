// How closely the exchange's poll wait keeps its interval, against a plain
// nanosleep, and how much of the wait it spends on the CPU; both measured in
// the same run, interval by interval, in interleaved blocks.
//   bench_poll_wait [BLOCKS [WAITS_PER_BLOCK]]
// Lateness: how long after its interval a wait returned (microseconds), over
// every wait. CPU share: the thread's CPU time over the wall time, one figure
// per block. Target: at 100 us, median lateness <= 10 us with CPU share < 0.25.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/poll_wait.h"
#include "figures.h"

namespace {

using zolt::bench::Spread;

std::int64_t now_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void plain_nanosleep(std::uint32_t ns) {
  timespec ts{0, static_cast<long>(ns)};
  nanosleep(&ts, nullptr);
}

struct Figures {
  std::vector<double> late_us, cpu_share;
};

void block(void (*wait)(std::uint32_t), std::uint32_t ns, int waits, Figures* f) {
  const std::int64_t c0 = now_ns(CLOCK_THREAD_CPUTIME_ID), w0 = now_ns(CLOCK_MONOTONIC);
  for (int i = 0; i < waits; ++i) {
    const std::int64_t start = now_ns(CLOCK_MONOTONIC);
    wait(ns);
    f->late_us.push_back(static_cast<double>(now_ns(CLOCK_MONOTONIC) - start - ns) / 1000.0);
  }
  const std::int64_t cpu = now_ns(CLOCK_THREAD_CPUTIME_ID) - c0, wall = now_ns(CLOCK_MONOTONIC) - w0;
  f->cpu_share.push_back(static_cast<double>(cpu) / static_cast<double>(wall));
}

}  // namespace

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 20;
  const int per_block = argc > 2 ? std::atoi(argv[2]) : 100;
  std::printf("%d blocks of %d waits per interval; lateness in us and CPU share: median [quartiles] (extremes)\n",
              blocks, per_block);
  bool early = false, target_met = true;
  for (std::uint32_t us : {8u, 10u, 30u, 100u, 300u, 500u, 1000u}) {
    Figures poll, sleep;
    zolt::poll_wait(us * 1000);  // the thread's first long wait reads its timer slack
    for (int b = 0; b < blocks; ++b) {
      block(zolt::poll_wait, us * 1000, per_block, &poll);
      block(plain_nanosleep, us * 1000, per_block / 4 + 1, &sleep);
    }
    const Spread late = Spread::of(poll.late_us), cpu = Spread::of(poll.cpu_share);
    early = early || late.min < 0;
    std::printf("%5u us  poll_wait late %s  cpu %s\n", us, late.text().c_str(), cpu.text(2, true).c_str());
    std::printf("          nanosleep late %s  cpu %s\n", Spread::of(sleep.late_us).text().c_str(),
                Spread::of(sleep.cpu_share).text(2, true).c_str());
    if (us == 100) target_met = late.median <= 10 && cpu.median < 0.25;
  }
  std::printf("at 100 us: median lateness <= 10 us with CPU share < 0.25: %s\n", target_met ? "met" : "NOT MET");
  std::printf("a wait returned before its interval: %s\n", early ? "YES (a fault)" : "never");
  return early ? 1 : 0;
}

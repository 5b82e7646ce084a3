// Latency of zolt_pcie_cmd_run against the bare device round trip, and
// throughput with several threads on their own handles. Run under the
// emulator: bench/exchange/run.sh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "frame.h"
#include "zolt_pcie_api.h"

namespace {

constexpr std::uint32_t kRandomGen = 0;

std::array<std::uint8_t, 48> random_request() {
  std::array<std::uint8_t, 48> req{};
  zolt::store_le32(req, 8, 0xC10D);
  zolt::store_le32(req, 12, 32);
  return req;
}

int open_card() {
  int fd = -1;
  return zolt_pcie_open_fd(&fd) == 0 ? fd : -1;
}

// The device alone: one write, then reads back to back until the answer.
void BM_BareRoundTrip(benchmark::State& state) {
  const int fd = open_card();
  auto req = random_request();
  std::array<std::uint8_t, 2048> ans{};
  for (auto _ : state) {
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) state.SkipWithError("write");
    while (::read(fd, ans.data(), ans.size()) < 0 && errno == EAGAIN) {
    }
  }
  zolt_pcie_close_fd(fd);
}

void BM_CmdRun(benchmark::State& state) {
  const int own = open_card();  // every thread on a handle of its own
  std::array<std::uint8_t, 2048> ans{};
  for (auto _ : state) {
    auto req = random_request();
    int len = static_cast<int>(ans.size());
    if (zolt_pcie_cmd_run(own, kRandomGen, 1000, req.data(), static_cast<int>(req.size()), ans.data(), &len) != 0)
      state.SkipWithError("exchange failed");
  }
  state.SetItemsProcessed(state.iterations());
  zolt_pcie_close_fd(own);
}

BENCHMARK(BM_BareRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CmdRun)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CmdRun)->UseRealTime()->Threads(1)->Threads(2)->Threads(4)->Threads(8);

}  // namespace

BENCHMARK_MAIN();

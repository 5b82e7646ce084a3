// The bare device, without the library: the "device limit" figures that the
// library's benchmarks are reported against. Run under the emulator:
//   zolt-cardsim run -- build/bench/emulator/emulator_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "pipeline_driver.h"
#include "zolt_pcie_frame.h"

namespace {

constexpr const char* kNode = "/dev/zolt_pci0";
constexpr std::size_t kCounterBytes = ZOLT_CTR_CHUNK;
constexpr std::uint32_t kEchoWord = 0x0000C001;  // no command the card carries out: answered with its own body

struct Fds {
  std::vector<int> fds;
  explicit Fds(int n) {
    for (int i = 0; i < n; ++i) {
      int fd = ::open(kNode, O_RDWR | O_CLOEXEC);
      if (fd < 0) break;
      fds.push_back(fd);
    }
  }
  ~Fds() {
    for (int fd : fds) ::close(fd);
  }
  bool ok(int n) const { return static_cast<int>(fds.size()) == n; }
};

// A full key-in-body SM4 frame: 2032 bytes, answered by 2032 bytes.
std::vector<std::uint8_t> sm4_frame() {
  std::vector<std::uint8_t> f(ZOLT_CTR_KEY_IN_BODY_HEADER + kCounterBytes, 0);
  zolt::wire::put_header(f, ZOLT_WORD_CTR_KEY_IN_BODY, static_cast<std::uint32_t>(f.size() - ZOLT_FRAME_HEADER_LEN));
  for (std::size_t i = ZOLT_FRAME_BODY_OFFSET; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i);
  return f;
}

// One short command, answer polled for without sleeping.
void BM_DeviceRoundTrip(benchmark::State& state) {
  Fds h(1);
  if (!h.ok(1)) return state.SkipWithError("no /dev/zolt_pci0: run under zolt-cardsim run");
  std::array<std::uint8_t, ZOLT_FRAME_HEADER_LEN> frame{};
  zolt::wire::put_header(frame, kEchoWord, 0);
  std::uint8_t answer[2048];
  for (auto _ : state) {
    if (::write(h.fds[0], frame.data(), frame.size()) != 16) return state.SkipWithError("write failed");
    while (::read(h.fds[0], answer, sizeof answer) < 0)
      if (errno != EAGAIN) return state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceRoundTrip)->UseRealTime();

// Pipelined SM4 frames on `lanes` handles; one iteration is a 2 MiB job (1058 frames).
void BM_DeviceSm4Pipeline(benchmark::State& state) {
  const int lanes = static_cast<int>(state.range(0));
  Fds h(lanes);
  if (!h.ok(lanes)) return state.SkipWithError("no /dev/zolt_pci0: run under zolt-cardsim run");
  auto frame = sm4_frame();
  constexpr std::uint64_t kFrames = 1058;
  for (auto _ : state) {
    auto r = zolt::cardsim::bench::run_pipeline(h.fds, frame, kFrames);
    if (r.error || r.bad_answer) return state.SkipWithError("the device refused a frame");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kCounterBytes));
}
BENCHMARK(BM_DeviceSm4Pipeline)->Arg(1)->Arg(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

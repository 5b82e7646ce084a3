// Counter mode on the emulated card, 2 MiB jobs, all figures from one run:
//   the pipelined job, the emulator's bare six-handle pipeline (the device
//   limit), the serial job (per byte), and OpenSSL's SM4-CTR on one core;
//   and, before the timings, the peak memory one 2 MiB job adds.
// Run it with run_ctr_bench.sh, which starts the emulator and prints ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "pipeline_driver.h"
#include "zolt_pcie_api.h"

namespace {

constexpr int kJob = ZOLT_CTR_MAX_LEN;
constexpr std::uint64_t kFrames = (kJob + ZOLT_CTR_CHUNK - 1) / ZOLT_CTR_CHUNK;  // 1058
constexpr std::array<std::uint8_t, 16> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::array<std::uint8_t, 16> kIv{0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x00};

// One handle from the library for the whole run (it also runs card discovery).
int card() {
  static const int fd = [] {
    int h = -1;
    return zolt_pcie_open_fd(&h) == 0 ? h : -1;
  }();
  return fd;
}

std::vector<std::uint8_t> data(std::size_t n) {
  std::vector<std::uint8_t> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return d;
}

void run_job(benchmark::State& state, decltype(&zolt_pcie_cmd_run_ctr) job, int length) {
  if (card() < 0) return state.SkipWithError("no card: run under zolt-cardsim run");
  const auto in = data(static_cast<std::size_t>(length));
  std::vector<std::uint8_t> out(in.size());
  for (auto _ : state) {
    int out_len = length;
    if (job(card(), 10000, 0, kKey.data(), kIv.data(), in.data(), length, out.data(), &out_len) != 0)
      return state.SkipWithError("the job failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}

void BM_PipelinedJob(benchmark::State& state) { run_job(state, zolt_pcie_cmd_run_ctr, kJob); }
BENCHMARK(BM_PipelinedJob)->UseRealTime()->Unit(benchmark::kMillisecond);

// The serial job's largest input; compared per byte.
void BM_SerialJob(benchmark::State& state) { run_job(state, zolt_pcie_cmd_run_ctr_org, ZOLT_CTR_ORG_MAX_LEN); }
BENCHMARK(BM_SerialJob)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same 1058 key-in-body frames on six handles of our own, no library in between.
void BM_BarePipeline(benchmark::State& state) {
  std::vector<int> fds;
  for (int i = 0; i < 6; ++i) {
    const int fd = ::open("/dev/zolt_pci0", O_RDWR | O_CLOEXEC);
    if (fd >= 0) fds.push_back(fd);
  }
  std::vector<std::uint8_t> frame(48 + ZOLT_CTR_CHUNK, 0);
  frame[9] = 0x90;  // command word 0x00009000, little-endian
  const std::uint32_t body = static_cast<std::uint32_t>(frame.size() - 16);
  for (int i = 0; i < 4; ++i) frame[12 + i] = static_cast<std::uint8_t>(body >> (8 * i));
  std::copy(kKey.begin(), kKey.end(), frame.begin() + 16);
  for (auto _ : state) {
    if (fds.size() != 6) break;
    const auto r = zolt::cardsim::bench::run_pipeline(fds, frame, kFrames);
    if (r.error || r.bad_answer) {
      state.SkipWithError("the device refused a frame");
      break;
    }
  }
  for (int fd : fds) ::close(fd);
  if (fds.size() != 6) return state.SkipWithError("no card: run under zolt-cardsim run");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kJob);
}
BENCHMARK(BM_BarePipeline)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenSslSm4Ctr(benchmark::State& state) {
  const auto in = data(kJob);
  std::vector<std::uint8_t> out(in.size());
  EVP_CIPHER* sm4 = EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    if (!sm4 || EVP_EncryptInit_ex2(ctx, sm4, kKey.data(), kIv.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), kJob) != 1) {
      state.SkipWithError("OpenSSL has no SM4-CTR");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(sm4);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kJob);
}
BENCHMARK(BM_OpenSslSm4Ctr)->Unit(benchmark::kMillisecond);

long max_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// In a fresh child, so no earlier job has left pages resident: the growth of
// the resident high-water mark across one 2 MiB job.
void report_peak_memory() {
  const auto in = data(kJob);
  std::vector<std::uint8_t> out(in.size(), 1);  // touched now, so it does not count
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (card() < 0) ::_exit(2);
    const long before = max_rss_kib();
    int out_len = kJob;
    const int rc = zolt_pcie_cmd_run_ctr(card(), 10000, 0, kKey.data(), kIv.data(), in.data(), kJob, out.data(), &out_len);
    const long after = max_rss_kib();
    std::printf("peak memory of one 2 MiB job: %ld KiB above the process before it (rc %d); counter buffer %llu KiB\n",
                after - before, rc, static_cast<unsigned long long>(kFrames * ZOLT_CTR_CHUNK / 1024));
    std::fflush(stdout);
    ::_exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  report_peak_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (card() >= 0) zolt_pcie_close_fd(card());
  return 0;
}

// Counter mode on the emulated card, all figures from one run, job size by
// job size (64 B, 1 KiB, 16 KiB, 11904 B, 2 MiB), wall-clock time of each:
//   - the pipelined job (zolt_pcie_cmd_run_ctr);
//   - the serial job (zolt_pcie_cmd_run_ctr_org), up to its 11904 bytes;
//   - the bare pipeline of the same frames on six handles, no library in
//     between: once opening its five extra handles as the job does (and
//     closing them), once on handles kept open;
//   - OpenSSL's SM4-CTR over the same bytes on one core.
// The cases run in a new order each round; a ratio (the other's time over
// the job's, so above 1 means the job is faster) is taken within each round
// and printed as median [quartiles] (extremes), with its target when it has
// one. Before the timings: the peak memory one 2 MiB job adds.
// Run it with run_ctr_bench.sh, which starts the emulator.
//   ctr_bench [ROUNDS]
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "figures.h"
#include "pipeline_driver.h"
#include "zolt_pcie_api.h"
#include "zolt_pcie_frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using zolt::bench::Better;
using zolt::bench::Spread;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kNode = "/dev/zolt_pci0";
constexpr int kLanes = 6;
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

Bytes data(std::size_t n) {
  Bytes d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return d;
}

// A key-in-body SM4 frame carrying `counter_bytes` of counter blocks.
Bytes sm4_frame(std::size_t counter_bytes) {
  Bytes frame(ZOLT_CTR_KEY_IN_BODY_HEADER + counter_bytes, 0);
  zolt::wire::put_header(frame, ZOLT_WORD_CTR_KEY_IN_BODY,
                         static_cast<std::uint32_t>(frame.size() - ZOLT_FRAME_HEADER_LEN));
  std::copy(kKey.begin(), kKey.end(), frame.begin() + ZOLT_CTR_KEY_OFFSET);
  return frame;
}

// The frames a job of `length` bytes sends: full chunks, the last one rounded up to whole blocks.
struct JobFrames {
  std::uint64_t count;
  Bytes full, last;
  explicit JobFrames(std::size_t length)
      : count((length + ZOLT_CTR_CHUNK - 1) / ZOLT_CTR_CHUNK),
        full(sm4_frame(std::min<std::size_t>(length, ZOLT_CTR_CHUNK))),
        last(sm4_frame((length - (count - 1) * ZOLT_CTR_CHUNK + 15) / 16 * 16)) {}
};

using Job = decltype(&zolt_pcie_cmd_run_ctr);

bool library_job(Job job, const Bytes& in, Bytes& out) {
  int out_len = static_cast<int>(out.size());
  return job(card(), 10000, 0, kKey.data(), kIv.data(), in.data(), static_cast<int>(in.size()), out.data(), &out_len) ==
         0;
}

bool bare_pipeline(const std::vector<int>& fds, const JobFrames& f) {
  const auto r = zolt::cardsim::bench::run_pipeline(fds, f.full, f.count, f.last);
  return !r.error && !r.bad_answer;
}

// As the job does: the caller's handle and five opened for the job, closed after it.
bool bare_pipeline_opening(const JobFrames& f) {
  std::vector<int> fds{card()};
  for (int i = 1; i < kLanes; ++i) {
    const int fd = ::open(kNode, O_RDWR | O_CLOEXEC);
    if (fd >= 0) fds.push_back(fd);
  }
  const bool ok = fds.size() == kLanes && bare_pipeline(fds, f);
  for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i]);
  return ok;
}

bool openssl_ctr(const Bytes& in, Bytes& out) {
  static EVP_CIPHER* sm4 = EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr);
  static EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  return sm4 && EVP_EncryptInit_ex2(ctx, sm4, kKey.data(), kIv.data(), nullptr) == 1 &&
         EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1;
}

struct Case {
  const char* name;
  std::function<bool()> run;
  std::vector<double> us;  // per job, one figure per round
};

long max_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// In a fresh child, so no earlier job has left pages resident: the growth of
// the resident high-water mark across one 2 MiB job.
void report_peak_memory() {
  const auto in = data(ZOLT_CTR_MAX_LEN);
  Bytes out(in.size(), 1);  // touched now, so it does not count
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (card() < 0) ::_exit(2);
    const long before = max_rss_kib();
    const bool ok = library_job(zolt_pcie_cmd_run_ctr, in, out);
    std::printf("peak memory of one 2 MiB job: %ld KiB above the process before it (%s)\n", max_rss_kib() - before,
                ok ? "ok" : "the job failed");
    std::fflush(stdout);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// All cases for one job size, in interleaved rounds; false when one failed.
bool measure_size(std::size_t length, int rounds, const std::vector<int>& open_fds) {
  const Bytes in = data(length);
  Bytes out(length);
  const JobFrames frames(length);
  // Small jobs are timed in batches, so that a figure is not one clock reading.
  const int batch = static_cast<int>(std::clamp<std::size_t>(65536 / length, 1, 20));
  std::vector<Case> cases{
      {"pipelined job", [&] { return library_job(zolt_pcie_cmd_run_ctr, in, out); }, {}},
      {"bare pipeline, opening", [&] { return bare_pipeline_opening(frames); }, {}},
      {"bare pipeline, open", [&] { return bare_pipeline(open_fds, frames); }, {}},
      {"OpenSSL SM4-CTR", [&] { return openssl_ctr(in, out); }, {}},
  };
  if (length <= ZOLT_CTR_ORG_MAX_LEN)
    cases.push_back({"serial job", [&] { return library_job(zolt_pcie_cmd_run_ctr_org, in, out); }, {}});
  std::vector<std::size_t> order(cases.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 seed(static_cast<unsigned>(length));
  for (auto& c : cases)
    if (!c.run()) return std::fprintf(stderr, "%s failed\n", c.name), false;  // warm up
  for (int r = 0; r < rounds; ++r) {
    std::shuffle(order.begin(), order.end(), seed);
    for (std::size_t i : order) {
      const auto start = Clock::now();
      for (int b = 0; b < batch; ++b)
        if (!cases[i].run()) return std::fprintf(stderr, "%s failed\n", cases[i].name), false;
      cases[i].us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / batch);
    }
  }
  std::printf("== %zu bytes (%llu frame%s); us per job, median [quartiles] (extremes)\n", length,
              static_cast<unsigned long long>(frames.count), frames.count > 1 ? "s" : "");
  for (const auto& c : cases) std::printf("  %-24s %s\n", c.name, Spread::of(c.us).text().c_str());
  auto ratio = [&](std::size_t other, std::size_t job) {
    std::vector<double> v;
    for (std::size_t r = 0; r < cases[job].us.size(); ++r) v.push_back(cases[other].us[r] / cases[job].us[r]);
    return Spread::of(v);
  };
  std::printf("  speed ratios (the other's time / the job's; above 1: the job is faster):\n");
  zolt::bench::print_ratio("pipelined vs bare pipeline, opening", ratio(1, 0), 0.9, Better::kHigher);
  zolt::bench::print_ratio("pipelined vs bare pipeline, open", ratio(2, 0), 0.0, Better::kHigher);
  zolt::bench::print_ratio("pipelined vs OpenSSL", ratio(3, 0), 0.0, Better::kHigher);
  if (cases.size() > 4) {
    zolt::bench::print_ratio("serial vs bare pipeline, opening", ratio(1, 4), 0.0, Better::kHigher);
    zolt::bench::print_ratio("pipelined vs serial", ratio(4, 0), 0.0, Better::kHigher);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (card() < 0) return std::fprintf(stderr, "no card: run under zolt-cardsim run (run_ctr_bench.sh)\n"), 1;
  report_peak_memory();
  std::vector<int> open_fds{card()};
  for (int i = 1; i < kLanes; ++i) open_fds.push_back(::open(kNode, O_RDWR | O_CLOEXEC));
  bool ok = std::none_of(open_fds.begin(), open_fds.end(), [](int fd) { return fd < 0; });
  std::printf("%d rounds per size\n", rounds);
  for (std::size_t length : {std::size_t{64}, std::size_t{1024}, std::size_t{16384}, std::size_t{ZOLT_CTR_ORG_MAX_LEN},
                             std::size_t{ZOLT_CTR_MAX_LEN}})
    ok = ok && measure_size(length, rounds, open_fds);
  for (std::size_t i = 1; i < open_fds.size(); ++i) ::close(open_fds[i]);
  zolt_pcie_close_fd(card());
  return ok ? 0 : 1;
}

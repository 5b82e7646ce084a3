// zoltcard bench: the card's latency and counter-mode throughput, with
// OpenSSL's SM4-CTR on this host as the baseline measured in the same run.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "card.h"
#include "cli.h"
#include "commands.h"
#include "ctr_stream.h"
#include "group.h"
#include "key_input.h"
#include "zolt_cardops/random.h"
#include "zolt_pcie_api.h"

namespace zolt::tool {

// Times short card commands and counter-mode encryption, and prints each figure as a median with a
// lower and an upper percentile. run_bench reads the options and takes one of two paths: a device
// that names a group goes to bench_group, otherwise one opened card goes through bench_latency and
// then bench_ctr. The throughput tests keep one rate per round for each way of encrypting, in
// vectors where the same index means the same round, and spread reduces them at the end. Warm-up
// rounds have negative numbers and are run but not recorded.
const char kBenchHelp[] =
    "Usage: zoltcard bench [OPTION]...\n"
    "Measure the latency of a short command (CMD_RANDOM_GEN for 16 bytes) and the\n"
    "throughput of SM4 counter mode on the card (the pipelined job, a key in the\n"
    "frames), beside OpenSSL's SM4-CTR on this host over the same data. Card and\n"
    "OpenSSL rounds alternate, and each round's ratio is taken, so that a busy\n"
    "machine weighs on both alike. Figures: median [25th .. 75th percentile].\n"
    "\n"
    "  -n, --count N        short commands to time (default 200)\n"
    "  -r, --rounds N       counter-mode rounds (default 10)\n"
    "  -s, --size BYTES     bytes a counter-mode round, up to 2097152 (the default);\n"
    "                       with a card group up to 67108864 (the default)\n"
    "  -j, --jobs N         with a card group: also N concurrent jobs of 2097152\n"
    "                       bytes a round (default 8; 0: none)\n"
    "  -d, --device PATH    the card node to use (default: the first /dev/zolt_pci*);\n"
    "                       'all', or node names with commas between, for the card\n"
    "                       group: its aggregate throughput beside its first card\n"
    "                       (as a group of one, and through the library alone) and\n"
    "                       OpenSSL, in the same interleaved rounds\n"
    "  -t, --timeout MS     time limit of each command or job (default " ZOLT_TIMEOUT_TEXT
    ")\n"
    "  -h, --help           show this help and exit\n";

namespace {

using Clock = std::chrono::steady_clock;

struct Spread {
  double median, low, high;  // the 50th, 25th and 75th percentiles
};

// Sorts its own copy, so the caller's vector keeps its round order, which the per-round ratios
// need. The vector must not be empty, because size() - 1 would wrap; the option limits ensure at
// least one sample.
Spread spread(std::vector<double> v, double low_pct = 0.25, double high_pct = 0.75) {
  std::sort(v.begin(), v.end());
  auto at = [&](double p) {
    // Nearest rank, with no interpolation. For 10 samples the median is floor(4.5 + 0.5) = index
    // 5, the upper of the two middle values, and the quartiles are indexes 2 and 7.
    return v[static_cast<std::size_t>(std::floor(p * static_cast<double>(v.size() - 1) + 0.5))];
  };
  return {at(0.5), at(low_pct), at(high_pct)};
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Encrypts data in place. The cipher is fetched and the context made on each call, so that cost is
// part of the measured rate. The int cast holds because run_bench limits a size to kGroupMaxJob.
void openssl_ctr(const SecretKey& key, const Block& iv, std::vector<std::uint8_t>& data) {
  EVP_CIPHER* sm4 = EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = sm4 && ctx && EVP_EncryptInit_ex2(ctx, sm4, key.data(), iv.data(), nullptr) == 1 &&
                  EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size())) == 1;
  // Both are freed before the throw, so a failure leaks nothing; OpenSSL's free functions accept
  // null, which covers a failed fetch or allocation.
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(sm4);
  if (!ok) throw Failure("OpenSSL offers no SM4-CTR here");
}

void bench_latency(int fd, int count, unsigned timeout) {
  std::vector<double> us;
  std::array<std::uint8_t, 16> out{};
  for (int i = -10; i < count; ++i) {  // ten rounds first to warm up
    const auto t = Clock::now();
    if (!cardops::random_bytes(fd, out, timeout).ok()) throw Failure("CMD_RANDOM_GEN failed during the benchmark");
    // The elapsed time is worked out before push_back runs, so growth of the vector is not in the
    // sample.
    if (i >= 0) us.push_back(seconds_since(t) * 1e6);
  }
  const Spread s = spread(us, 0.1, 0.9);
  std::printf("latency of CMD_RANDOM_GEN (16 bytes), %d commands: median %.0f us [10th %.0f .. 90th %.0f]\n", count,
              s.median, s.low, s.high);
}

void bench_ctr(int fd, int rounds, std::size_t size, unsigned timeout) {
  SecretKey key;
  Block iv{};
  std::vector<std::uint8_t> data(size);
  if (RAND_bytes(key.data(), 16) != 1 || RAND_bytes(data.data(), static_cast<int>(size)) != 1)
    throw Failure("OpenSSL cannot make random bytes");
  const CtrSettings s{.fd = fd, .timeout_ms = timeout, .key = key.data(), .iv = iv, .job_size = size};
  const double mib = mebibytes(size);
  std::vector<double> card, soft, ratio;
  // Both sides work in place on one buffer with the same key and starting counter, the card first.
  // Counter mode XORs a keystream, so the second pass undoes the first and the buffer returns to
  // its random contents for the next round.
  for (int i = -1; i < rounds; ++i) {  // one round first to warm up
    auto t = Clock::now();
    run_ctr_job(s, iv, data.data(), size, 0);
    const double card_rate = mib / seconds_since(t);
    t = Clock::now();
    openssl_ctr(key, iv, data);
    const double soft_rate = mib / seconds_since(t);
    if (i < 0) continue;
    card.push_back(card_rate);
    soft.push_back(soft_rate);
    // The ratio is taken inside the round and gets its own median, which can differ from the
    // quotient of the two medians printed above it.
    ratio.push_back(card_rate / soft_rate);
  }
  const Spread c = spread(card), o = spread(soft), r = spread(ratio);
  std::printf("SM4-CTR over %zu bytes, %d rounds:\n", size, rounds);
  std::printf("  card (zolt_pcie_cmd_run_ctr)  %9.1f MiB/s [%.1f .. %.1f]\n", c.median, c.low, c.high);
  std::printf("  OpenSSL on this host          %9.1f MiB/s [%.1f .. %.1f]\n", o.median, o.low, o.high);
  std::printf("  card / OpenSSL                %9.3f       [%.3f .. %.3f]\n", r.median, r.low, r.high);
}

// ---- the card group ------------------------------------------------------

// One round's throughput of `jobs` concurrent jobs of `size` bytes each, in MiB/s.
template <typename Job>
double concurrent_rate(int jobs, std::size_t size, Job job) {
  // Allocated and filled before the clock starts, so that work is not measured. Each thread gets a
  // buffer of its own, and the vector must outlive the joins because the threads hold references
  // into it.
  std::vector<std::vector<std::uint8_t>> data(static_cast<std::size_t>(jobs), std::vector<std::uint8_t>(size, 0x5A));
  std::vector<std::thread> threads;
  threads.reserve(data.size());
  std::atomic<bool> failed{false};
  const auto t = Clock::now();
  for (auto& d : data)
    threads.emplace_back([&] {
      try {
        job(d);
      } catch (const std::exception&) {
        // An exception that left the thread function would end the process through std::terminate,
        // so it becomes a flag, which is read only after the joins and thrown again from the
        // calling thread.
        failed = true;
      }
    });
  for (auto& th : threads) th.join();
  const double secs = seconds_since(t);
  if (failed) throw Failure("a concurrent job failed during the benchmark");
  return mebibytes(size * static_cast<std::size_t>(jobs)) / secs;
}

// The ways a round runs, in the order they alternate and are printed.
enum Way { kGroup, kFirstInGroup, kFirstAlone, kOpenSsl, kWays };
constexpr const char* kWayNames[kWays] = {"card group", "its first card, a group of one", "its first card, no group",
                                          "OpenSSL on this host"};

void print_rates(const char* what, const std::array<std::vector<double>, kWays>& r) {
  std::printf("%s:\n", what);
  for (int w = 0; w < kWays; ++w) {
    const Spread x = spread(r[w]);
    std::printf("  %-31s %9.1f MiB/s [%.1f .. %.1f]\n", kWayNames[w], x.median, x.low, x.high);
  }
  // Divides round by round, so a and b must hold equally many rates in the same round order. Group
  // rates of 300 and 400 against 100 and 200 give ratios 3 and 2.
  const auto ratio = [&](const char* name, Way a, Way b) {
    std::vector<double> v;
    for (std::size_t i = 0; i < r[a].size(); ++i) v.push_back(r[a][i] / r[b][i]);
    const Spread x = spread(v);
    std::printf("  %-31s %9.3f       [%.3f .. %.3f]\n", name, x.median, x.low, x.high);
  };
  ratio("group / one card", kGroup, kFirstAlone);
  ratio("group / OpenSSL", kGroup, kOpenSsl);
  ratio("one card: group / no group", kFirstInGroup, kFirstAlone);
}

// The library's own pipelined job over `data`, job after job, the counter carried on.
void library_jobs(const CtrSettings& s, std::vector<std::uint8_t>& data) {
  Block counter = s.iv;
  for (std::size_t at = 0; at < data.size(); at += s.job_size) {
    const std::size_t n = std::min(s.job_size, data.size() - at);
    run_ctr_job(s, counter, data.data() + at, n, at);
    // The counter counts 16-byte blocks, so a full job of 2097152 bytes moves it by 131072.
    // Without this step each job would reuse the keystream of the first.
    cardops::counter_add(counter, n / 16);
  }
}

void bench_group(const std::string& devices, int rounds, std::size_t size, int jobs, unsigned timeout) {
  const CardGroup group(devices);
  const std::string first_node = group.card(0).node;
  // A second group holding just the first card, so that comparing it with the plain library path
  // shows what the group layer itself costs.
  const CardGroup first(first_node);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // A count of 0 in the printed line means that the affinity call failed.
  const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf(
      "card group of %d cards, the first %s; this process may use %d CPUs; concurrent\n"
      "jobs run on a thread each, OpenSSL's too\n",
      group.size(), first_node.c_str(), usable);
  SecretKey key;
  Block iv{};
  if (RAND_bytes(key.data(), 16) != 1) throw Failure("OpenSSL cannot make random bytes");
  // Callers give either a group with fd -1 or a null group with a real fd. The settings point into
  // key, which therefore has to live until the last job ends.
  const auto on = [&](zolt_cardgroup* g, int fd, std::size_t job) {
    return CtrSettings{.fd = fd, .group = g, .timeout_ms = timeout, .key = key.data(), .iv = iv, .job_size = job};
  };
  constexpr std::size_t kJob = ZOLT_CTR_MAX_LEN;
  // One way's job over `d`; a library job on a handle of its own to the first card.
  const auto run_way = [&](int way, std::vector<std::uint8_t>& d) {
    switch (way) {
      case kGroup: return run_ctr_job(on(group.get(), -1, d.size()), iv, d.data(), d.size(), 0);
      case kFirstInGroup: return run_ctr_job(on(first.get(), -1, d.size()), iv, d.data(), d.size(), 0);
      case kFirstAlone: {
        // Opened inside the job, so concurrent threads do not share a handle; the time to open it
        // is part of this way's rate.
        const CardHandle card(first_node);
        return library_jobs(on(nullptr, card.fd(), kJob), d);
      }
      default: return openssl_ctr(key, iv, d);
    }
  };
  std::vector<std::uint8_t> data(size, 0xA5);
  std::array<std::vector<double>, kWays> large, many;
  for (int i = -1; i < rounds; ++i) {  // one round first to warm up; the ways interleaved
    // All ways run within each round, so a slow spell of the machine falls on neighbouring
    // measurements and largely cancels in the ratios.
    for (int w = 0; w < kWays; ++w) {
      const auto t = Clock::now();
      run_way(w, data);
      if (i >= 0) large[w].push_back(mebibytes(size) / seconds_since(t));
      if (jobs == 0) continue;
      const double rate = concurrent_rate(jobs, kJob, [&](std::vector<std::uint8_t>& d) { run_way(w, d); });
      if (i >= 0) many[w].push_back(rate);
    }
  }
  char what[96];
  std::snprintf(what, sizeof what, "SM4-CTR, one job of %zu bytes, %d rounds", size, rounds);
  print_rates(what, large);
  if (jobs == 0) return;
  std::snprintf(what, sizeof what, "SM4-CTR, %d concurrent jobs of %zu bytes, %d rounds", jobs, kJob, rounds);
  print_rates(what, many);
}

}  // namespace

int run_bench(int argc, char** argv) {
  static const option kLongs[] = {
      {"count", required_argument, nullptr, 'n'},  {"rounds", required_argument, nullptr, 'r'},
      {"size", required_argument, nullptr, 's'},   {"jobs", required_argument, nullptr, 'j'},
      {"device", required_argument, nullptr, 'd'}, {"timeout", required_argument, nullptr, 't'}};
  Options opts(argc, argv, kBenchHelp, "n:r:s:j:d:t:", kLongs);
  int count = 200, rounds = 10, jobs = 8;
  // Left empty until the options are read, because the default depends on the device, and -d may
  // come after -s.
  std::optional<std::size_t> size;
  std::string device;
  unsigned timeout = kDefaultTimeoutMs;
  for (int c; (c = opts.next()) != -1;) {
    if (c == 'n') count = static_cast<int>(parse_number(opts.arg(), 1, 1000000, "count"));
    if (c == 'r') rounds = static_cast<int>(parse_number(opts.arg(), 1, 10000, "rounds"));
    if (c == 's') size = static_cast<std::size_t>(parse_number(opts.arg(), 1, kGroupMaxJob, "size"));
    if (c == 'j') jobs = static_cast<int>(parse_number(opts.arg(), 0, 64, "jobs"));
    if (c == 'd') device = opts.arg();
    if (c == 't') timeout = parse_timeout(opts.arg());
  }
  if (!opts.rest().empty()) throw UsageError("bench takes no arguments");
  if (names_group(device)) {
    bench_group(device, rounds, size.value_or(kGroupMaxJob), jobs, timeout);
    return kExitOk;
  }
  // The parser admits sizes up to the group limit, so a single card needs this tighter check:
  // 4194304 passes with -d all and is refused here. An absent size counts as 0 and passes.
  if (size.value_or(0) > ZOLT_CTR_MAX_LEN)
    throw UsageError("size " + std::to_string(*size) + " is out of range (1 to " + std::to_string(ZOLT_CTR_MAX_LEN) +
                     "): more needs a card group");
  CardHandle card(device);
  bench_latency(card.fd(), count, timeout);
  bench_ctr(card.fd(), rounds, size.value_or(ZOLT_CTR_MAX_LEN), timeout);
  return kExitOk;
}

}  // namespace zolt::tool

// zolt_pcie_cmd_run against the bare device round trip (a write, then reads
// back to back until the answer) on the same handles, in the same run, with
// 1 to 16 threads each on a handle of its own, all on one node and spread
// over two. Bare and library blocks alternate, each round in the other order;
// a ratio is taken within each round. Run under the emulator: run.sh.
//   bench_exchange [ROUNDS [EXCHANGES_PER_BLOCK]]
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/frame.h"
#include "figures.h"
#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using zolt::bench::Spread;

constexpr std::uint32_t kRandomGen = ZOLT_CMD_RANDOM_GEN;

std::array<std::uint8_t, 48> random_request() {
  std::array<std::uint8_t, 48> req{};
  zolt::wire::put_header(req, zolt_cmd_code(ZOLT_CMD_RANDOM_GEN), 32);
  return req;
}

bool bare_exchange(int fd) {
  const auto req = random_request();
  std::array<std::uint8_t, 2048> ans{};
  if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return false;
  ssize_t n;
  while ((n = ::read(fd, ans.data(), ans.size())) < 0 && errno == EAGAIN) {
  }
  return n == static_cast<ssize_t>(req.size());
}

bool library_exchange(int fd) {
  auto req = random_request();
  std::array<std::uint8_t, 2048> ans{};
  int len = static_cast<int>(ans.size());
  return zolt_pcie_cmd_run(fd, kRandomGen, 1000, req.data(), static_cast<int>(req.size()), ans.data(), &len) == 0;
}

struct Result {
  Spread bare_us, library_us, ratio, library_per_s;
};

// `threads` threads on handles of `nodes` (in turn); per round one bare and
// one library block of `per_block` exchanges on every thread.
bool measure(const std::vector<std::string>& nodes, int threads, int rounds, int per_block, Result* out) {
  std::vector<int> fds;
  for (int t = 0; t < threads; ++t) {
    int fd = -1;
    if (zolt_pcie_open_fd_mul(nodes[static_cast<std::size_t>(t) % nodes.size()].c_str(), &fd) != 0) break;
    fds.push_back(fd);
  }
  bool ok = static_cast<int>(fds.size()) == threads;
  std::atomic<bool> library{false}, stop{false}, failed{false};
  std::barrier sync(threads + 1);
  std::vector<std::thread> pool;
  for (int t = 0; ok && t < threads; ++t)
    pool.emplace_back([&, fd = fds[static_cast<std::size_t>(t)]] {
      for (;;) {
        sync.arrive_and_wait();
        if (stop) return;
        const bool lib = library;
        for (int i = 0; i < per_block; ++i)
          if (!(lib ? library_exchange(fd) : bare_exchange(fd))) failed = true;
        sync.arrive_and_wait();
      }
    });
  auto block = [&](bool lib) {
    library = lib;
    sync.arrive_and_wait();
    const auto start = Clock::now();
    sync.arrive_and_wait();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / per_block;
  };
  std::vector<double> bare, lib, ratio, rate;
  if (ok) block(false), block(true);  // warm up
  for (int r = 0; ok && r < rounds; ++r) {
    double b = 0, l = 0;
    if (r % 2 == 0)
      b = block(false), l = block(true);
    else
      l = block(true), b = block(false);
    bare.push_back(b), lib.push_back(l), ratio.push_back(l / b), rate.push_back(threads * 1e6 / l);
  }
  if (ok) {
    stop = true;
    sync.arrive_and_wait();
  }
  for (auto& t : pool) t.join();
  for (int fd : fds) zolt_pcie_close_fd(fd);
  *out = Result{Spread::of(bare), Spread::of(lib), Spread::of(ratio), Spread::of(rate)};
  return ok && !failed;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int per_block = argc > 2 ? std::atoi(argv[2]) : 100;
  std::vector<std::string> nodes;
  for (const char* n : {"/dev/zolt_pci0", "/dev/zolt_pci1"}) {
    struct stat st {};
    if (::stat(n, &st) == 0) nodes.push_back(n);
  }
  if (nodes.empty()) return std::fprintf(stderr, "no /dev/zolt_pci0: run under zolt-cardsim run (see run.sh)\n"), 1;
  std::printf("%d rounds of %d exchanges per thread and block; CMD_RANDOM_GEN, 48 bytes\n", rounds, per_block);
  std::printf("us per exchange and thread, and the ratio library / bare: median [quartiles] (extremes)\n");
  for (std::size_t spread = 1; spread <= nodes.size(); ++spread) {
    const std::vector<std::string> used(nodes.begin(), nodes.begin() + static_cast<long>(spread));
    for (int threads : {1, 2, 4, 8, 16}) {
      Result r;
      if (!measure(used, threads, rounds, per_block, &r)) return std::fprintf(stderr, "an exchange failed\n"), 1;
      std::printf("%zu node%s %2d thread%s  bare %s  library %s  (%.0f exchanges/s)\n", spread, spread > 1 ? "s" : " ",
                  threads, threads > 1 ? "s" : " ", r.bare_us.text().c_str(), r.library_us.text().c_str(),
                  r.library_per_s.median);
      std::printf("                    ratio %s\n", r.ratio.text(3, true).c_str());
    }
  }
  return 0;
}

// Counter-mode jobs on N threads at once, each on a handle of its own to one
// node: the total MiB/s over a fixed time. Run by run.sh under zolt-cardsim
// run with the settings it compares.
//   concurrent_jobs THREADS SECONDS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "zolt_pcie_api.h"

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  constexpr int kJob = ZOLT_CTR_MAX_LEN;
  std::atomic<long> bytes{0};
  std::atomic<bool> failed{false};
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      unsigned char key[16] = {1, 2, 3}, iv[16] = {};
      std::vector<unsigned char> in(kJob, 7), out(kJob);
      int fd = -1;
      if (zolt_pcie_open_fd(&fd) != 0) return failed.store(true);
      while (std::chrono::steady_clock::now() < until) {
        int out_len = kJob;
        if (zolt_pcie_cmd_run_ctr(fd, 10000, 0, key, iv, in.data(), kJob, out.data(), &out_len) != 0)
          return failed.store(true), void(zolt_pcie_close_fd(fd));
        bytes += kJob;
      }
      zolt_pcie_close_fd(fd);
    });
  for (auto& t : pool) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) return std::fprintf(stderr, "concurrent_jobs: a job failed\n"), 1;
  std::printf("%d jobs at once: %.1f MiB/s\n", threads, static_cast<double>(bytes) / wall / (1 << 20));
  return 0;
}

// What a log line costs: a line above the configured level against one that is
// written. The filtered line must stay a single comparison (no lock, no system
// call); strace_filtered.sh counts the system calls of the fixed-count runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log.h"

namespace {

class LogSettings {
 public:
  LogSettings(int level, const std::string& path) {
    g_logLevel = level;
    g_logFileSize = 64 << 20;
    std::snprintf(g_logFullPath, sizeof g_logFullPath, "%s", path.c_str());
  }
  ~LogSettings() {
    std::remove(g_logFullPath);
    std::remove((std::string(g_logFullPath) + "_bak").c_str());
    g_logLevel = 1;
  }
};

std::string bench_file() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/zolt_log_bench_" + std::to_string(::getpid()) + ".log";
}

void BM_FilteredLine(benchmark::State& state) {
  LogSettings settings(1, bench_file());
  int i = 0;
  for (auto _ : state) _log_error("bench", 3, "value %d", ++i);
}

void BM_FilteredTrace(benchmark::State& state) {
  LogSettings settings(1, bench_file());
  const unsigned char frame[64] = {};
  for (auto _ : state) _log_trace("bench", 3, "request", frame, sizeof frame);
}

void BM_WrittenLine(benchmark::State& state) {
  LogSettings settings(3, bench_file());
  int i = 0;
  for (auto _ : state) _log_error("bench", 3, "value %d", ++i);
}

void BM_WrittenTrace(benchmark::State& state) {
  LogSettings settings(3, bench_file());
  const unsigned char frame[64] = {};
  for (auto _ : state) _log_trace("bench", 3, "request", frame, sizeof frame);
}

}  // namespace

BENCHMARK(BM_FilteredLine);
BENCHMARK(BM_FilteredTrace);
BENCHMARK(BM_WrittenLine);
BENCHMARK(BM_WrittenTrace);
// Fixed counts for strace_filtered.sh: ten times the calls must give the same system calls.
BENCHMARK(BM_FilteredLine)->Iterations(1000000);
BENCHMARK(BM_FilteredLine)->Iterations(10000000);

BENCHMARK_MAIN();

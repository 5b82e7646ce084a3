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

// configured_level 1 filters the level-3 calls below; 3 writes them.
void BM_Line(benchmark::State& state, int configured_level) {
  LogSettings settings(configured_level, bench_file());
  int i = 0;
  for (auto _ : state) _log_error("bench", 3, "value %d", ++i);
}

void BM_Trace(benchmark::State& state, int configured_level) {
  LogSettings settings(configured_level, bench_file());
  const unsigned char frame[64] = {};
  for (auto _ : state) _log_trace("bench", 3, "request", frame, sizeof frame);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Line, filtered, 1);
BENCHMARK_CAPTURE(BM_Trace, filtered, 1);
BENCHMARK_CAPTURE(BM_Line, written, 3);
BENCHMARK_CAPTURE(BM_Trace, written, 3);
// Fixed counts for strace_filtered.sh: ten times the calls must give the same system calls.
BENCHMARK_CAPTURE(BM_Line, filtered, 1)->Iterations(1000000);
BENCHMARK_CAPTURE(BM_Line, filtered, 1)->Iterations(10000000);

BENCHMARK_MAIN();

// The library's own work for one full counter-mode chunk: 124 counter blocks
// written straight into the request frame with its header, and 1984 bytes of
// keystream combined with the data; against a memcpy of 1984 bytes in the
// same run. The repetitions are interleaved, and at the end each cost is
// printed as a ratio to the copy: the median of the per-repetition ratios
// with their spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/ctr_frames.h"

namespace {

constexpr std::size_t kChunk = ZOLT_CTR_CHUNK;

struct Buffers {
  std::array<std::uint8_t, 16> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::array<std::uint8_t, 16> iv{0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x00};
  alignas(64) std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN> frame{};
  alignas(64) std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN> answer{};
  alignas(64) std::array<std::uint8_t, kChunk> in{};
  alignas(64) std::array<std::uint8_t, kChunk> out{};
  Buffers() {
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(i * 29 + 3);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
};

void BM_Memcpy1984(benchmark::State& state) {
  Buffers b;
  for (auto _ : state) {
    std::memcpy(b.out.data(), b.in.data(), kChunk);
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
}

// The frame of the key-in-body form (the longer header, with the key copied in).
void build(Buffers& b, zolt::CtrCounter& counter) {
  benchmark::DoNotOptimize(zolt::build_ctr_frame(b.frame, 0, b.key.data(), counter, kChunk));
}
void combine(Buffers& b) {
  zolt::xorbuff(static_cast<int>(kChunk), b.in.data(), b.answer.data() + ZOLT_CTR_ANSWER_KEYSTREAM, b.out.data());
  benchmark::DoNotOptimize(b.out.data());
}

// `frame` and `xored` choose the parts of a chunk's work that are timed.
void run_parts(benchmark::State& state, bool frame, bool xored) {
  Buffers b;
  zolt::CtrCounter counter(b.iv);
  for (auto _ : state) {
    if (frame) build(b, counter);
    if (xored) combine(b);
    benchmark::ClobberMemory();
  }
}

void BM_CounterFrame(benchmark::State& state) { run_parts(state, true, false); }
void BM_Xorbuff(benchmark::State& state) { run_parts(state, false, true); }
void BM_Chunk(benchmark::State& state) { run_parts(state, true, true); }

BENCHMARK(BM_Memcpy1984);
BENCHMARK(BM_CounterFrame);
BENCHMARK(BM_Xorbuff);
BENCHMARK(BM_Chunk);

// Keeps every repetition's CPU time per iteration (a shared machine's
// preemptions stay out of it), by benchmark name, and shows
// only the aggregates (mean, median, spread) of repeated runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times_[r.run_name.function_name][r.repetition_index] = r.GetAdjustedCPUTime();
      if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1) shown.push_back(r);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void print_ratios(const std::string& baseline) const {
    const auto base = times_.find(baseline);
    if (base == times_.end()) return;
    std::printf("\nCPU time as a ratio to %s (median of the per-repetition ratios [min, max], quartiles):\n",
                baseline.c_str());
    for (const auto& [name, by_rep] : times_) {
      if (name == baseline) continue;
      std::vector<double> ratios;
      for (const auto& [rep, t] : by_rep)
        if (auto b = base->second.find(rep); b != base->second.end() && b->second > 0) ratios.push_back(t / b->second);
      if (ratios.empty()) continue;
      std::sort(ratios.begin(), ratios.end());
      const auto at = [&](double q) {
        return ratios[static_cast<std::size_t>(q * static_cast<double>(ratios.size() - 1))];
      };
      std::printf("  %-16s %6.2fx [%.2f, %.2f]  quartiles %.2f-%.2f  (%zu repetitions)\n", name.c_str(), at(0.5),
                  ratios.front(), ratios.back(), at(0.25), at(0.75), ratios.size());
    }
  }

 private:
  std::map<std::string, std::map<std::int64_t, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions by default, so that each ratio pairs runs made
  // close together; flags given on the command line come later and win.
  std::vector<char*> args{argv[0]};
  std::string reps = "--benchmark_repetitions=20", interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(reps.data());
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios("BM_Memcpy1984");
  benchmark::Shutdown();
  return 0;
}

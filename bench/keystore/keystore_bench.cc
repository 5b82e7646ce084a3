// Parsing a key store of 25,000 to 100,000 keys: the parser against the
// former one (the baseline), in the same run.
#include <benchmark/benchmark.h>

#include "former_parse.h"
#include "zolt_cardsim/keystore/keystore.h"

namespace {

// Indices run from 0 to keys - 1 under one algorithm, since a repeated pair would make
// former_parse reject the text.
std::string store_text(int keys) {
  zolt::keystore::KeyList list;
  for (int i = 0; i < keys; ++i) {
    std::vector<std::uint8_t> secret(16);
    // The cast wraps modulo 256: key 1 starts at 7, key 37 at 259 - 256 = 3.
    for (std::size_t b = 0; b < secret.size(); ++b) secret[b] = static_cast<std::uint8_t>(i * 7 + b);
    list.push_back({0, i, secret, std::vector<std::uint8_t>(8, 0xAB), "k" + std::to_string(i)});
  }
  return zolt::keystore::format(list);
}

auto parse_now(std::string_view text) { return zolt::keystore::parse(text); }

template <auto Parse>
void BM_ParseWith(benchmark::State& state) {
  // Built before the loop, so formatting is not timed.
  const std::string text = store_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto keys = Parse(text);
    if (!keys || keys->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(keys);
  }
  // Counts keys, so a linear parser's rate stays roughly level as the store grows.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Parse(benchmark::State& state) { BM_ParseWith<parse_now>(state); }
void BM_FormerParse(benchmark::State& state) { BM_ParseWith<zolt::bench::former_parse>(state); }

BENCHMARK(BM_Parse)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
// One iteration only: searching all earlier keys makes about 5 billion comparisons at 100,000
// keys.
BENCHMARK(BM_FormerParse)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

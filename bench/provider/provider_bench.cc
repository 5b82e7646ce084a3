// SM4-CTR throughput, all figures from one run on the emulated card: the zolt
// provider through EVP, the library's own pipelined job with the same sizes
// (the provider's floor), and the default provider in software.
// Run it with run_provider_bench.sh, which starts the emulator and prints ratios.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zolt_pcie_api.h"

namespace {

constexpr std::array<std::uint8_t, 16> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::array<std::uint8_t, 16> kIv{0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x00};
constexpr std::int64_t kTotal = 8 << 20;  // bytes per iteration, in updates of the benchmark's size

struct Ciphers {
  OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
  EVP_CIPHER* ours = nullptr;
  EVP_CIPHER* reference = nullptr;
  Ciphers() {
    OSSL_PROVIDER_set_default_search_path(libctx, ZOLT_PROVIDER_DIR);
    OSSL_PROVIDER_load(libctx, "zolt");
    OSSL_PROVIDER_load(libctx, "default");
    ours = EVP_CIPHER_fetch(libctx, "SM4-CTR", "provider=zolt");
    reference = EVP_CIPHER_fetch(libctx, "SM4-CTR", "provider=default");
  }
};
const Ciphers& ciphers() {
  static const Ciphers c;
  return c;
}

// The provider with "devices = all" in its section: every card as one group.
struct GroupCipher {
  OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
  EVP_CIPHER* ours = nullptr;
  GroupCipher() {
    char path[] = "/tmp/zolt_provider_bench_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    const std::string conf = std::string("openssl_conf = init_sect\n[init_sect]\nproviders = provider_sect\n") +
                             "[provider_sect]\nzolt = zolt_sect\ndefault = default_sect\n[default_sect]\n" +
                             "activate = 1\n[zolt_sect]\nmodule = " + ZOLT_PROVIDER_DIR +
                             "/zolt.so\nactivate = 1\ndevices = all\n";
    const bool written = ::write(fd, conf.data(), conf.size()) == static_cast<ssize_t>(conf.size());
    ::close(fd);
    if (written && OSSL_LIB_CTX_load_config(libctx, path) == 1)
      ours = EVP_CIPHER_fetch(libctx, "SM4-CTR", "provider=zolt");
    ::unlink(path);
  }
};
const GroupCipher& group_cipher() {
  static const GroupCipher c;
  return c;
}

std::vector<std::uint8_t> data(std::size_t n) {
  std::vector<std::uint8_t> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return d;
}

void run_evp(benchmark::State& state, EVP_CIPHER* cipher) {
  if (cipher == nullptr) return state.SkipWithError("SM4-CTR not fetched (is zolt.so built?)");
  const auto update = static_cast<std::size_t>(state.range(0));
  const auto in = data(update);
  std::vector<std::uint8_t> out(update);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (EVP_EncryptInit_ex2(ctx, cipher, kKey.data(), kIv.data(), nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return state.SkipWithError("init failed: run under zolt-cardsim run");
  }
  const std::int64_t total = std::max<std::int64_t>(kTotal, state.range(0));
  for (auto _ : state) {
    for (std::int64_t done = 0; done < total; done += state.range(0)) {
      int n = 0;
      if (EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(update)) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return state.SkipWithError("update failed");
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * total);
}

void BM_Provider(benchmark::State& state) { run_evp(state, ciphers().ours); }
void BM_DefaultProvider(benchmark::State& state) { run_evp(state, ciphers().reference); }
// With several cards (zolt-cardsim run --cards N): the same updates over the card group.
void BM_ProviderGroup(benchmark::State& state) { run_evp(state, group_cipher().ours); }
// For bench/cardgroup/run.sh: one 64 MiB update, and 8 threads of 2 MiB updates
// (a context each, one provider context for all), over the group, the provider
// on the first card alone and the default provider.
void BM_JobsGroup(benchmark::State& state) { BM_ProviderGroup(state); }
void BM_JobsOneCard(benchmark::State& state) { BM_Provider(state); }
void BM_JobsDefault(benchmark::State& state) { BM_DefaultProvider(state); }

// The library's job on the same pieces: what the provider adds is the difference.
void BM_LibraryJob(benchmark::State& state) {
  int fd = -1;
  if (zolt_pcie_open_fd(&fd) != 0) return state.SkipWithError("no card: run under zolt-cardsim run");
  const int update = static_cast<int>(state.range(0));
  const auto in = data(static_cast<std::size_t>(update));
  std::vector<std::uint8_t> out(in.size());
  for (auto _ : state) {
    for (std::int64_t done = 0; done < kTotal; done += update) {
      int out_len = update;
      if (zolt_pcie_cmd_run_ctr(fd, 10000, 0, kKey.data(), kIv.data(), in.data(), update, out.data(), &out_len)) {
        zolt_pcie_close_fd(fd);
        return state.SkipWithError("the job failed");
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  zolt_pcie_close_fd(fd);
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// 64 KiB pieces (many jobs) and whole 2 MiB jobs; 8 MiB updates, which the
// group splits over its cards (the library's job takes at most 2 MiB).
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(64 << 10)->Arg(ZOLT_CTR_MAX_LEN)->UseRealTime()->Unit(benchmark::kMillisecond);
}
void large(benchmark::internal::Benchmark* b) {
  sizes(b);
  b->Arg(kTotal);
}
BENCHMARK(BM_Provider)->Apply(large);
BENCHMARK(BM_LibraryJob)->Apply(sizes);
BENCHMARK(BM_DefaultProvider)->Apply(large);
BENCHMARK(BM_ProviderGroup)->Apply(large);
void jobs(benchmark::internal::Benchmark* b) {
  b->Arg(64 << 20)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}
void many_jobs(benchmark::internal::Benchmark* b) {
  b->Arg(ZOLT_CTR_MAX_LEN)->Threads(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_JobsGroup)->Apply(jobs);
BENCHMARK(BM_JobsOneCard)->Apply(jobs);
BENCHMARK(BM_JobsDefault)->Apply(jobs);
BENCHMARK(BM_JobsGroup)->Apply(many_jobs);
BENCHMARK(BM_JobsOneCard)->Apply(many_jobs);
BENCHMARK(BM_JobsDefault)->Apply(many_jobs);

}  // namespace

BENCHMARK_MAIN();

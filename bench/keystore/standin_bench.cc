// The stand-in's key listing over a store of 100,000 keys: unchanged between
// calls (read once), and replaced before each call (read every time, as every
// call did before the stand-in kept what it read).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "zolt_cardsim/keystore/keystore.h"
#include "zoltctl.h"

namespace {

constexpr int kKeys = 100000;

class Card {
 public:
  Card() {
    char tmpl[] = "/tmp/zolt_keystore_bench.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir_ = tmpl;
    setenv("ZOLT_CARD_STATE_DIR", (dir_ + "/state").c_str(), 1);
    setenv("ZOLT_CTL_PBKDF2_ITERATIONS", "1000", 1);
    ZoltCtlOpenDevice("zoltsim0", &h_);
    uint8_t enc[ZOLT_CTL_ENC_KEY_LEN], cipher[ZOLT_CTL_CIPHER_LEN];
    ZoltCtlRequestPwdHashEncPublicKey(h_, enc);
    ZoltCtlEncryptPwdHash(h_, enc, "12345678", cipher);
    ZoltCtlLogin(h_, "admin", cipher);
    zolt::keystore::KeyList keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back({0, i, std::vector<std::uint8_t>(16, 1), {}, ""});
    text_ = zolt::keystore::format(keys);
    replace();
  }
  ~Card() {
    ZoltCtlCloseDevice(h_);
    std::filesystem::remove_all(dir_);
  }
  // A new version of the same keys, as another process's change leaves it.
  void replace() {
    const std::string path = dir_ + "/state/keystore";
    std::ofstream(path + ".new") << text_;
    namespace fs = std::filesystem;
    fs::permissions(path + ".new", fs::perms::owner_read | fs::perms::owner_write);
    std::rename((path + ".new").c_str(), path.c_str());
  }
  int list_count() {
    uint32_t len = 0;
    ZoltCtlListKey(h_, ZO_ALG_SM4, nullptr, &len);
    return static_cast<int>(len / sizeof(ZoltKeyInfo));
  }

 private:
  std::string dir_, text_;
  ZoltDevHandle h_ = nullptr;
};

void BM_ListKeyUnchanged(benchmark::State& state) {
  Card card;
  for (auto _ : state)
    if (card.list_count() != kKeys) state.SkipWithError("listing failed");
}

void BM_ListKeyAfterEachChange(benchmark::State& state) {
  Card card;
  for (auto _ : state) {
    state.PauseTiming();
    card.replace();
    state.ResumeTiming();
    if (card.list_count() != kKeys) state.SkipWithError("listing failed");
  }
}

BENCHMARK(BM_ListKeyUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListKeyAfterEachChange)->Unit(benchmark::kMillisecond);

}  // namespace

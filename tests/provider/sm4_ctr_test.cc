// SM4-CTR through the provider equals the default provider's: over random
// update sizes, across the card's job boundaries and counter carries, with a
// stored key, after dupctx, and from several threads at once.
#include <openssl/core_names.h>

#include <algorithm>
#include <random>
#include <thread>

#include "provider_fixture.h"
#include "zolt_cardsim/keystore/keystore.h"
#include "zolt_pcie_frame.h"

namespace zolt::provider_test {
namespace {

constexpr std::size_t kJob = ZOLT_CTR_MAX_LEN;

// Update sizes: mostly small and unaligned, now and then one that spans jobs.
std::vector<std::size_t> random_sizes(std::size_t total, std::uint32_t seed) {
  // The standard fixes the output of mt19937, so a seed gives the same sizes on every run and a
  // failure can be repeated.
  std::mt19937 gen(seed);
  std::vector<std::size_t> sizes;
  for (std::size_t sum = 0; sum < total;) {
    const unsigned kind = gen() % 16;
    // Of the 16 kinds, 0 gives a full job or more, 1 to 3 give up to 4999 bytes and the other 12
    // up to 39. A size of 0 can come up, so empty updates are covered too. The sum may pass the
    // total; run() cuts each size to what is left.
    const std::size_t n = kind == 0 ? kJob + gen() % 40000 : kind < 4 ? gen() % 5000 : gen() % 40;
    sizes.push_back(n);
    sum += n;
  }
  return sizes;
}

// The seed also picks the plaintext pattern and, with 100 added, the split used for decryption.
struct StreamCase {
  const char* name;
  std::size_t length;
  Block iv;
  std::uint32_t seed;  // 0: the whole input in one update
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Read as a big-endian counter this is 2^128 - 128, so 128 blocks of 16 bytes, 2048 bytes in all,
// are used before it wraps to zero.
constexpr Block kIvNearWrap{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80};

const StreamCase kStreams[] = {
    {.name = "random_updates", .length = 5 * kJob + 777, .iv = kIv, .seed = 1},
    {.name = "random_updates_other_split", .length = 3 * kJob / 2 + 5, .iv = kIv, .seed = 2},
    // The counter passes 2^128 inside the second job: it wraps to zero as OpenSSL's does.
    {.name = "counter_wraps_between_jobs", .length = 2 * kJob + 33, .iv = kIvNearWrap, .seed = 3},
    {.name = "one_update_over_two_jobs", .length = 2 * kJob + 17, .iv = kIv, .seed = 0},
};

class Stream : public ProviderTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Stream, EqualsDefaultProviderBothWays) {
  const auto& c = GetParam();
  const Bytes plain = pattern(c.length, static_cast<std::uint8_t>(c.seed + 10));
  const Bytes expect = reference(plain, kKey, c.iv);
  // With no sizes listed, run() sends the whole input as its one closing update.
  const auto sizes = c.seed ? random_sizes(c.length, c.seed) : std::vector<std::size_t>{};

  Bytes cipher;
  auto enc = start(true, kKey.data(), c.iv);
  ASSERT_TRUE(run(enc.get(), plain, cipher, sizes)) << drain_errors();
  // Compared with == inside ASSERT_TRUE, so a failure prints the offset of the first wrong byte
  // and not both buffers. It is fatal because the decryption below takes this output as its input.
  ASSERT_TRUE(cipher == expect) << "first difference at byte "
                                << std::mismatch(cipher.begin(), cipher.end(), expect.begin()).first - cipher.begin();

  Bytes back;
  auto dec = start(false, kKey.data(), c.iv);
  // Another seed splits the ciphertext at other places than the plaintext, so the result must not
  // depend on where updates begin and end. The case with seed 0 is split here as well.
  ASSERT_TRUE(run(dec.get(), cipher, back, random_sizes(c.length, c.seed + 100))) << drain_errors();
  EXPECT_TRUE(back == plain);
}

INSTANTIATE_TEST_SUITE_P(Sm4Ctr, Stream, ::testing::ValuesIn(kStreams),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProviderTest, InPlaceParamsMidStreamAndReinitWithNewIv) {
  Bytes data = pattern(3000);
  const Bytes expect = reference(data);
  auto ctx = start(true, kKey.data());
  int n = 0;
  // Output and input are the same buffer. 1001 = 62 * 16 + 9, so the stream stops inside a block,
  // and the next update must first use the 7 key stream bytes left over.
  ASSERT_EQ(EVP_CipherUpdate(ctx.get(), data.data(), &n, data.data(), 1001), 1) << drain_errors();
  // Parameters that change nothing leave the stream where it is.
  int index = 0;
  unsigned timeout = 4000;
  const OSSL_PARAM same[] = {OSSL_PARAM_int(ZOLT_PROV_CIPHER_PARAM_KEY_INDEX, &index),
                             OSSL_PARAM_uint(ZOLT_PROV_PARAM_TIMEOUT_MS, &timeout), OSSL_PARAM_END};
  ASSERT_EQ(EVP_CIPHER_CTX_set_params(ctx.get(), same), 1) << drain_errors();
  ASSERT_EQ(EVP_CipherUpdate(ctx.get(), data.data() + 1001, &n, data.data() + 1001, 1999), 1) << drain_errors();
  EXPECT_TRUE(data == expect);

  // A new IV starts the stream again, with the key kept.
  Bytes again(3000);
  // A null cipher and a null key keep the ones already set; only the IV is replaced, which also
  // drops the position reached so far.
  ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, kIv.data(), 1, nullptr), 1) << drain_errors();
  // The plaintext is made anew, since data was overwritten by its own ciphertext.
  const Bytes plain = pattern(3000);
  ASSERT_EQ(EVP_CipherUpdate(ctx.get(), again.data(), &n, plain.data(), 3000), 1) << drain_errors();
  EXPECT_TRUE(again == expect);
}

TEST_F(ProviderTest, TheTimeLimitGoesUpToTheLargestTheLibraryCountsIn32Bits) {
  auto ctx = start(true, kKey.data());
  // 4294967 * 1000 = 4294967000 still fits in 32 bits, whose largest value is 4294967295, while
  // 4294968 * 1000 does not. Zero is refused as a limit. The last row shows that a refusal does
  // not keep a later valid value from being accepted.
  const struct {
    unsigned ms;
    int accepted;
  } rows[] = {{4294967, 1}, {4294968, 0}, {0, 0}, {1, 1}};
  for (const auto& row : rows) {
    unsigned timeout = row.ms;
    const OSSL_PARAM p[] = {OSSL_PARAM_uint(ZOLT_PROV_PARAM_TIMEOUT_MS, &timeout), OSSL_PARAM_END};
    EXPECT_EQ(EVP_CIPHER_CTX_set_params(ctx.get(), p), row.accepted) << row.ms;
  }
  drain_errors();
}

TEST_F(ProviderTest, DupctxContinuesTheStreamOnItsOwnHandle) {
  const Bytes plain = pattern(5000);
  const Bytes expect = reference(plain);
  auto ctx = start(true, kKey.data());
  Bytes out(plain.size());
  int n = 0;
  // 2021 = 126 * 16 + 5, so the copy is made in the middle of a block and must carry over the
  // unused rest of that key stream block along with the counter.
  ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, plain.data(), 2021), 1) << drain_errors();

  const auto before = ctl().handles(kNode, ::getpid()).size();
  CipherCtx dup(EVP_CIPHER_CTX_new());
  ASSERT_EQ(EVP_CIPHER_CTX_copy(dup.get(), ctx.get()), 1) << drain_errors();
  EXPECT_EQ(ctl().handles(kNode, ::getpid()).size(), before + 1) << "the duplicate opened no handle of its own";

  // Both go on from byte 2021, each on its own handle.
  Bytes out2 = out;
  // The original runs to the end before the duplicate moves. If the two shared a position, the
  // duplicate would go on from byte 5000 and its output would differ.
  ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data() + 2021, &n, plain.data() + 2021, 2979), 1) << drain_errors();
  ASSERT_EQ(EVP_CipherUpdate(dup.get(), out2.data() + 2021, &n, plain.data() + 2021, 2979), 1) << drain_errors();
  EXPECT_TRUE(out == expect);
  EXPECT_TRUE(out2 == expect);
}

TEST_F(ProviderTest, ContextsInParallelThreads) {
  constexpr int kThreads = 4;
  std::vector<Bytes> plain, got(kThreads);
  // Each thread gets its own length and pattern, so that data mixed up between threads shows as a
  // mismatch even though all use the same key and IV.
  for (int t = 0; t < kThreads; ++t) plain.push_back(pattern(300000 + 17 * t, static_cast<std::uint8_t>(40 + t)));
  std::vector<std::thread> threads;
  // Ints and not bools: the elements of a vector<bool> share bytes, so threads writing
  // neighbouring ones would race. This vector and got have their full size before the threads
  // start, so no element moves while it is written.
  std::vector<int> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      CipherCtx ctx(EVP_CIPHER_CTX_new());
      ok[t] = EVP_CipherInit_ex2(ctx.get(), ours_, kKey.data(), kIv.data(), 1, nullptr) == 1 &&
              run(ctx.get(), plain[t], got[t], random_sizes(plain[t].size(), 60 + t));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(ok[t]) << "thread " << t;
    EXPECT_TRUE(got[t] == reference(plain[t])) << "thread " << t;
  }
}

// The stored-key form: the key is imported into the simulated card's key store
// (the file the stand-in control library keeps in the same state directory).
class StoredKey : public ProviderTest {
 protected:
  static constexpr int kIndex = 9;
  static constexpr Block kStoredKey{0x3C, 0x5A, 0x96, 0x0F, 0xE1, 0x2D, 0x4B, 0x78,
                                    0x87, 0xB4, 0xD2, 0x1E, 0xF0, 0x69, 0xA5, 0xC3};
  void SetUp() override {
    ProviderTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it is checked
    // again here before the key store is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    keystore::Store store(keystore::default_state_dir() + "/keystore");
    std::string error;
    ASSERT_TRUE(store.update(
        [](std::vector<keystore::Key>& keys) {
          // An earlier run or test may have left a key at this index; it is removed first so that
          // exactly one entry matches.
          std::erase_if(keys, [](const auto& k) { return k.alg == 0 && k.index == kIndex; });
          keys.push_back({.alg = 0,
                          .index = kIndex,
                          .secret = Bytes(kStoredKey.begin(), kStoredKey.end()),
                          .pub = {},
                          .label = "provider-test"});
          return true;
        },
        &error))
        << error;
  }
};

TEST_F(StoredKey, EqualsOpenSslUnderThatKeyAndTheKeyNeverTravels) {
  const Bytes plain = pattern(kJob + 4000, 77);
  const Bytes expect = reference(plain, kStoredKey);
  int index = kIndex;
  const OSSL_PARAM params[] = {OSSL_PARAM_int(ZOLT_PROV_CIPHER_PARAM_KEY_INDEX, &index), OSSL_PARAM_END};
  // No key is passed at all: the index in the parameters is the only thing that names one.
  auto ctx = start(true, nullptr, kIv, params);
  Bytes out;
  ASSERT_TRUE(run(ctx.get(), plain, out, random_sizes(plain.size(), 5))) << drain_errors();
  EXPECT_TRUE(out == expect);

  const auto frames = ctl().frames();
  // Without this check, an empty record of frames would pass the loop below without testing
  // anything.
  ASSERT_FALSE(frames.empty());
  const std::string key_hex = to_hex(kStoredKey);
  for (const auto& f : frames) {
    // The length is tested first so that the command fields are there to be read. The counter-mode
    // frames carry the SM4 ECB encrypt code, and the command word tells the stored-key form apart.
    if (f.bytes.size() < 20 || wire::command_code(f.bytes) != ZOLT_CODE_CMD_SM4_ECB_ENCRYPT)
      continue;  // SM4 frames only
    EXPECT_EQ(wire::command_word(f.bytes), ZOLT_WORD_CTR_STORED_KEY) << "an SM4 frame without the stored-key qualifier";
    EXPECT_EQ(to_hex(f.bytes).find(key_hex), std::string::npos);
  }
}

TEST_F(StoredKey, KeyIndexOverridesAKeyGivenAtInit) {
  const Bytes plain = pattern(100, 8);
  int index = kIndex;
  const OSSL_PARAM params[] = {OSSL_PARAM_int(ZOLT_PROV_CIPHER_PARAM_KEY_INDEX, &index), OSSL_PARAM_END};
  // Both a key and an index are given in the same init; the output must match the stored key, not
  // kKey.
  auto ctx = start(true, kKey.data(), kIv, params);
  Bytes out;
  ASSERT_TRUE(run(ctx.get(), plain, out, {})) << drain_errors();
  EXPECT_TRUE(out == reference(plain, kStoredKey));
  // Starts at -1, which is neither the index nor 0, so a query that leaves it untouched is
  // noticed.
  int got = -1;
  OSSL_PARAM query[] = {OSSL_PARAM_int(ZOLT_PROV_CIPHER_PARAM_KEY_INDEX, &got), OSSL_PARAM_END};
  ASSERT_EQ(EVP_CIPHER_CTX_get_params(ctx.get(), query), 1);
  EXPECT_EQ(got, kIndex);
}

// A key given later, with no key index named alongside, ends stored-key mode.
TEST_F(StoredKey, AKeyGivenLaterEndsStoredKeyMode) {
  const Bytes plain = pattern(3000, 9);
  int index = kIndex;
  const OSSL_PARAM params[] = {OSSL_PARAM_int(ZOLT_PROV_CIPHER_PARAM_KEY_INDEX, &index), OSSL_PARAM_END};
  auto ctx = start(true, nullptr, kIv, params);
  Bytes out;
  ASSERT_TRUE(run(ctx.get(), plain, out, {1000})) << drain_errors();
  ASSERT_TRUE(out == reference(plain, kStoredKey));

  // The null cipher keeps SM4-CTR. The call names no parameters, so the new key alone has to
  // switch the context away from index 9, and the IV restarts the stream that run() finalised.
  ASSERT_EQ(EVP_EncryptInit_ex2(ctx.get(), nullptr, kKey.data(), kIv.data(), nullptr), 1) << drain_errors();
  ASSERT_TRUE(run(ctx.get(), plain, out, {1000})) << drain_errors();
  EXPECT_TRUE(out == reference(plain, kKey)) << "still under the stored key";
  int got = -1;
  OSSL_PARAM query[] = {OSSL_PARAM_int(ZOLT_PROV_CIPHER_PARAM_KEY_INDEX, &got), OSSL_PARAM_END};
  ASSERT_EQ(EVP_CIPHER_CTX_get_params(ctx.get(), query), 1);
  // Index 0 is what the context reports when it works with a key of its own.
  EXPECT_EQ(got, 0);
}

}  // namespace
}  // namespace zolt::provider_test

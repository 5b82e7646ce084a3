// ZOLT-RAND: bytes from the card's random-number command, directly and as the
// seed source of OpenSSL's own DRBG; a failing card gives an error and zeros.
#include <openssl/rand.h>

#include <cerrno>

#include "provider_fixture.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"

namespace zolt::provider_test {
namespace {

struct RandFree {
  void operator()(EVP_RAND_CTX* c) const { EVP_RAND_CTX_free(c); }
};
using RandCtx = std::unique_ptr<EVP_RAND_CTX, RandFree>;

class Rand : public ProviderTest {
 protected:
  // Returns a context that is not yet instantiated, so each caller must instantiate it before
  // drawing bytes. EVP_RAND_CTX_new takes its own reference to the algorithm, which is why the
  // fetched one can be freed right away.
  RandCtx make(EVP_RAND_CTX* parent = nullptr) {
    EVP_RAND* rand = EVP_RAND_fetch(libctx_, ZOLT_PROV_RAND_NAME, "provider=zolt");
    EXPECT_NE(rand, nullptr) << drain_errors();
    RandCtx ctx(EVP_RAND_CTX_new(rand, parent));
    EVP_RAND_free(rand);
    return ctx;
  }
  // The random-number frames the card took, and the bytes they asked for.
  std::size_t random_bytes_asked() {
    // The length of a random-number frame past its header is counted as the bytes it asked for.
    // The size test comes first, so the header is there to be read and the subtraction cannot go
    // below zero.
    std::size_t n = 0;
    for (const auto& f : ctl().frames())
      if (f.bytes.size() >= ZOLT_FRAME_HEADER_LEN && wire::command_code(f.bytes) == zolt_cmd_code(ZOLT_CMD_RANDOM_GEN))
        n += f.bytes.size() - ZOLT_FRAME_HEADER_LEN;
    return n;
  }
};

TEST_F(Rand, GeneratesFromTheCard) {
  auto ctx = make();
  ASSERT_EQ(EVP_RAND_instantiate(ctx.get(), 256, 0, nullptr, 0, nullptr), 1) << drain_errors();
  EXPECT_EQ(EVP_RAND_get_state(ctx.get()), EVP_RAND_STATE_READY);
  EXPECT_EQ(EVP_RAND_get_strength(ctx.get()), 256u);
  Bytes a(5000), b(5000);
  ASSERT_EQ(EVP_RAND_generate(ctx.get(), a.data(), a.size(), 256, 0, nullptr, 0), 1) << drain_errors();
  ASSERT_EQ(EVP_RAND_generate(ctx.get(), b.data(), b.size(), 256, 0, nullptr, 0), 1) << drain_errors();
  EXPECT_NE(a, b);
  // An exact match, 5000 + 5000 = 10000: a draw from the card during instantiation, or a request
  // rounded up, would fail here.
  EXPECT_EQ(random_bytes_asked(), a.size() + b.size());
}

TEST_F(Rand, SeedsOpenSslsDrbg) {
  auto seed = make();
  ASSERT_EQ(EVP_RAND_instantiate(seed.get(), 256, 0, nullptr, 0, nullptr), 1) << drain_errors();
  EVP_RAND* ctr = EVP_RAND_fetch(libctx_, "CTR-DRBG", "provider=default");
  ASSERT_NE(ctr, nullptr);
  // With the seed context as parent, the DRBG takes its entropy from the card when it is
  // instantiated.
  RandCtx drbg(EVP_RAND_CTX_new(ctr, seed.get()));
  EVP_RAND_free(ctr);
  // CTR-DRBG cannot be instantiated without a cipher name. OSSL_PARAM_utf8_string takes a
  // non-const pointer, hence the array, and the length leaves out the closing NUL: 12 - 1 = 11.
  char cipher[] = "AES-256-CTR";
  const OSSL_PARAM params[] = {OSSL_PARAM_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, sizeof cipher - 1),
                               OSSL_PARAM_END};
  ASSERT_EQ(EVP_RAND_instantiate(drbg.get(), 256, 0, nullptr, 0, params), 1) << drain_errors();
  Bytes out(64);
  ASSERT_EQ(EVP_RAND_generate(drbg.get(), out.data(), out.size(), 256, 0, nullptr, 0), 1) << drain_errors();
  // 32 bytes are the 256 bits of strength asked for; the DRBG may draw more, for a nonce say, so
  // this is a lower bound.
  EXPECT_GE(random_bytes_asked(), 32u) << "the DRBG was not seeded from the card";
}

TEST_F(Rand, CardFailuresGiveAnErrorAndNoBytes) {
  struct Row {
    const char* name;
    std::function<bool(cardsim::Client&)> arm;
    const char* error;
  };
  const Row rows[] = {
      {"read error", [](auto& c) { return c.fail_reads(cardsim::Target::node(kNode), EIO, 100); },
       "zolt_pcie_cmd_run returned 5 (EIO: Input/output error)"},
      {"status word", [](auto& c) { return c.answer_status(cardsim::Target::node(kNode), 3, 1, 1); },
       "the card answered the random-number command with status word 0x00000003"},
      // 262 is also the library's ZOLT_ERR_FRAME_LEN: from the card it is a status word all the same.
      {"status word 262", [](auto& c) { return c.answer_status(cardsim::Target::node(kNode), 262, 1); },
       "the card answered the random-number command with status word 0x00000106"},
      {"short answer", [](auto& c) { return c.cut_answers(cardsim::Target::node(kNode), 40, 1); },
       "the card's random answer was shorter than asked for"},
  };
  auto ctx = make();
  ASSERT_EQ(EVP_RAND_instantiate(ctx.get(), 256, 0, nullptr, 0, nullptr), 1) << drain_errors();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one context, so the last row's fault is cleared first. A failed generate must
    // also leave the context able to reach the card again, or the next row would not find its own
    // error text.
    ASSERT_TRUE(ctl().clear_faults());
    ASSERT_TRUE(r.arm(ctl())) << ctl().last_error();
    // Filled with 0xEE so that the zeros checked below must have been written by the failing call.
    Bytes out(3000, 0xEE);
    EXPECT_EQ(EVP_RAND_generate(ctx.get(), out.data(), out.size(), 256, 0, nullptr, 0), 0);
    const std::string errors = drain_errors();
    EXPECT_NE(errors.find(r.error), std::string::npos) << errors;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0; }));
  }
}

}  // namespace
}  // namespace zolt::provider_test

// The zolt provider against the card emulator: a library context with the
// provider (from the build tree) and the default provider, SM4-CTR from both,
// and the error queue read back as text.
#pragma once

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <memory>
#include <string>
#include <vector>

#include "ctr_device.h"
#include "zolt_cardops/hex.h"
#include "zolt_provider.h"

namespace zolt::provider_test {

// The counter-mode tests' key, IV (near a byte wrap) and data.
using ctr_test::Block;
using ctr_test::Bytes;
using ctr_test::kIv;
using ctr_test::kKey;
using ctr_test::kNode;
using ctr_test::pattern;

using cardops::to_hex;

// Every error in the queue as one text (reason string and data), emptying it.
inline std::string drain_errors() {
  std::string all;
  ERR_print_errors_cb(
      [](const char* str, size_t len, void* u) {
        static_cast<std::string*>(u)->append(str, len);
        return 1;
      },
      &all);
  return all;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

class ProviderTest : public cardsim::test::DeviceTest {
 protected:
  static void SetUpTestSuite() {
    libctx_ = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_set_default_search_path(libctx_, ZOLT_PROVIDER_DIR);
    zolt_ = OSSL_PROVIDER_load(libctx_, "zolt");
    default_ = OSSL_PROVIDER_load(libctx_, "default");
    ours_ = EVP_CIPHER_fetch(libctx_, "SM4-CTR", "provider=zolt");
    reference_ = EVP_CIPHER_fetch(libctx_, "SM4-CTR", "provider=default");
  }
  static void TearDownTestSuite() {
    EVP_CIPHER_free(ours_);
    EVP_CIPHER_free(reference_);
    OSSL_PROVIDER_unload(zolt_);
    OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(libctx_);
  }
  void SetUp() override {
    DeviceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(zolt_, nullptr) << "zolt.so not loaded from " ZOLT_PROVIDER_DIR ": " << drain_errors();
    ASSERT_NE(ours_, nullptr) << drain_errors();
    ASSERT_NE(reference_, nullptr) << drain_errors();
    ASSERT_STREQ(OSSL_PROVIDER_get0_name(EVP_CIPHER_get0_provider(ours_)), "zolt");
    ERR_clear_error();
  }

  // A context of ours, initialised; `params` may carry key-index or timeout-ms.
  CipherCtx start(bool encrypt, const std::uint8_t* key, const Block& iv = kIv, const OSSL_PARAM* params = nullptr,
                  EVP_CIPHER* cipher = nullptr) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    const int ok = EVP_CipherInit_ex2(ctx.get(), cipher ? cipher : ours_, key, iv.data(), encrypt ? 1 : 0, params);
    EXPECT_EQ(ok, 1) << drain_errors();
    return ctx;
  }

  // SM4-CTR of `in` in one go with the default provider.
  static Bytes reference(const Bytes& in, const Block& key = kKey, const Block& iv = kIv) {
    Bytes out(in.size());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx.get(), reference_, key.data(), iv.data(), nullptr), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    return out;
  }

  // Runs `in` through `ctx` in updates of the given sizes, then one with the rest.
  static bool run(EVP_CIPHER_CTX* ctx, const Bytes& in, Bytes& out, const std::vector<std::size_t>& sizes) {
    out.assign(in.size(), 0);
    std::size_t at = 0;
    const auto update = [&](std::size_t n) {
      int got = -1;
      const bool ok = EVP_CipherUpdate(ctx, out.data() + at, &got, in.data() + at, static_cast<int>(n)) == 1 &&
                      got == static_cast<int>(n);
      at += n;
      return ok;
    };
    for (const std::size_t s : sizes)
      if (!update(std::min(s, in.size() - at))) return false;
    if (at < in.size() && !update(in.size() - at)) return false;
    int tail = -1;
    return EVP_CipherFinal_ex(ctx, out.data() + at, &tail) == 1 && tail == 0;
  }

  static OSSL_LIB_CTX* libctx_;
  static OSSL_PROVIDER* zolt_;
  static OSSL_PROVIDER* default_;
  static EVP_CIPHER* ours_;
  static EVP_CIPHER* reference_;
};

inline OSSL_LIB_CTX* ProviderTest::libctx_ = nullptr;
inline OSSL_PROVIDER* ProviderTest::zolt_ = nullptr;
inline OSSL_PROVIDER* ProviderTest::default_ = nullptr;
inline EVP_CIPHER* ProviderTest::ours_ = nullptr;
inline EVP_CIPHER* ProviderTest::reference_ = nullptr;

}  // namespace zolt::provider_test

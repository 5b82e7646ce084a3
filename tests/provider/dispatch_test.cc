// A dispatch entry takes only the function type OpenSSL defines for its kind:
// a function of another signature is refused at compile time (here asked of
// the compiler with a concept instead of a build that must fail).
#include <gtest/gtest.h>

#include "provider/dispatch.h"

namespace zolt::provider {
namespace {

#define ZOLT_TAKES(kind)                 \
  template <class F>                     \
  concept takes_##kind = requires(F f) { \
    dispatch::kind(f);                   \
  };

ZOLT_TAKES(cipher_update)
ZOLT_TAKES(cipher_encrypt_init)
ZOLT_TAKES(cipher_get_params)
ZOLT_TAKES(rand_generate)
ZOLT_TAKES(provider_query_operation)

// The provider's functions are noexcept; that converts.
static_assert(takes_cipher_update<OSSL_FUNC_cipher_update_fn*>);
static_assert(
    takes_cipher_update<int (*)(void*, unsigned char*, size_t*, size_t, const unsigned char*, size_t) noexcept>);
// cipher_final's signature, an int length, one argument short, a return type of another kind.
static_assert(!takes_cipher_update<OSSL_FUNC_cipher_final_fn*>);
static_assert(!takes_cipher_update<int (*)(void*, unsigned char*, int*, size_t, const unsigned char*, size_t)>);
static_assert(!takes_cipher_update<int (*)(void*, unsigned char*, size_t*, size_t, const unsigned char*)>);
static_assert(!takes_cipher_update<void* (*)(void*)>);
// A context taken as a typed pointer is refused too: the table passes void*.
static_assert(!takes_cipher_encrypt_init<int (*)(int*, const unsigned char*, size_t, const unsigned char*, size_t,
                                                 const OSSL_PARAM[])>);
static_assert(takes_cipher_get_params<int (*)(OSSL_PARAM[])>);
static_assert(!takes_cipher_get_params<int (*)(void*, OSSL_PARAM[])>);  // get_ctx_params' signature
static_assert(!takes_rand_generate<OSSL_FUNC_cipher_update_fn*>);
static_assert(takes_provider_query_operation<OSSL_FUNC_provider_query_operation_fn*>);
static_assert(!takes_provider_query_operation<OSSL_ALGORITHM* (*)(void*, int, int*)>);  // a non-const result

TEST(Dispatch, EntriesCarryTheirKindsNumber) {
  const OSSL_DISPATCH update = dispatch::cipher_update(nullptr);
  const OSSL_DISPATCH generate = dispatch::rand_generate(nullptr);
  EXPECT_EQ(update.function_id, OSSL_FUNC_CIPHER_UPDATE);
  EXPECT_EQ(generate.function_id, OSSL_FUNC_RAND_GENERATE);
  EXPECT_EQ(dispatch::kEnd.function_id, 0);
}

}  // namespace
}  // namespace zolt::provider

// Entries of the provider's dispatch tables. A table stores every function as
// void (*)(void), so a cast at the table would take a function of any
// signature; here each function kind has a wrapper of its own that takes only
// OpenSSL's type for that kind (OSSL_FUNC_<kind>_fn, core_dispatch.h), and a
// function of another signature does not compile. Each kind's number and type
// are paired once, below.
#pragma once

#include <openssl/core.h>
#include <openssl/core_dispatch.h>

#define ZOLT_DISPATCH_KIND(kind, id)                           \
  inline OSSL_DISPATCH kind(OSSL_FUNC_##kind##_fn* function) { \
    return {(id), reinterpret_cast<void (*)(void)>(function)}; \
  }

namespace zolt::provider::dispatch {

ZOLT_DISPATCH_KIND(provider_teardown, OSSL_FUNC_PROVIDER_TEARDOWN)
ZOLT_DISPATCH_KIND(provider_gettable_params, OSSL_FUNC_PROVIDER_GETTABLE_PARAMS)
ZOLT_DISPATCH_KIND(provider_get_params, OSSL_FUNC_PROVIDER_GET_PARAMS)
ZOLT_DISPATCH_KIND(provider_query_operation, OSSL_FUNC_PROVIDER_QUERY_OPERATION)
ZOLT_DISPATCH_KIND(provider_get_reason_strings, OSSL_FUNC_PROVIDER_GET_REASON_STRINGS)

ZOLT_DISPATCH_KIND(cipher_newctx, OSSL_FUNC_CIPHER_NEWCTX)
ZOLT_DISPATCH_KIND(cipher_freectx, OSSL_FUNC_CIPHER_FREECTX)
ZOLT_DISPATCH_KIND(cipher_dupctx, OSSL_FUNC_CIPHER_DUPCTX)
ZOLT_DISPATCH_KIND(cipher_encrypt_init, OSSL_FUNC_CIPHER_ENCRYPT_INIT)
ZOLT_DISPATCH_KIND(cipher_decrypt_init, OSSL_FUNC_CIPHER_DECRYPT_INIT)
ZOLT_DISPATCH_KIND(cipher_update, OSSL_FUNC_CIPHER_UPDATE)
ZOLT_DISPATCH_KIND(cipher_final, OSSL_FUNC_CIPHER_FINAL)
ZOLT_DISPATCH_KIND(cipher_cipher, OSSL_FUNC_CIPHER_CIPHER)
ZOLT_DISPATCH_KIND(cipher_get_params, OSSL_FUNC_CIPHER_GET_PARAMS)
ZOLT_DISPATCH_KIND(cipher_get_ctx_params, OSSL_FUNC_CIPHER_GET_CTX_PARAMS)
ZOLT_DISPATCH_KIND(cipher_set_ctx_params, OSSL_FUNC_CIPHER_SET_CTX_PARAMS)
ZOLT_DISPATCH_KIND(cipher_gettable_params, OSSL_FUNC_CIPHER_GETTABLE_PARAMS)
ZOLT_DISPATCH_KIND(cipher_gettable_ctx_params, OSSL_FUNC_CIPHER_GETTABLE_CTX_PARAMS)
ZOLT_DISPATCH_KIND(cipher_settable_ctx_params, OSSL_FUNC_CIPHER_SETTABLE_CTX_PARAMS)

ZOLT_DISPATCH_KIND(rand_newctx, OSSL_FUNC_RAND_NEWCTX)
ZOLT_DISPATCH_KIND(rand_freectx, OSSL_FUNC_RAND_FREECTX)
ZOLT_DISPATCH_KIND(rand_instantiate, OSSL_FUNC_RAND_INSTANTIATE)
ZOLT_DISPATCH_KIND(rand_uninstantiate, OSSL_FUNC_RAND_UNINSTANTIATE)
ZOLT_DISPATCH_KIND(rand_generate, OSSL_FUNC_RAND_GENERATE)
ZOLT_DISPATCH_KIND(rand_reseed, OSSL_FUNC_RAND_RESEED)
ZOLT_DISPATCH_KIND(rand_get_seed, OSSL_FUNC_RAND_GET_SEED)
ZOLT_DISPATCH_KIND(rand_clear_seed, OSSL_FUNC_RAND_CLEAR_SEED)
ZOLT_DISPATCH_KIND(rand_enable_locking, OSSL_FUNC_RAND_ENABLE_LOCKING)
ZOLT_DISPATCH_KIND(rand_lock, OSSL_FUNC_RAND_LOCK)
ZOLT_DISPATCH_KIND(rand_unlock, OSSL_FUNC_RAND_UNLOCK)
ZOLT_DISPATCH_KIND(rand_get_ctx_params, OSSL_FUNC_RAND_GET_CTX_PARAMS)
ZOLT_DISPATCH_KIND(rand_set_ctx_params, OSSL_FUNC_RAND_SET_CTX_PARAMS)
ZOLT_DISPATCH_KIND(rand_gettable_ctx_params, OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS)
ZOLT_DISPATCH_KIND(rand_settable_ctx_params, OSSL_FUNC_RAND_SETTABLE_CTX_PARAMS)
ZOLT_DISPATCH_KIND(rand_verify_zeroization, OSSL_FUNC_RAND_VERIFY_ZEROIZATION)

// The row that ends every table.
inline constexpr OSSL_DISPATCH kEnd{0, nullptr};

}  // namespace zolt::provider::dispatch

#undef ZOLT_DISPATCH_KIND

// Owners for OpenSSL objects.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

namespace zolt::ctl {

// The free function is part of the type, so the deleter holds no data and an owner needs no
// constructor argument for it.
template <auto Free>
struct OsslFree {
  template <class T>
  void operator()(T* p) const {
    // unique_ptr calls its deleter only for a non-null pointer, so p is never null here.
    Free(p);
  }
};

using Bn = std::unique_ptr<BIGNUM, OsslFree<BN_clear_free>>;  // may hold key material
using BnCtx = std::unique_ptr<BN_CTX, OsslFree<BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, OsslFree<EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, OsslFree<EC_POINT_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, OsslFree<EVP_CIPHER_CTX_free>>;

}  // namespace zolt::ctl

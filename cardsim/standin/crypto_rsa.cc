// RSA 2048 keys in the card's raw layout: d, and n || e.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "zolt_cardsim/standin/crypto.h"
#include "zolt_cardsim/standin/ossl_ptr.h"

namespace zolt::ctl {
namespace {

// The exponent is kept in four big-endian bytes after n, so a public key is 256 + 4 = 260 bytes
// and 65537 is stored as 00 01 00 01.
constexpr std::size_t kExponentLen = 4;

// OpenSSL allocates the number because b starts as null, and the returned Bn owns it. A parameter
// that can't be read leaves a null Bn, which rsa_generate tests for.
Bn param(const EVP_PKEY* key, const char* name) {
  BIGNUM* b = nullptr;
  EVP_PKEY_get_bn_param(key, name, &b);
  return Bn(b);
}

Bytes pad_to(const BIGNUM* b, std::size_t len) {
  Bytes out(len);
  // Leading zeros are kept so the fields have fixed widths; a number that needs more than len
  // bytes gives -1 and so an empty result.
  if (BN_bn2binpad(b, out.data(), static_cast<int>(len)) < 0) out.clear();
  return out;
}

Bn bn_of(ByteView b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

}  // namespace

std::optional<RsaPair> rsa_generate() {
  // The bit count goes through a variadic argument that is read back as size_t, so its type must
  // be exactly that.
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{kRsaModLen * 8}));
  if (!key) return std::nullopt;
  Bn n = param(key.get(), OSSL_PKEY_PARAM_RSA_N), e = param(key.get(), OSSL_PKEY_PARAM_RSA_E),
     d = param(key.get(), OSSL_PKEY_PARAM_RSA_D);
  if (!n || !e || !d) return std::nullopt;
  RsaPair pair{pad_to(d.get(), kRsaModLen), pad_to(n.get(), kRsaModLen)};
  Bytes eb = pad_to(e.get(), kExponentLen);
  if (pair.priv.empty() || pair.pub.empty() || eb.empty()) return std::nullopt;
  pair.pub.insert(pair.pub.end(), eb.begin(), eb.end());
  return pair;
}

// A pair matches when a random message survives encryption with e and decryption with d.
bool rsa_pair_matches(ByteView priv, ByteView pub) {
  // The sizes come first because first() and subspan() below are undefined past the end of the
  // view.
  if (priv.size() != kRsaModLen || pub.size() != kRsaModLen + kExponentLen) return false;
  Bn n = bn_of(pub.first(kRsaModLen)), e = bn_of(pub.subspan(kRsaModLen)), d = bn_of(priv);
  BnCtx ctx(BN_CTX_new());
  Bn m(BN_new()), c(BN_new()), back(BN_new());
  if (!n || !e || !d || !ctx || !m || !c || !back) return false;
  // The modulus must use all 2048 bits: one whose first byte is 0x7F has 2047 and is refused.
  if (BN_num_bits(n.get()) != static_cast<int>(kRsaModLen * 8) || BN_is_zero(e.get()) || BN_is_zero(d.get()))
    return false;
  return BN_rand_range(m.get(), n.get()) == 1 && BN_mod_exp(c.get(), m.get(), e.get(), n.get(), ctx.get()) == 1 &&
         BN_mod_exp(back.get(), c.get(), d.get(), n.get(), ctx.get()) == 1 && BN_cmp(m.get(), back.get()) == 0;
}

}  // namespace zolt::ctl

// Elliptic-curve keys and SM2 encryption (GM/T 0003.4: C1 || C3 || C2, C1 without its 04 prefix).
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "zolt_cardsim/standin/crypto.h"
#include "zolt_cardsim/standin/ossl_ptr.h"

namespace zolt::ctl {
namespace {

Group group_of(Curve curve) {
  constexpr int kNids[] = {NID_sm2, NID_X9_62_prime256v1, NID_secp256k1};
  return Group(EC_GROUP_new_by_curve_name(kNids[static_cast<int>(curve)]));
}

// x || y of an affine point; empty for the point at infinity.
Bytes point_bytes(const EC_GROUP* g, const EC_POINT* p, BN_CTX* ctx) {
  std::uint8_t oct[1 + kEcPointLen];
  if (EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, oct, sizeof oct, ctx) != sizeof oct) return {};
  return Bytes(oct + 1, oct + sizeof oct);
}

Point point_of(const EC_GROUP* g, ByteView xy, BN_CTX* ctx) {
  if (xy.size() != kEcPointLen) return nullptr;
  std::uint8_t oct[1 + kEcPointLen] = {0x04};
  std::copy(xy.begin(), xy.end(), oct + 1);
  Point p(EC_POINT_new(g));
  if (!p || EC_POINT_oct2point(g, p.get(), oct, sizeof oct, ctx) != 1) return nullptr;
  return p;
}

// A scalar in [1, n-1], or null.
Bn scalar_of(const EC_GROUP* g, ByteView d) {
  if (d.size() != kEcScalarLen) return nullptr;
  Bn k(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
  if (!k || BN_is_zero(k.get()) || BN_cmp(k.get(), EC_GROUP_get0_order(g)) >= 0) return nullptr;
  return k;
}

Bytes scalar_bytes(const BIGNUM* k) {
  Bytes out(kEcScalarLen);
  if (BN_bn2binpad(k, out.data(), static_cast<int>(out.size())) < 0) out.clear();
  return out;
}

Bytes mul_bytes(const EC_GROUP* g, const BIGNUM* k, const EC_POINT* p, BN_CTX* ctx) {
  Point r(EC_POINT_new(g));
  if (!r) return {};
  int ok = p ? EC_POINT_mul(g, r.get(), nullptr, p, k, ctx) : EC_POINT_mul(g, r.get(), k, nullptr, nullptr, ctx);
  return ok == 1 ? point_bytes(g, r.get(), ctx) : Bytes{};
}

// SM3 counter-mode key derivation over x2 || y2.
Bytes kdf(ByteView z, std::size_t len) {
  Bytes out;
  for (std::uint32_t ct = 1; out.size() < len; ++ct) {
    Bytes in(z.begin(), z.end());
    for (int s = 24; s >= 0; s -= 8) in.push_back(static_cast<std::uint8_t>(ct >> s));
    Bytes h = sm3(in);
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(len);
  return out;
}

bool all_zero(ByteView b) {
  for (auto v : b)
    if (v) return false;
  return true;
}

// C3 = SM3(x2 || msg || y2); C2 = msg xor KDF(x2 || y2).
Bytes c3_of(ByteView shared, ByteView msg) {
  Bytes in(shared.begin(), shared.begin() + kEcScalarLen);
  in.insert(in.end(), msg.begin(), msg.end());
  in.insert(in.end(), shared.begin() + kEcScalarLen, shared.end());
  return sm3(in);
}

}  // namespace

std::optional<EcPair> ec_generate(Curve curve) {
  Group g = group_of(curve);
  BnCtx ctx(BN_CTX_new());
  Bn k(BN_new());
  if (!g || !ctx || !k) return std::nullopt;
  do {
    if (BN_priv_rand_range(k.get(), EC_GROUP_get0_order(g.get())) != 1) return std::nullopt;
  } while (BN_is_zero(k.get()));
  EcPair pair{scalar_bytes(k.get()), mul_bytes(g.get(), k.get(), nullptr, ctx.get())};
  if (pair.priv.empty() || pair.pub.empty()) return std::nullopt;
  return pair;
}

std::optional<Bytes> ec_public_of(Curve curve, ByteView priv) {
  Group g = group_of(curve);
  BnCtx ctx(BN_CTX_new());
  if (!g || !ctx) return std::nullopt;
  Bn k = scalar_of(g.get(), priv);
  if (!k) return std::nullopt;
  Bytes pub = mul_bytes(g.get(), k.get(), nullptr, ctx.get());
  if (pub.empty()) return std::nullopt;
  return pub;
}

std::optional<Bytes> sm2_encrypt(ByteView pub, ByteView msg) {
  Group g = group_of(Curve::kSm2);
  BnCtx ctx(BN_CTX_new());
  if (!g || !ctx || msg.empty()) return std::nullopt;
  Point p = point_of(g.get(), pub, ctx.get());
  if (!p) return std::nullopt;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto eph = ec_generate(Curve::kSm2);
    if (!eph) return std::nullopt;
    Bn k = scalar_of(g.get(), eph->priv);
    wipe(eph->priv);
    Bytes shared = mul_bytes(g.get(), k.get(), p.get(), ctx.get());
    if (shared.empty()) return std::nullopt;
    Bytes t = kdf(shared, msg.size());
    if (all_zero(t)) continue;
    Bytes out = eph->pub;
    Bytes c3 = c3_of(shared, msg);
    out.insert(out.end(), c3.begin(), c3.end());
    for (std::size_t i = 0; i < msg.size(); ++i) out.push_back(msg[i] ^ t[i]);
    wipe(shared);
    wipe(t);
    return out;
  }
  return std::nullopt;
}

std::optional<Bytes> sm2_decrypt(ByteView priv, ByteView cipher) {
  if (cipher.size() <= kSm2CipherOverhead) return std::nullopt;
  Group g = group_of(Curve::kSm2);
  BnCtx ctx(BN_CTX_new());
  if (!g || !ctx) return std::nullopt;
  Bn d = scalar_of(g.get(), priv);
  Point c1 = point_of(g.get(), cipher.first(kEcPointLen), ctx.get());
  if (!d || !c1) return std::nullopt;
  Bytes shared = mul_bytes(g.get(), d.get(), c1.get(), ctx.get());
  if (shared.empty()) return std::nullopt;
  ByteView c2 = cipher.subspan(kSm2CipherOverhead);
  Bytes t = kdf(shared, c2.size());
  std::optional<Bytes> msg;
  if (!all_zero(t)) {
    msg.emplace(c2.size());
    for (std::size_t i = 0; i < c2.size(); ++i) (*msg)[i] = c2[i] ^ t[i];
    if (!equal_ct(c3_of(shared, *msg), cipher.subspan(kEcPointLen, kSm3Len))) {
      wipe(*msg);
      msg.reset();
    }
  }
  wipe(shared);
  wipe(t);
  return msg;
}

}  // namespace zolt::ctl

/*
 * Makes new keys and checks those handed in, guided by one table that gives each algorithm its
 * kind and accepted sizes. Generation and acceptance both look the algorithm up first and then
 * branch: curve keys go by their curve, RSA to its own functions, and the rest are plain bytes
 * whose public part is a check value. No state is kept between calls, and the output is written
 * only on success.
 */
#include "zolt_cardsim/standin/key_material.h"

#include <array>

#include "zoltctl.h"

namespace zolt::ctl {
namespace {

struct AlgRow {
  int alg;
  bool asymmetric;
  std::array<std::uint32_t, 4> bits;  // accepted key sizes, 0 for unused slots
};

constexpr AlgRow kAlgs[] = {
    {ZO_ALG_SM4, false, {128}},
    {ZO_ALG_SM1, false, {128}},
    {ZO_ALG_SM2, true, {256}},
    {ZO_ALG_ECC_SECP_256R1, true, {256}},
    {ZO_ALG_RSA, true, {2048}},
    {ZO_ALG_AES, false, {128}},
    {ZO_ALG_DES, false, {128}},
    {ZO_ALG_SM7, false, {128}},
    {ZO_ALG_ECC_SECP_256K1, true, {256}},
    {ZO_ALG_HMAC, false, {128, 256, 384, 512}},
};

const AlgRow* row_of(int alg) {
  for (const auto& r : kAlgs)
    if (r.alg == alg) return &r;
  return nullptr;
}

bool bits_accepted(const AlgRow& r, std::uint32_t bits) {
  // Unused slots hold 0 and are skipped, so a size of 0, such as that of an empty secret, is never
  // accepted.
  for (auto b : r.bits)
    if (b != 0 && b == bits) return true;
  return false;
}

// Callers also use the empty result as the test for "not a curve key", which covers RSA and the
// symmetric algorithms.
std::optional<Curve> curve_of(int alg) {
  switch (alg) {
    case ZO_ALG_SM2: return Curve::kSm2;
    case ZO_ALG_ECC_SECP_256R1: return Curve::kP256;
    case ZO_ALG_ECC_SECP_256K1: return Curve::kSecp256k1;
    default: return std::nullopt;
  }
}

int accept_pair(int alg, ByteView secret, ByteView pub, Material* out) {
  if (auto curve = curve_of(alg)) {
    auto derived = ec_public_of(*curve, secret);
    // The public point is always computed from the scalar; a given one is only compared with it,
    // and the computed one is stored.
    if (!derived || (!pub.empty() && !equal_ct(*derived, pub))) return ZOLT_CTL_ERR_BAD_KEY;
    *out = {Bytes(secret.begin(), secret.end()), std::move(*derived)};
    return ZOLT_CTL_OK;
  }
  // For RSA nothing is derived: an empty public part fails the size check in rsa_pair_matches.
  if (!rsa_pair_matches(secret, pub)) return ZOLT_CTL_ERR_BAD_KEY;
  *out = {Bytes(secret.begin(), secret.end()), Bytes(pub.begin(), pub.end())};
  return ZOLT_CTL_OK;
}

}  // namespace

bool alg_known(int alg) { return row_of(alg) != nullptr; }

bool alg_asymmetric(int alg) {
  const AlgRow* r = row_of(alg);
  return r && r->asymmetric;
}

// SM4 and AES keys: the first bytes of the zero block encrypted under the key;
// the card's other symmetric keys: the first bytes of SM3(key).
Bytes check_value(int alg, ByteView key) {
  static constexpr std::uint8_t kZero[kSm4Len] = {};
  Bytes cv = alg == ZO_ALG_SM4   ? sm4_ecb_block(key, kZero)
             : alg == ZO_ALG_AES ? aes128_ecb_block(key, kZero)
                                 : sm3(key);
  // The size test keeps a failed, empty result empty; resizing it would produce eight zero bytes
  // that look like a real check value.
  if (cv.size() >= kCheckValueLen) cv.resize(kCheckValueLen);
  return cv;
}

bool stored_sizes_fit(int alg, std::size_t secret_len, std::size_t pub_len) {
  const AlgRow* r = row_of(alg);
  if (!r) return false;
  if (curve_of(alg)) return secret_len == kEcScalarLen && (pub_len == 0 || pub_len == kEcPointLen);
  if (alg == ZO_ALG_RSA) return secret_len == kRsaModLen && (pub_len == 0 || pub_len == kRsaModLen + 4);
  // The limit of 64 bytes comes before the cast to 32 bits: a length of 2^29 + 16 bytes would
  // otherwise wrap to 128 bits and pass.
  return secret_len <= 64 && bits_accepted(*r, static_cast<std::uint32_t>(secret_len * 8)) &&
         (pub_len == 0 || pub_len == kCheckValueLen);
}

int generate_material(int alg, std::uint32_t key_bits, Material* out) {
  const AlgRow* r = row_of(alg);
  // For curve and RSA keys the size is only checked here, since their generators have fixed sizes;
  // for the others it sets the length, 128 bits giving 16 bytes.
  if (!r || !bits_accepted(*r, key_bits)) return ZOLT_CTL_ERR_ARGUMENT;
  if (auto curve = curve_of(alg)) {
    auto pair = ec_generate(*curve);
    if (!pair) return ZOLT_CTL_ERR_CRYPTO;
    *out = {std::move(pair->priv), std::move(pair->pub)};
  } else if (alg == ZO_ALG_RSA) {
    auto pair = rsa_generate();
    if (!pair) return ZOLT_CTL_ERR_CRYPTO;
    *out = {std::move(pair->priv), std::move(pair->pub)};
  } else {
    Bytes key = random_bytes(key_bits / 8);
    if (key.empty()) return ZOLT_CTL_ERR_CRYPTO;
    *out = {key, check_value(alg, key)};
  }
  return ZOLT_CTL_OK;
}

int accept_material(int alg, ByteView secret, ByteView pub, Material* out) {
  const AlgRow* r = row_of(alg);
  if (!r) return ZOLT_CTL_ERR_ARGUMENT;
  if (r->asymmetric) return accept_pair(alg, secret, pub, out);
  // A symmetric key must come without a public part, because that place is filled with the check
  // value computed below.
  if (!pub.empty() || !bits_accepted(*r, static_cast<std::uint32_t>(secret.size() * 8))) return ZOLT_CTL_ERR_BAD_KEY;
  Bytes key(secret.begin(), secret.end());
  *out = {key, check_value(alg, key)};
  return ZOLT_CTL_OK;
}

}  // namespace zolt::ctl

// The simulated card's cryptography, on OpenSSL 3.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zolt::ctl {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kEcScalarLen = 32;
inline constexpr std::size_t kEcPointLen = 64;  // x || y
inline constexpr std::size_t kSm3Len = 32;
inline constexpr std::size_t kSm4Len = 16;

bool random_bytes(std::span<std::uint8_t> out);
Bytes random_bytes(std::size_t n);
Bytes sm3(ByteView data);
Bytes hmac_sm3(ByteView key, ByteView data);
// PBKDF2-HMAC-SM3, the verifier the card keeps instead of a password hash.
Bytes password_verifier(ByteView salt, ByteView secret, std::uint32_t iterations);
bool equal_ct(ByteView a, ByteView b);
void wipe(Bytes& b);

Bytes sm4_ecb_block(ByteView key, ByteView block);
Bytes aes128_ecb_block(ByteView key, ByteView block);
std::optional<Bytes> sm4_cbc(ByteView key, ByteView data, bool encrypt);  // zero IV, PKCS#7
std::optional<Bytes> sm4_ctr(ByteView key, ByteView iv, ByteView data);

enum class Curve { kSm2, kP256, kSecp256k1 };
// Private scalar (32 bytes) and public point x || y (64 bytes).
struct EcPair {
  Bytes priv;
  Bytes pub;
};
std::optional<EcPair> ec_generate(Curve curve);
std::optional<Bytes> ec_public_of(Curve curve, ByteView priv);

// SM2 public-key encryption with a fresh ephemeral key: C1 (x || y) || C3 || C2.
std::optional<Bytes> sm2_encrypt(ByteView pub, ByteView msg);
std::optional<Bytes> sm2_decrypt(ByteView priv, ByteView cipher);
inline constexpr std::size_t kSm2CipherOverhead = kEcPointLen + kSm3Len;

// RSA: private key d (256 bytes), public key n (256) || e (4).
inline constexpr std::size_t kRsaModLen = 256;
struct RsaPair {
  Bytes priv;
  Bytes pub;
};
std::optional<RsaPair> rsa_generate();
bool rsa_pair_matches(ByteView priv, ByteView pub);

}  // namespace zolt::ctl

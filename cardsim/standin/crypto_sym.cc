// Hashes, MACs and block ciphers of the simulated card.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "zolt_cardsim/standin/crypto.h"
#include "zolt_cardsim/standin/ossl_ptr.h"

namespace zolt::ctl {
namespace {

// One-shot run over the whole input, shared by the ciphers below. Each failure gives nullopt,
// including bad padding found while decrypting.
std::optional<Bytes> run_cipher(const EVP_CIPHER* cipher, ByteView key, const std::uint8_t* iv, ByteView data,
                                bool encrypt, bool pad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // OpenSSL takes the key as a bare pointer and reads as many bytes as the cipher needs, so a
  // shorter key would be read past its end.
  if (!ctx || !cipher || key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher))) return std::nullopt;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1) return std::nullopt;
  // Without padding a block mode accepts only whole blocks: a 15-byte ECB input fails in the final
  // step.
  EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  // Padding adds up to one block: 16 bytes of data become 32.
  Bytes out(data.size() + 16);
  int n1 = 0, n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
    // When decryption fails at the final step, the update has already written plaintext here.
    wipe(out);
    return std::nullopt;
  }
  // Decrypting 32 bytes that hold 20 padded ones gives n1 = 16 and n2 = 4, so the 48-byte buffer
  // shrinks to 20.
  out.resize(static_cast<std::size_t>(n1) + static_cast<std::size_t>(n2));
  return out;
}

}  // namespace

bool random_bytes(std::span<std::uint8_t> out) { return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1; }

// An empty result for a nonzero n means the random source failed.
Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  if (!random_bytes(b)) b.clear();
  return b;
}

Bytes sm3(ByteView data) {
  Bytes out(kSm3Len);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr) != 1) out.clear();
  return out;
}

Bytes hmac_sm3(ByteView key, ByteView data) {
  Bytes out(kSm3Len);
  unsigned int n = 0;
  if (!HMAC(EVP_sm3(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n)) out.clear();
  return out;
}

Bytes password_verifier(ByteView salt, ByteView secret, std::uint32_t iterations) {
  Bytes out(kSm3Len);
  // OpenSSL takes the count as an int, so a larger value would turn negative in the cast below.
  if (iterations == 0 || iterations > INT32_MAX) return {};
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(secret.data()), static_cast<int>(secret.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sm3(),
                        static_cast<int>(out.size()), out.data()) != 1)
    out.clear();
  return out;
}

// Two empty values don't match, so results left empty by failed computations never count as equal.
// Only the contents are compared in constant time; a difference in length returns at once.
bool equal_ct(ByteView a, ByteView b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(Bytes& b) {
  // Cleansing must come before clear(), which only sets the size to zero and leaves the bytes in
  // memory.
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  b.clear();
}

Bytes sm4_ecb_block(ByteView key, ByteView block) {
  return run_cipher(EVP_sm4_ecb(), key, nullptr, block, true, false).value_or(Bytes{});
}

Bytes aes128_ecb_block(ByteView key, ByteView block) {
  return run_cipher(EVP_aes_128_ecb(), key, nullptr, block, true, false).value_or(Bytes{});
}

std::optional<Bytes> sm4_cbc(ByteView key, ByteView data, bool encrypt) {
  static constexpr std::uint8_t kZeroIv[kSm4Len] = {};
  return run_cipher(EVP_sm4_cbc(), key, kZeroIv, data, encrypt, true);
}

std::optional<Bytes> sm4_ctr(ByteView key, ByteView iv, ByteView data) {
  // Only the IV's pointer reaches OpenSSL, so its length has to be checked here.
  if (iv.size() != kSm4Len) return std::nullopt;
  // CTR XORs the data with a key stream, so this same call also decrypts, and the output is as
  // long as the input.
  return run_cipher(EVP_sm4_ctr(), key, iv.data(), data, true, false);
}

}  // namespace zolt::ctl

// The software fallback: SM4 counter mode in OpenSSL, never in this provider.
#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "card_io.h"

namespace zolt::cardgroup {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

int software_sm4_ctr(const std::uint8_t* key, const Block& iv, const std::uint8_t* in, std::size_t length,
                     std::uint8_t* out) {
  // Not the card's own provider: a group inside it must not call itself.
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "SM4-CTR", "provider!=zolt"));
  if (!cipher) return ENOSYS;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return ENOMEM;
  if (EVP_EncryptInit_ex2(ctx.get(), cipher.get(), key, iv.data(), nullptr) != 1) return EIO;
  while (length > 0) {
    const int n = static_cast<int>(std::min<std::size_t>(length, INT_MAX / 2));
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &written, in, n) != 1 || written != n) return EIO;
    in += n, out += n, length -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace zolt::cardgroup

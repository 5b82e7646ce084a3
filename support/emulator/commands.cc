#include "commands.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace zolt::cardsim {
namespace {

Bytes header_like(ByteView request, std::size_t length, std::uint32_t status) {
  Bytes out(length, 0);
  std::copy_n(request.begin(), std::min<std::size_t>(8, request.size()), out.begin());
  put_le32(out, ZOLT_FRAME_STATUS_OFFSET, status);
  put_le32(out, ZOLT_FRAME_BODY_LEN_OFFSET, static_cast<std::uint32_t>(length - ZOLT_FRAME_HEADER_LEN));
  return out;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool sm4_ecb_encrypt(ByteView key, ByteView in, std::span<std::uint8_t> out) {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  return cipher && ctx && EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
         static_cast<std::size_t>(n) == in.size();
}

}  // namespace

Bytes answer_status(ByteView request, std::uint32_t status) {
  return header_like(request, ZOLT_FRAME_HEADER_LEN, status);
}

Bytes answer_echo(ByteView request) {
  Bytes out = header_like(request, request.size(), kStatusOk);
  std::copy(request.begin() + ZOLT_FRAME_HEADER_LEN, request.end(), out.begin() + ZOLT_FRAME_HEADER_LEN);
  return out;
}

Bytes answer_sm4_ecb(ByteView request, ByteView key, std::size_t data_at) {
  if (key.empty()) {
    if (request.size() < kSm4KeyInBodyData) return answer_status(request, kStatusBadFrame);
    key = request.subspan(ZOLT_FRAME_BODY_OFFSET, 16);
  }
  if (key.size() != 16) return answer_status(request, kStatusBadKey);
  if (request.size() < data_at) return answer_status(request, kStatusBadFrame);
  ByteView data = request.subspan(data_at);
  if (data.size() % 16 != 0) return answer_status(request, kStatusBadLength);
  Bytes out = header_like(request, kSm4AnswerPrefix + data.size(), kStatusOk);
  if (!sm4_ecb_encrypt(key, data, std::span(out).subspan(kSm4AnswerPrefix)))
    return answer_status(request, kStatusBadKey);
  return out;
}

Bytes answer_random(ByteView request) {
  Bytes out = header_like(request, request.size(), kStatusOk);
  auto body = std::span(out).subspan(ZOLT_FRAME_HEADER_LEN);
  if (!body.empty() && RAND_bytes(body.data(), static_cast<int>(body.size())) != 1)
    return answer_status(request, kStatusBadFrame);
  return out;
}

Bytes answer_plain(ByteView request) {
  if (!well_formed(request)) return answer_status(request, kStatusBadFrame);
  const std::uint32_t word = command_word(request);
  const auto code = static_cast<std::uint16_t>(word & 0xFFFF);
  const auto qualifier = static_cast<std::uint16_t>(word >> 16);
  if (code == kCodeSm4EcbEncrypt && qualifier == kQualifierKeyInBody)
    return answer_sm4_ecb(request, {}, kSm4KeyInBodyData);
  if (code == kCodeRandomGen) return answer_random(request);
  return answer_echo(request);
}

}  // namespace zolt::cardsim

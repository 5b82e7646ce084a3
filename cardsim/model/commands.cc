/*
 * Builds the answer frame for a command: a bare status, an echo, random bytes or SM4-ECB output.
 * answer_plain picks the builder from the command word, while an engine holding a stored key calls
 * answer_sm4_ecb directly. A successful answer starts with header_like and then gets its body; a
 * failure at any point goes through answer_status, which cuts the answer back to a header carrying
 * the error.
 */
#include "zolt_cardsim/model/commands.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace zolt::cardsim {
namespace {

// The answer's header; the rest of `out` up to `length` is left for the caller.
void header_like(ByteView request, std::size_t length, std::uint32_t status, Bytes* out) {
  // A reused buffer keeps old bytes here, so the caller must overwrite everything after the
  // header. length must be at least ZOLT_FRAME_HEADER_LEN, or the body length below wraps.
  out->resize(length);
  std::fill_n(out->begin(), ZOLT_FRAME_HEADER_LEN, std::uint8_t{0});
  std::copy_n(request.begin(), std::min<std::size_t>(ZOLT_FRAME_RESERVED_LEN, request.size()), out->begin());
  store_le32(*out, ZOLT_FRAME_STATUS_OFFSET, status);
  store_le32(*out, ZOLT_FRAME_BODY_LEN_OFFSET, static_cast<std::uint32_t>(length - ZOLT_FRAME_HEADER_LEN));
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One context per thread that carries commands out, set up anew for each key.
EVP_CIPHER_CTX* thread_cipher_ctx() {
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  return ctx.get();
}

bool sm4_ecb_encrypt(ByteView key, ByteView in, std::span<std::uint8_t> out) {
  // Fetched once and shared by all threads; only the context is per thread.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = thread_cipher_ctx();
  int n = 0;
  // With padding off, whole blocks come out of the update itself, so no final call is needed and n
  // must equal the input size. The caller has already turned away partial blocks.
  return cipher && ctx && EVP_EncryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
         EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
         static_cast<std::size_t>(n) == in.size();
}

}  // namespace

void answer_status(ByteView request, std::uint32_t status, Bytes* out) {
  header_like(request, ZOLT_FRAME_HEADER_LEN, status, out);
}

void answer_echo(ByteView request, Bytes* out) {
  header_like(request, request.size(), cardops::CARD_OK, out);
  std::copy(request.begin() + ZOLT_FRAME_HEADER_LEN, request.end(), out->begin() + ZOLT_FRAME_HEADER_LEN);
}

// An empty key means the key is in the request body; data_at is where the data to encrypt starts.
// Key and data may be views into request, so out must be another buffer: it is resized and written
// before they are read.
void answer_sm4_ecb(ByteView request, ByteView key, std::size_t data_at, Bytes* out) {
  if (key.empty()) {
    if (request.size() < ZOLT_CTR_KEY_IN_BODY_HEADER) return answer_status(request, cardops::CARD_FRAME_LEN, out);
    key = request.subspan(ZOLT_CTR_KEY_OFFSET, ZOLT_CTR_KEY_LEN);
  }
  if (key.size() != ZOLT_CTR_KEY_LEN) return answer_status(request, cardops::CARD_KEY_LEN, out);
  if (request.size() < data_at) return answer_status(request, cardops::CARD_FRAME_LEN, out);
  ByteView data = request.subspan(data_at);
  if (data.size() % 16 != 0) return answer_status(request, cardops::CARD_BLOCKS, out);
  header_like(request, ZOLT_CTR_ANSWER_KEYSTREAM + data.size(), cardops::CARD_OK, out);
  // header_like does not touch the gap between header and keystream, so it is cleared here to keep
  // bytes of an earlier answer out.
  std::fill(out->begin() + ZOLT_FRAME_HEADER_LEN, out->begin() + ZOLT_CTR_ANSWER_KEYSTREAM, std::uint8_t{0});
  if (!sm4_ecb_encrypt(key, data, std::span(*out).subspan(ZOLT_CTR_ANSWER_KEYSTREAM)))
    answer_status(request, cardops::CARD_KEY_LEN, out);
}

// The request's length sets the amount: a body of 32 bytes is answered with 32 random bytes.
void answer_random(ByteView request, Bytes* out) {
  header_like(request, request.size(), cardops::CARD_OK, out);
  auto body = std::span(*out).subspan(ZOLT_FRAME_HEADER_LEN);
  if (!body.empty() && RAND_bytes(body.data(), static_cast<int>(body.size())) != 1)
    answer_status(request, cardops::CARD_NO_RANDOM, out);
}

void answer_plain(ByteView request, Bytes* out) {
  // Must come first, since the builders below rely on a complete header.
  if (!well_formed(request)) return answer_status(request, cardops::CARD_FRAME_LEN, out);
  const std::uint32_t word = command_word(request);
  if (word == ZOLT_WORD_CTR_KEY_IN_BODY) return answer_sm4_ecb(request, {}, ZOLT_CTR_KEY_IN_BODY_HEADER, out);
  if (zolt_word_code(word) == ZOLT_CODE_CMD_RANDOM_GEN) return answer_random(request, out);
  answer_echo(request, out);
}

}  // namespace zolt::cardsim

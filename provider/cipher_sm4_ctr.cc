// SM4-CTR on the card: the cipher's OpenSSL face over CtrStream. One card
// handle per context, opened by the first init and closed by free; a
// duplicate opens its own, since a handle carries one command at a time, and
// so does a context used in a child process after fork(). With "devices" in
// the configuration the jobs go instead to the provider's card group, which
// keeps no handle between jobs and takes care of fork() itself.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <new>
#include <span>

#include "algorithms.h"
#include "ctr_stream.h"
#include "dispatch.h"
#include "errors.h"
#include "timeout_param.h"
#include "zolt_cardops/card_handle.h"

namespace zolt::provider {
namespace {

constexpr std::size_t kKeyLen = 16;
constexpr std::size_t kIvLen = 16;

// State of one cipher operation. The key, key index, IV and position live in stream; card is left
// unused when the provider works through a group.
struct CipherCtx {
  const ProvCtx* prov = nullptr;
  cardops::CardHandle card;
  CtrStream stream;
  unsigned timeout_ms = kDefaultTimeoutMs;
  // Cleared only by an init that brings an IV, and copied to duplicates.
  bool failed = false;  // an update failed: the position in the stream is lost
};

// The context's card handle, or the provider's group: false after an error is raised.
bool open_card(CipherCtx* ctx, zolt_cardgroup** group = nullptr) {
  if (ctx->prov->uses_group()) {
    zolt_cardgroup* g = nullptr;
    if (const int rc = ctx->prov->group(&g); rc != 0) {
      ZOLT_RAISE_GROUP(ctx->prov, ZOLT_PROV_R_NO_CARD, "zolt_cardgroup_open", rc);
      return false;
    }
    // Init passes no group pointer because it only needs to know that the group can be had; update
    // passes one, to submit its job.
    if (group != nullptr) *group = g;
    return true;
  }
  // In a child process since the handle was opened: one of its own.
  if (const int rc = ctx->card.open(); rc != 0) {
    ZOLT_RAISE_RESULT(ctx->prov, ZOLT_PROV_R_NO_CARD, "zolt_pcie_open_fd", rc);
    return false;
  }
  return true;
}

void* sm4_ctr_newctx(void* provctx) noexcept {
  auto* ctx = new (std::nothrow) CipherCtx;
  if (ctx == nullptr) return nullptr;
  ctx->prov = static_cast<const ProvCtx*>(provctx);
  // The provider's timeout is only the starting value; a timeout parameter on this context
  // replaces it.
  ctx->timeout_ms = ctx->prov->timeout_ms;
  return ctx;
}

void sm4_ctr_freectx(void* vctx) noexcept { delete static_cast<CipherCtx*>(vctx); }

// The duplicate starts with a copy of the stream and from there on the two contexts advance
// separately. A failed source gives a failed duplicate, which also needs a new IV before it
// accepts data.
void* sm4_ctr_dupctx(void* vctx) noexcept {
  const auto* src = static_cast<const CipherCtx*>(vctx);
  auto* dup = new (std::nothrow) CipherCtx;
  if (dup == nullptr) return nullptr;
  dup->prov = src->prov;
  dup->stream = src->stream;
  dup->timeout_ms = src->timeout_ms;
  dup->failed = src->failed;
  // A source that never opened a card gives a duplicate without one, and that duplicate must go
  // through init before update will run. In group mode there is no handle to reproduce.
  if (src->card.was_opened() && !src->prov->uses_group()) {
    if (const int rc = dup->card.open(); rc != 0) {
      ZOLT_RAISE_RESULT(src->prov, ZOLT_PROV_R_NO_CARD, "zolt_pcie_open_fd", rc);
      delete dup;
      return nullptr;
    }
  }
  return dup;
}

// Parameters are optional and handled in a fixed order: key index, timeout, key length. A refusal
// returns at once, so values handled before it stay in force. Names not looked up here are ignored
// without an error.
int set_ctx_params(CipherCtx* ctx, const OSSL_PARAM params[]) {
  if (params == nullptr) return 1;
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, ZOLT_PROV_CIPHER_PARAM_KEY_INDEX)) {
    int index = 0;
    if (!OSSL_PARAM_get_int(p, &index) || index < 0) {
      ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_INVALID_PARAMETER, "%s must be a non-negative integer",
                 ZOLT_PROV_CIPHER_PARAM_KEY_INDEX);
      return 0;
    }
    // Index 0 selects the key given by the caller, and a positive index selects a stored key.
    ctx->stream.set_key_index(index);
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, ZOLT_PROV_PARAM_TIMEOUT_MS)) {
    if (!get_timeout_param(p, &ctx->timeout_ms)) {
      ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_INVALID_PARAMETER, "%s must be 1 to %u", ZOLT_PROV_PARAM_TIMEOUT_MS,
                 kMaxTimeoutMs);
      return 0;
    }
  }
  // The key length can be confirmed but not changed: 16 is accepted and has no effect, other
  // values are an error.
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_KEYLEN)) {
    std::size_t len = 0;
    if (!OSSL_PARAM_get_size_t(p, &len) || len != kKeyLen) {
      ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_INVALID_KEY_LENGTH, "SM4 takes a 16-byte key");
      return 0;
    }
  }
  return 1;
}

int sm4_ctr_set_ctx_params(void* vctx, const OSSL_PARAM params[]) noexcept {
  return set_ctx_params(static_cast<CipherCtx*>(vctx), params);
}

// Encryption and decryption are the same combination with the keystream.
int sm4_ctr_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv, size_t ivlen,
                 const OSSL_PARAM params[]) noexcept {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  // Parameters come first because the key handling below depends on the key index they may set.
  if (!set_ctx_params(ctx, params)) return 0;
  // A null key keeps the present key or key index, and a null IV keeps the present stream
  // position. Key and IV can therefore arrive in separate init calls.
  if (key != nullptr) {
    if (keylen != kKeyLen) {
      ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_INVALID_KEY_LENGTH, "SM4 takes a 16-byte key, not %zu bytes", keylen);
      return 0;
    }
    // A key given ends stored-key mode, unless this same init names a key
    // index, which then wins: the key given is not kept.
    if (OSSL_PARAM_locate_const(params, ZOLT_PROV_CIPHER_PARAM_KEY_INDEX) == nullptr) ctx->stream.set_key_index(0);
    // A key with no index parameter resets the index to 0 above and is kept. A key together with
    // index 5 leaves 5 in force and is skipped, while a key together with index 0 is kept.
    if (ctx->stream.key_index() == 0) ctx->stream.set_key(std::span<const std::uint8_t, kKeyLen>(key, kKeyLen));
  }
  if (iv != nullptr) {
    if (ivlen != kIvLen) {
      ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_INVALID_IV_LENGTH, "SM4-CTR takes a 16-byte IV, not %zu bytes", ivlen);
      return 0;
    }
    ctx->stream.restart(std::span<const std::uint8_t, kIvLen>(iv, kIvLen));
    // Only a new IV gives the stream a known position again, so an init with just a new key leaves
    // a failed context failed.
    ctx->failed = false;
  }
  // Opening here lets a missing card show up as a failed init, before data is passed. This also
  // happens when neither key nor IV was given.
  return open_card(ctx) ? 1 : 0;
}

// The checks run before the stream is touched, so a call they refuse neither moves the position
// nor marks the context failed. On success the whole input is processed and the next call
// continues where this one stopped; on an error the reported output length stays 0.
int sm4_ctr_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in,
                   size_t inl) noexcept {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  *outl = 0;
  // Empty input succeeds before any other check, even without a key or after a failed update.
  if (inl == 0) return 1;
  if (ctx->failed) {
    ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_STREAM_FAILED, "an earlier update failed; set the IV again");
    return 0;
  }
  if (!ctx->stream.has_key()) {
    ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_NO_KEY, "give a key or the parameter %s", ZOLT_PROV_CIPHER_PARAM_KEY_INDEX);
    return 0;
  }
  if (!ctx->stream.has_iv()) {
    ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_NO_IV, "SM4-CTR needs its 16-byte initial counter block");
    return 0;
  }
  // Output is as long as input, with nothing held back between calls, so inl bytes of room are
  // enough.
  if (outsize < inl) {
    ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_OUTPUT_TOO_SMALL, "%zu bytes of room for %zu bytes", outsize, inl);
    return 0;
  }
  // This has to come before open_card, which would otherwise open a handle for a context whose
  // init never obtained one.
  if (!ctx->prov->uses_group() && !ctx->card.was_opened()) {
    ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_NO_CARD, "the cipher was not initialised with a card handle");
    return 0;
  }
  zolt_cardgroup* group = nullptr;
  if (!open_card(ctx, &group)) return 0;
  // Exactly one target is filled in: a group goes with fd -1, a handle with a null group.
  const CtrTarget to{.fd = group != nullptr ? -1 : ctx->card.fd(), .group = group};
  if (const int rc = ctx->stream.update(to, ctx->timeout_ms, in, out, inl); rc != 0) {
    // After an error it is unknown how far the stream got, and continuing could combine data with
    // the wrong part of the keystream. Later updates with data, and final, refuse until an IV
    // restarts the stream.
    ctx->failed = true;
    if (group != nullptr) {
      ZOLT_RAISE_GROUP(ctx->prov, ZOLT_PROV_R_CARD_FAILED, "zolt_cardgroup_sm4_ctr", rc);
    } else {
      ZOLT_RAISE_RESULT(ctx->prov, ZOLT_PROV_R_CARD_FAILED, "zolt_pcie_cmd_run_ctr", rc);
    }
    return 0;
  }
  *outl = inl;
  return 1;
}

// A stream cipher has nothing left over; a failed stream does not end well.
int sm4_ctr_final(void* vctx, unsigned char*, size_t* outl, size_t) noexcept {
  const auto* ctx = static_cast<const CipherCtx*>(vctx);
  *outl = 0;
  // Final writes no bytes; its result tells a caller who missed an update error that the output
  // cannot be used.
  if (!ctx->failed) return 1;
  ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_STREAM_FAILED, "an earlier update failed; its output is not valid");
  return 0;
}

// The one-shot entry shares update's checks and its position, so repeated calls continue one
// stream instead of starting again at the IV.
int sm4_ctr_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in,
                   size_t inl) noexcept {
  return sm4_ctr_update(vctx, out, outl, outsize, in, inl);
}

// Answers for the algorithm itself, without a context, so the values are constants. Only
// parameters present in the caller's array are filled in; the others are skipped, not treated as
// errors.
int sm4_ctr_get_params(OSSL_PARAM params[]) noexcept {
  struct Uint {
    const char* name;
    unsigned value;
  };
  // Kept apart from the size table below because OpenSSL uses a different setter for unsigned int
  // and size_t values.
  constexpr Uint kUints[] = {
      {.name = OSSL_CIPHER_PARAM_MODE, .value = EVP_CIPH_CTR_MODE},
      {.name = OSSL_CIPHER_PARAM_AEAD, .value = 0},
      {.name = OSSL_CIPHER_PARAM_CUSTOM_IV, .value = 0},
      {.name = OSSL_CIPHER_PARAM_CTS, .value = 0},
      {.name = OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, .value = 0},
      {.name = OSSL_CIPHER_PARAM_HAS_RAND_KEY, .value = 0},
  };
  for (const auto& u : kUints)
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, u.name); p && !OSSL_PARAM_set_uint(p, u.value)) return 0;
  struct Size {
    const char* name;
    std::size_t value;
  };
  // A block size of 1 tells OpenSSL that this is a stream cipher, so input of any length is
  // accepted without padding.
  constexpr Size kSizes[] = {
      {.name = OSSL_CIPHER_PARAM_KEYLEN, .value = kKeyLen},
      {.name = OSSL_CIPHER_PARAM_IVLEN, .value = kIvLen},
      {.name = OSSL_CIPHER_PARAM_BLOCK_SIZE, .value = 1},
  };
  for (const auto& s : kSizes)
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, s.name); p && !OSSL_PARAM_set_size_t(p, s.value)) return 0;
  return 1;
}

// Reports this context's values. A parameter that cannot be stored, such as an IV buffer shorter
// than 16 bytes, ends the call with 0, and those filled before it keep their values.
int sm4_ctr_get_ctx_params(void* vctx, OSSL_PARAM params[]) noexcept {
  const auto* ctx = static_cast<const CipherCtx*>(vctx);
  OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN)) && !OSSL_PARAM_set_size_t(p, kKeyLen)) return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN)) && !OSSL_PARAM_set_size_t(p, kIvLen)) return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IV)) &&
      !OSSL_PARAM_set_octet_string(p, ctx->stream.iv().data(), kIvLen))
    return 0;
  // Reads 0 while the context works with a key given by the caller.
  if ((p = OSSL_PARAM_locate(params, ZOLT_PROV_CIPHER_PARAM_KEY_INDEX)) &&
      !OSSL_PARAM_set_int(p, ctx->stream.key_index()))
    return 0;
  if ((p = OSSL_PARAM_locate(params, ZOLT_PROV_PARAM_TIMEOUT_MS)) && !OSSL_PARAM_set_uint(p, ctx->timeout_ms)) return 0;
  return 1;
}

// These lists only describe names and types to callers, hence the null data pointers. They must be
// kept in step with the functions that handle the parameters, which do not consult them.
const OSSL_PARAM kGettableParams[] = {
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_MODE, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_BLOCK_SIZE, nullptr),
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_AEAD, nullptr),
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_CUSTOM_IV, nullptr),
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_CTS, nullptr),
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, nullptr),
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_HAS_RAND_KEY, nullptr),
    OSSL_PARAM_END,
};
const OSSL_PARAM kGettableCtxParams[] = {
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
    OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_IV, nullptr, 0),
    OSSL_PARAM_int(ZOLT_PROV_CIPHER_PARAM_KEY_INDEX, nullptr),
    OSSL_PARAM_uint(ZOLT_PROV_PARAM_TIMEOUT_MS, nullptr),
    OSSL_PARAM_END,
};
// The IV is absent because it is set through init, which also restarts the stream.
const OSSL_PARAM kSettableCtxParams[] = {
    OSSL_PARAM_int(ZOLT_PROV_CIPHER_PARAM_KEY_INDEX, nullptr),
    OSSL_PARAM_uint(ZOLT_PROV_PARAM_TIMEOUT_MS, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
    OSSL_PARAM_END,
};

const OSSL_PARAM* sm4_ctr_gettable_params(void*) noexcept { return kGettableParams; }
const OSSL_PARAM* sm4_ctr_gettable_ctx_params(void*, void*) noexcept { return kGettableCtxParams; }
const OSSL_PARAM* sm4_ctr_settable_ctx_params(void*, void*) noexcept { return kSettableCtxParams; }

}  // namespace

// OpenSSL reads this table up to the end marker, so new entries belong before kEnd.
const OSSL_DISPATCH kSm4CtrFunctions[] = {
    dispatch::cipher_newctx(sm4_ctr_newctx),
    dispatch::cipher_freectx(sm4_ctr_freectx),
    dispatch::cipher_dupctx(sm4_ctr_dupctx),
    dispatch::cipher_encrypt_init(sm4_ctr_init),
    dispatch::cipher_decrypt_init(sm4_ctr_init),
    dispatch::cipher_update(sm4_ctr_update),
    dispatch::cipher_final(sm4_ctr_final),
    dispatch::cipher_cipher(sm4_ctr_cipher),
    dispatch::cipher_get_params(sm4_ctr_get_params),
    dispatch::cipher_get_ctx_params(sm4_ctr_get_ctx_params),
    dispatch::cipher_set_ctx_params(sm4_ctr_set_ctx_params),
    dispatch::cipher_gettable_params(sm4_ctr_gettable_params),
    dispatch::cipher_gettable_ctx_params(sm4_ctr_gettable_ctx_params),
    dispatch::cipher_settable_ctx_params(sm4_ctr_settable_ctx_params),
    dispatch::kEnd,
};

}  // namespace zolt::provider

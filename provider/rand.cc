// ZOLT-RAND: OpenSSL's random-generator interface over the card's
// random-number command. The bytes come straight from the card; it takes no
// parent, and serves as a seed source (get_seed) for OpenSSL's own DRBGs. A
// context used in a child process after fork() opens a card handle of its own.
// The command's body layout lives in zolt_cardops/random.h, shared with the
// command-line tool.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <mutex>
#include <new>
#include <span>

#include "algorithms.h"
#include "dispatch.h"
#include "errors.h"
#include "timeout_param.h"
#include "zolt_cardops/card_handle.h"
#include "zolt_cardops/random.h"

namespace zolt::provider {
namespace {

constexpr unsigned kStrength = 256;
// EVP_RAND_generate reads this limit through OSSL_RAND_PARAM_MAX_REQUEST and splits a longer
// request into pieces of at most 65536 bytes.
constexpr std::size_t kMaxRequest = 1 << 16;

// One generator instance. rand_instantiate moves `state` to READY, or to ERROR when neither card
// nor group can be had, and card_random draws bytes in READY only. `card` stays unopened when the
// provider works through a card group.
struct RandCtx {
  const ProvCtx* prov = nullptr;
  cardops::CardHandle card;
  int state = EVP_RAND_STATE_UNINITIALISED;
  unsigned timeout_ms = kDefaultTimeoutMs;
  std::mutex* lock = nullptr;  // made by enable_locking
  ~RandCtx() { delete lock; }
};

// Nothrow new, because an exception must not cross OpenSSL's C interface: out of memory becomes a
// null context. `prov` is borrowed, so the provider context must outlive this one.
void* rand_newctx(void* provctx, void*, const OSSL_DISPATCH*) noexcept {
  auto* ctx = new (std::nothrow) RandCtx;
  if (ctx == nullptr) return nullptr;
  ctx->prov = static_cast<const ProvCtx*>(provctx);
  // Copied, so that a later change of the limit touches this context alone.
  ctx->timeout_ms = ctx->prov->timeout_ms;
  return ctx;
}

void rand_freectx(void* vctx) noexcept { delete static_cast<RandCtx*>(vctx); }

// Also called by rand_instantiate with its own parameters. Null means nothing to set, and
// parameters other than the time limit are passed over.
int rand_set_ctx_params(void* vctx, const OSSL_PARAM params[]) noexcept {
  auto* ctx = static_cast<RandCtx*>(vctx);
  if (params == nullptr) return 1;
  // get_timeout_param writes only on success, so after a refused value the earlier limit still
  // holds.
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, ZOLT_PROV_PARAM_TIMEOUT_MS);
      p && !get_timeout_param(p, &ctx->timeout_ms)) {
    ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_INVALID_PARAMETER, "%s must be 1 to %u", ZOLT_PROV_PARAM_TIMEOUT_MS,
               kMaxTimeoutMs);
    return 0;
  }
  return 1;
}

// Strength and parameters are checked before any card is touched, so a refusal there leaves
// `state` as it was; only a failed open sets ERROR. The prediction-resistance flag and the
// personalisation string are ignored.
int rand_instantiate(void* vctx, unsigned int strength, int, const unsigned char*, size_t,
                     const OSSL_PARAM params[]) noexcept {
  auto* ctx = static_cast<RandCtx*>(vctx);
  if (strength > kStrength) {
    ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_STRENGTH_TOO_HIGH, "%u bits asked, the card gives %u", strength, kStrength);
    return 0;
  }
  if (!rand_set_ctx_params(vctx, params)) return 0;
  // This only proves that the group can be had, making it if need be. The pointer is not kept,
  // since group_random asks the provider for it on each request.
  if (ctx->prov->uses_group()) {
    zolt_cardgroup* g = nullptr;
    if (const int rc = ctx->prov->group(&g); rc != 0) {
      ctx->state = EVP_RAND_STATE_ERROR;
      ZOLT_RAISE_GROUP(ctx->prov, ZOLT_PROV_R_NO_CARD, "zolt_cardgroup_open", rc);
      return 0;
    }
  } else if (const int rc = ctx->card.open(); rc != 0) {
    ctx->state = EVP_RAND_STATE_ERROR;
    ZOLT_RAISE_RESULT(ctx->prov, ZOLT_PROV_R_NO_CARD, "zolt_pcie_open_fd", rc);
    return 0;
  }
  ctx->state = EVP_RAND_STATE_READY;
  return 1;
}

// Closes only the context's own card. A group belongs to the provider context and stays open for
// the other contexts. Until the next rand_instantiate, card_random refuses to serve.
int rand_uninstantiate(void* vctx) noexcept {
  auto* ctx = static_cast<RandCtx*>(vctx);
  ctx->card.close();
  ctx->state = EVP_RAND_STATE_UNINITIALISED;
  return 1;
}

// Random bytes from any card of the provider's group that is up.
bool group_random(RandCtx* ctx, unsigned char* out, std::size_t len) {
  zolt_cardgroup* g = nullptr;
  int rc = ctx->prov->group(&g);
  if (rc == 0) rc = zolt_cardgroup_random(g, static_cast<int>(ctx->timeout_ms), out, len);
  if (rc == 0) return true;
  // The whole buffer is wiped, so a caller that overlooks the failure cannot mistake partly
  // written output for random bytes.
  OPENSSL_cleanse(out, len);
  // `g` tells the two failures apart: still null, the group could not be had; set, the random job
  // itself failed. This relies on group() leaving it null when it fails.
  ZOLT_RAISE_GROUP(ctx->prov, ZOLT_PROV_R_CARD_FAILED, g ? "zolt_cardgroup_random" : "zolt_cardgroup_open", rc);
  return false;
}

// Random bytes from the card, or nothing: a failure leaves `out` zeroed.
bool card_random(RandCtx* ctx, unsigned char* out, std::size_t len) {
  // The group must be tried before the was_opened() test below: a context that uses a group never
  // opens `card`, and that test would refuse it.
  if (ctx->state == EVP_RAND_STATE_READY && ctx->prov->uses_group()) return group_random(ctx, out, len);
  if (ctx->state != EVP_RAND_STATE_READY || !ctx->card.was_opened()) {
    ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_NOT_INSTANTIATED, "instantiate ZOLT-RAND with a card first");
    return false;
  }
  // In a child process since the handle was opened: one of its own.
  if (const int rc = ctx->card.open(); rc != 0) {
    OPENSSL_cleanse(out, len);
    ZOLT_RAISE_RESULT(ctx->prov, ZOLT_PROV_R_NO_CARD, "zolt_pcie_open_fd", rc);
    return false;
  }
  using Kind = cardops::RandomOutcome::Kind;
  // fd() is read after open() because in a child process open() may just have replaced the
  // descriptor.
  const auto r = cardops::random_bytes(ctx->card.fd(), std::span<std::uint8_t>(out, len), ctx->timeout_ms);
  if (r.ok()) return true;
  OPENSSL_cleanse(out, len);
  // Each kind of failure carries its own detail: a library result code, the card's status word, or
  // nothing beyond the short length.
  switch (r.kind) {
    case Kind::library: ZOLT_RAISE_RESULT(ctx->prov, ZOLT_PROV_R_CARD_FAILED, "zolt_pcie_cmd_run", r.result); break;
    case Kind::card_status:
      ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_CARD_STATUS,
                 "the card answered the random-number command with status word 0x%08X", r.status);
      break;
    case Kind::short_answer:
      ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_CARD_STATUS, "the card's random answer was shorter than asked for");
      break;
    case Kind::ok: break;
  }
  return false;
}

// The strength is checked again here because each request names its own. The prediction-resistance
// flag and the additional input are ignored, as every request is answered by the card and not from
// a state held here.
int rand_generate(void* vctx, unsigned char* out, size_t outlen, unsigned int strength, int, const unsigned char*,
                  size_t) noexcept {
  auto* ctx = static_cast<RandCtx*>(vctx);
  if (strength > kStrength) {
    ZOLT_RAISE(ctx->prov, ZOLT_PROV_R_STRENGTH_TOO_HIGH, "%u bits asked, the card gives %u", strength, kStrength);
    return 0;
  }
  return card_random(ctx, out, outlen) ? 1 : 0;
}

// The card mixes its own entropy: nothing to add.
int rand_reseed(void*, int, const unsigned char*, size_t, const unsigned char*, size_t) noexcept { return 1; }

// Returns the seed's length, or 0 on failure, and sets *buffer only on success. The caller then
// owns the buffer and gives it back through rand_clear_seed.
size_t rand_get_seed(void* vctx, unsigned char** buffer, int entropy, size_t min_len, size_t max_len, int,
                     const unsigned char*, size_t) noexcept {
  auto* ctx = static_cast<RandCtx*>(vctx);
  // Every byte from the card counts as eight bits of entropy.
  std::size_t len = std::max(min_len, static_cast<std::size_t>((std::max(entropy, 0) + 7) / 8));
  // The length is the larger of min_len and the entropy rounded up to bytes. With min_len 16, 256
  // bits give (256 + 7) / 8 = 32 bytes and 260 bits give 33; a negative entropy counts as 0 and
  // leaves 16. A seed that would exceed max_len is refused, not shortened, as it would then carry
  // less entropy than asked for.
  if (len > max_len) return 0;
  // Seed material goes to OpenSSL's secure heap where one is set up, so it must be released with
  // the matching secure call, here and in rand_clear_seed.
  auto* buf = static_cast<unsigned char*>(OPENSSL_secure_malloc(len));
  if (buf == nullptr) return 0;
  if (!card_random(ctx, buf, len)) {
    // Freed here because a return of 0 hands the caller no pointer to free.
    OPENSSL_secure_clear_free(buf, len);
    return 0;
  }
  *buffer = buf;
  return len;
}

// b_len is the number of bytes wiped before the release, so it must be the length rand_get_seed
// returned.
void rand_clear_seed(void*, unsigned char* buffer, size_t b_len) noexcept { OPENSSL_secure_clear_free(buffer, b_len); }

// Calling it again keeps the existing mutex, which another thread may be holding. Creation itself
// is not guarded, so it belongs before the context is shared.
int rand_enable_locking(void* vctx) noexcept {
  auto* ctx = static_cast<RandCtx*>(vctx);
  if (ctx->lock == nullptr) ctx->lock = new (std::nothrow) std::mutex;
  return ctx->lock != nullptr;
}

// Without rand_enable_locking there is no mutex, and this succeeds without doing anything. The
// functions here that draw bytes do not take the lock themselves; OpenSSL calls this around them.
int rand_lock(void* vctx) noexcept {
  auto* ctx = static_cast<RandCtx*>(vctx);
  if (ctx->lock) ctx->lock->lock();
  return 1;
}

// A std::mutex must be released by the thread that locked it, so lock and unlock have to be paired
// on one thread.
void rand_unlock(void* vctx) noexcept {
  auto* ctx = static_cast<RandCtx*>(vctx);
  if (ctx->lock) ctx->lock->unlock();
}

// Fills in only the parameters the caller listed. One that cannot take the value, through its type
// or size, ends the call with 0, though earlier ones may already be set.
int rand_get_ctx_params(void* vctx, OSSL_PARAM params[]) noexcept {
  const auto* ctx = static_cast<const RandCtx*>(vctx);
  OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE)) && !OSSL_PARAM_set_int(p, ctx->state)) return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH)) && !OSSL_PARAM_set_uint(p, kStrength)) return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST)) && !OSSL_PARAM_set_size_t(p, kMaxRequest)) return 0;
  if ((p = OSSL_PARAM_locate(params, ZOLT_PROV_PARAM_TIMEOUT_MS)) && !OSSL_PARAM_set_uint(p, ctx->timeout_ms)) return 0;
  return 1;
}

// Names and types here must stay in step with the setters in rand_get_ctx_params, since callers
// build their requests from this list.
const OSSL_PARAM kGettableCtxParams[] = {
    OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
    OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
    OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
    OSSL_PARAM_uint(ZOLT_PROV_PARAM_TIMEOUT_MS, nullptr),
    OSSL_PARAM_END,
};
const OSSL_PARAM kSettableCtxParams[] = {
    OSSL_PARAM_uint(ZOLT_PROV_PARAM_TIMEOUT_MS, nullptr),
    OSSL_PARAM_END,
};

const OSSL_PARAM* rand_gettable_ctx_params(void*, void*) noexcept { return kGettableCtxParams; }
const OSSL_PARAM* rand_settable_ctx_params(void*, void*) noexcept { return kSettableCtxParams; }
// Nothing secret stays in the context: the bytes go straight to the caller.
int rand_verify_zeroization(void*) noexcept { return 1; }

}  // namespace

// OpenSSL reads the entries up to the end marker, so kEnd must stay last; a function added after
// it would not be seen.
const OSSL_DISPATCH kRandFunctions[] = {
    dispatch::rand_newctx(rand_newctx),
    dispatch::rand_freectx(rand_freectx),
    dispatch::rand_instantiate(rand_instantiate),
    dispatch::rand_uninstantiate(rand_uninstantiate),
    dispatch::rand_generate(rand_generate),
    dispatch::rand_reseed(rand_reseed),
    dispatch::rand_get_seed(rand_get_seed),
    dispatch::rand_clear_seed(rand_clear_seed),
    dispatch::rand_enable_locking(rand_enable_locking),
    dispatch::rand_lock(rand_lock),
    dispatch::rand_unlock(rand_unlock),
    dispatch::rand_get_ctx_params(rand_get_ctx_params),
    dispatch::rand_set_ctx_params(rand_set_ctx_params),
    dispatch::rand_gettable_ctx_params(rand_gettable_ctx_params),
    dispatch::rand_settable_ctx_params(rand_settable_ctx_params),
    dispatch::rand_verify_zeroization(rand_verify_zeroization),
    dispatch::kEnd,
};

}  // namespace zolt::provider

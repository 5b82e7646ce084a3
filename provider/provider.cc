// The module's entry point: the provider's parameters, its algorithms, and the
// core functions it keeps. The module works without a card: it loads, and an
// operation that needs the card fails with an error naming the library's result.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <new>

#include "algorithms.h"
#include "card_group.h"
#include "dispatch.h"
#include "errors.h"
#include "library_log.h"
#include "provider_ctx.h"
#include "timeout_param.h"
#include "zolt_pcie_api.h"

#ifndef ZOLT_PROVIDER_VERSION
// Must be a string literal, as kBuildInfo joins it to its neighbours at compile time.
#define ZOLT_PROVIDER_VERSION "0"
#endif

namespace zolt::provider {
namespace {

constexpr char kName[] = "ZOLT card provider";
constexpr char kBuildInfo[] = "zolt " ZOLT_PROVIDER_VERSION " over zolt_pcie_api (SM4-CTR, ZOLT-RAND)";

const OSSL_PARAM kGettableParams[] = {
    OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_NAME, nullptr, 0),
    OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_VERSION, nullptr, 0),
    OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_BUILDINFO, nullptr, 0),
    OSSL_PARAM_int(OSSL_PROV_PARAM_STATUS, nullptr),
    OSSL_PARAM_END,
};

const OSSL_PARAM* prov_gettable_params(void*) noexcept { return kGettableParams; }

int prov_get_params(void*, OSSL_PARAM params[]) noexcept {
  OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_NAME)) && !OSSL_PARAM_set_utf8_ptr(p, kName)) return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_VERSION)) && !OSSL_PARAM_set_utf8_ptr(p, ZOLT_PROVIDER_VERSION))
    return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_BUILDINFO)) && !OSSL_PARAM_set_utf8_ptr(p, kBuildInfo)) return 0;
  // Usable whether or not a card is there: operations report a missing card.
  if ((p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_STATUS)) && !OSSL_PARAM_set_int(p, 1)) return 0;
  return 1;
}

// The name field lists aliases separated by colons, so the cipher can be fetched by name or by
// object identifier. The null row ends the table.
const OSSL_ALGORITHM kCiphers[] = {
    {"SM4-CTR:1.2.156.10197.1.104.7", "provider=zolt", kSm4CtrFunctions, "SM4 in counter mode on the ZOLT card"},
    {nullptr, nullptr, nullptr, nullptr},
};
const OSSL_ALGORITHM kRands[] = {
    {ZOLT_PROV_RAND_NAME, "provider=zolt", kRandFunctions, "the ZOLT card's random-number generator"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM* prov_query(void*, int operation_id, int* no_cache) noexcept {
  *no_cache = 0;
  switch (operation_id) {
    case OSSL_OP_CIPHER: return kCiphers;
    case OSSL_OP_RAND: return kRands;
    default: return nullptr;
  }
}

const OSSL_ITEM* prov_reason_strings(void*) noexcept { return reason_strings(); }

// Cipher contexts keep a bare pointer to this object, so it must outlive them.
void prov_teardown(void* provctx) noexcept { delete static_cast<ProvCtx*>(provctx); }

const OSSL_DISPATCH kProviderFunctions[] = {
    dispatch::provider_teardown(prov_teardown),
    dispatch::provider_gettable_params(prov_gettable_params),
    dispatch::provider_get_params(prov_get_params),
    dispatch::provider_query_operation(prov_query),
    dispatch::provider_get_reason_strings(prov_reason_strings),
    dispatch::kEnd,
};

// The configuration section's "timeout-ms", if any, becomes the default time limit.
bool read_config(ProvCtx* prov, OSSL_FUNC_core_get_params_fn* get_params) {
  if (get_params == nullptr) return true;
  const char* timeout = nullptr;
  OSSL_PARAM request[] = {OSSL_PARAM_utf8_ptr(ZOLT_PROV_PARAM_TIMEOUT_MS, &timeout, 0), OSSL_PARAM_END};
  if (!get_params(prov->handle, request) || timeout == nullptr) return true;
  if (get_timeout_param(&request[0], &prov->timeout_ms)) return true;
  ZOLT_RAISE(prov, ZOLT_PROV_R_INVALID_PARAMETER, "%s in the configuration must be 1 to %u", ZOLT_PROV_PARAM_TIMEOUT_MS,
             kMaxTimeoutMs);
  return false;
}

// OSSL_provider_init's body: nothing here throws, and a throw would end the
// process rather than unwind into OpenSSL's C caller.
int provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
                  void** provctx) noexcept {
  auto* prov = new (std::nothrow) ProvCtx;
  if (prov == nullptr) return 0;
  prov->handle = handle;
  OSSL_FUNC_core_get_params_fn* get_params = nullptr;
  for (; in != nullptr && in->function_id != 0; ++in) {
    switch (in->function_id) {
      case OSSL_FUNC_CORE_NEW_ERROR: prov->new_error = OSSL_FUNC_core_new_error(in); break;
      case OSSL_FUNC_CORE_SET_ERROR_DEBUG: prov->set_error_debug = OSSL_FUNC_core_set_error_debug(in); break;
      case OSSL_FUNC_CORE_VSET_ERROR: prov->vset_error = OSSL_FUNC_core_vset_error(in); break;
      case OSSL_FUNC_CORE_GET_PARAMS: get_params = OSSL_FUNC_core_get_params(in); break;
      default: break;
    }
  }
  if (!read_config(prov, get_params) || !configure_library_log(prov, get_params) ||
      !configure_card_group(prov, get_params)) {
    delete prov;
    return 0;
  }
  *out = kProviderFunctions;
  *provctx = prov;
  return 1;
}

}  // namespace
}  // namespace zolt::provider

// Declared by OpenSSL (openssl/core.h) without noexcept, so declared so here too.
extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(const OSSL_CORE_HANDLE* handle,
                                                                         const OSSL_DISPATCH* in,
                                                                         const OSSL_DISPATCH** out, void** provctx) {
  return zolt::provider::provider_init(handle, in, out, provctx);
}

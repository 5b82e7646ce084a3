/*
 * Turns the provider's configuration text into settings and opens the one card group that the
 * callers of a context share. configure_card_group checks the values, stores them in the context
 * and then calls ProvCtx::group, which opens the group from them. The settings must therefore be
 * stored before the first successful group call, because a published group is not configured
 * again.
 */
#include "card_group.h"

#include <openssl/params.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "zolt_pcie_api.h"

namespace zolt::provider {

int ProvCtx::group(zolt_cardgroup** out) const {
  if (zolt_cardgroup* g = group_.load(std::memory_order_acquire)) {
    *out = g;
    return 0;
  }
  zolt_cardgroup* fresh = nullptr;
  if (int rc = zolt_cardgroup_open(devices.c_str(), &fresh)) return rc;
  // Both settings go in before the pointer is published, so no other thread can pick up a
  // half-configured group.
  zolt_cardgroup_set_fallback(fresh, fallback);
  zolt_cardgroup_set_software_below(fresh, software_below);
  zolt_cardgroup* none = nullptr;
  // When another thread has won, the exchange fails and writes that thread's pointer into none.
  // The group opened here is then closed and the caller gets the winner's.
  if (!group_.compare_exchange_strong(none, fresh, std::memory_order_acq_rel)) {
    zolt_cardgroup_close(fresh);  // another thread made it first
    fresh = none;
  }
  *out = fresh;
  return 0;
}

bool configure_card_group(ProvCtx* prov, OSSL_FUNC_core_get_params_fn* get_params) {
  if (get_params == nullptr) return true;
  const char* devices = nullptr;
  const char* fallback = nullptr;
  const char* below = nullptr;
  OSSL_PARAM request[] = {OSSL_PARAM_utf8_ptr(ZOLT_PROV_PARAM_DEVICES, &devices, 0),
                          OSSL_PARAM_utf8_ptr(ZOLT_PROV_PARAM_FALLBACK, &fallback, 0),
                          OSSL_PARAM_utf8_ptr(ZOLT_PROV_PARAM_SOFTWARE_BELOW, &below, 0), OSSL_PARAM_END};
  if (!get_params(prov->handle, request)) return true;
  if (devices == nullptr) {
    if (fallback == nullptr && below == nullptr) return true;
    ZOLT_RAISE(prov, ZOLT_PROV_R_INVALID_PARAMETER, "%s and %s in the configuration need %s", ZOLT_PROV_PARAM_FALLBACK,
               ZOLT_PROV_PARAM_SOFTWARE_BELOW, ZOLT_PROV_PARAM_DEVICES);
    return false;
  }
  if (devices[0] == '\0') {
    ZOLT_RAISE(prov, ZOLT_PROV_R_INVALID_PARAMETER, "%s in the configuration is empty", ZOLT_PROV_PARAM_DEVICES);
    return false;
  }
  if (fallback != nullptr) {
    if (std::strcmp(fallback, ZOLT_CARDGROUP_FALLBACK_SOFTWARE_NAME) == 0) {
      prov->fallback = ZOLT_CARDGROUP_FALLBACK_SOFTWARE;
    } else if (std::strcmp(fallback, ZOLT_CARDGROUP_FALLBACK_NONE_NAME) != 0) {
      ZOLT_RAISE(prov, ZOLT_PROV_R_INVALID_PARAMETER, "%s in the configuration is none or software",
                 ZOLT_PROV_PARAM_FALLBACK);
      return false;
    }
  }
  if (below != nullptr) {
    char* end = nullptr;
    // strtoull reports overflow only through errno, so it is cleared first. "12k" is refused
    // because end stops at the k, and "-1" by the sign test, since strtoull would wrap it to a
    // huge value.
    errno = 0;
    const unsigned long long n = std::strtoull(below, &end, 10);
    if (end == below || *end != '\0' || errno != 0 || below[0] == '-') {
      ZOLT_RAISE(prov, ZOLT_PROV_R_INVALID_PARAMETER, "%s in the configuration must be a number of bytes",
                 ZOLT_PROV_PARAM_SOFTWARE_BELOW);
      return false;
    }
    prov->software_below = n;
  }
  // Stored before the group call below, which reads the list from the context.
  prov->devices = devices;
  // A device list the group refuses is the configuration's fault: said now.
  // No card node yet is not: the group is made at first use.
  zolt_cardgroup* g = nullptr;
  if (int rc = prov->group(&g); rc != 0 && rc != ZOLT_ERR_NO_CARD) {
    ZOLT_RAISE_GROUP(prov, ZOLT_PROV_R_INVALID_PARAMETER, "zolt_cardgroup_open", rc);
    return false;
  }
  return true;
}

}  // namespace zolt::provider

// The provider's own context: what one load of the module needs from the core.
// Written once at init, read-only afterwards, so any thread may use it.
#pragma once

#include <openssl/core.h>
#include <openssl/core_dispatch.h>

namespace zolt::provider {

inline constexpr unsigned kDefaultTimeoutMs = 10000;
inline constexpr unsigned kMaxTimeoutMs = 3600000;

struct ProvCtx {
  const OSSL_CORE_HANDLE* handle = nullptr;
  OSSL_FUNC_core_new_error_fn* new_error = nullptr;
  OSSL_FUNC_core_set_error_debug_fn* set_error_debug = nullptr;
  OSSL_FUNC_core_vset_error_fn* vset_error = nullptr;
  unsigned timeout_ms = kDefaultTimeoutMs;  // one card job's time limit
};

// Casts an implementation to the dispatch table's function type.
template <class F>
auto dispatch_fn(F* f) {
  return reinterpret_cast<void (*)(void)>(f);
}

}  // namespace zolt::provider

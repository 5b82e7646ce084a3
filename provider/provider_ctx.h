// The provider's own context: what one load of the module needs from the core.
// Written once at init, read-only afterwards, so any thread may use it.
#pragma once

#include <openssl/core.h>
#include <openssl/core_dispatch.h>

#include "zolt_cardops/time_limit.h"

namespace zolt::provider {

using cardops::kDefaultTimeoutMs;
using cardops::kMaxTimeoutMs;

struct ProvCtx {
  const OSSL_CORE_HANDLE* handle = nullptr;
  OSSL_FUNC_core_new_error_fn* new_error = nullptr;
  OSSL_FUNC_core_set_error_debug_fn* set_error_debug = nullptr;
  OSSL_FUNC_core_vset_error_fn* vset_error = nullptr;
  unsigned timeout_ms = kDefaultTimeoutMs;  // one card job's time limit
};

}  // namespace zolt::provider

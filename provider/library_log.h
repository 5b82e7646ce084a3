// The library's diagnostic log, set up once when the module is loaded.
#pragma once

#include <openssl/core_dispatch.h>

#include "provider_ctx.h"

namespace zolt::provider {

// Without a ZOLT_API_LOG_* variable: the configuration's log-level and log-path
// become the library's settings, and without those its level is 0 (no file).
// REQUIRES: called from OSSL_provider_init, before any card handle is opened.
// false (with an error raised): a configuration value out of range.
bool configure_library_log(const ProvCtx* prov, OSSL_FUNC_core_get_params_fn* get_params);

}  // namespace zolt::provider

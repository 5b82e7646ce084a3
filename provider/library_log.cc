// The library's log for a module loaded into any OpenSSL program: no log file
// unless the user asked for one, with a ZOLT_API_LOG_* variable or in the
// provider's configuration section ("log-level", "log-path").
#include "library_log.h"

#include <openssl/params.h>

#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "zolt_cardops/library_log.h"

namespace zolt::provider {

bool configure_library_log(const ProvCtx* prov, OSSL_FUNC_core_get_params_fn* get_params) {
  // The environment wins: it is what the library itself reads.
  if (cardops::library_log_requested()) return true;
  const char* level = nullptr;
  const char* path = nullptr;
  OSSL_PARAM request[] = {OSSL_PARAM_utf8_ptr(ZOLT_PROV_PARAM_LOG_LEVEL, &level, 0),
                          OSSL_PARAM_utf8_ptr(ZOLT_PROV_PARAM_LOG_PATH, &path, 0), OSSL_PARAM_END};
  if (get_params == nullptr || !get_params(prov->handle, request)) level = path = nullptr;
  if (level != nullptr && (std::strlen(level) != 1 || level[0] < '0' || level[0] > '3')) {
    ZOLT_RAISE(prov, ZOLT_PROV_R_INVALID_PARAMETER, "%s in the configuration must be 0 to 3",
               ZOLT_PROV_PARAM_LOG_LEVEL);
    return false;
  }
  if (path != nullptr && path[0] == '\0') {
    ZOLT_RAISE(prov, ZOLT_PROV_R_INVALID_PARAMETER, "%s in the configuration is empty", ZOLT_PROV_PARAM_LOG_PATH);
    return false;
  }
  // Settings take effect at the process's first open of a card handle; a value
  // put there meanwhile by someone else is kept (overwrite 0).
  if (path != nullptr) ::setenv(ZOLT_LOG_VAR_PATH, path, 0);
  ::setenv(ZOLT_LOG_VAR_LEVEL, level != nullptr ? level : path != nullptr ? "1" : "0", 0);
  return true;
}

}  // namespace zolt::provider

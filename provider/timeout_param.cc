/*
 * Turns a time-limit parameter, given as decimal text or as an unsigned integer, into
 * milliseconds, and writes the result only once it has passed the range check.
 */
#include "timeout_param.h"

#include <openssl/params.h>

#include <cstdlib>

#include "provider_ctx.h"

namespace zolt::provider {

bool get_timeout_param(const OSSL_PARAM* p, unsigned* timeout_ms) {
  unsigned v = 0;
  if (p->data_type == OSSL_PARAM_UTF8_STRING || p->data_type == OSSL_PARAM_UTF8_PTR) {  // configuration text
    const char* text = nullptr;
    if (p->data_type == OSSL_PARAM_UTF8_PTR ? !OSSL_PARAM_get_utf8_ptr(p, &text)
                                            : !OSSL_PARAM_get_utf8_string_ptr(p, &text))
      return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    // Refuses empty text and trailing characters such as "500ms". The range is checked before the
    // cast, which could otherwise cut a large number down to a valid one.
    if (end == text || *end != '\0' || n > kMaxTimeoutMs) return false;
    v = static_cast<unsigned>(n);
  } else if (!OSSL_PARAM_get_uint(p, &v)) {
    return false;
  }
  if (v == 0 || v > kMaxTimeoutMs) return false;
  *timeout_ms = v;
  return true;
}

}  // namespace zolt::provider

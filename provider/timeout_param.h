// The time limit of one card job as a parameter: text in the configuration
// section, an unsigned integer among a context's parameters.
#pragma once

#include <openssl/core.h>

namespace zolt::provider {

// Reads an unsigned time limit in milliseconds (1..kMaxTimeoutMs) from `p`;
// false, with *timeout_ms left alone, for anything else.
bool get_timeout_param(const OSSL_PARAM* p, unsigned* timeout_ms);

}  // namespace zolt::provider

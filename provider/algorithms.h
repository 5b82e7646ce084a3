// The dispatch tables of the provider's algorithms.
#pragma once

#include <openssl/core.h>

namespace zolt::provider {

extern const OSSL_DISPATCH kSm4CtrFunctions[];
extern const OSSL_DISPATCH kRandFunctions[];

// Reads an unsigned time limit in milliseconds (1..kMaxTimeoutMs) from `p`.
bool get_timeout_param(const OSSL_PARAM* p, unsigned* timeout_ms);

}  // namespace zolt::provider

// The dispatch tables of the provider's algorithms.
#pragma once

#include <openssl/core.h>

namespace zolt::provider {

extern const OSSL_DISPATCH kSm4CtrFunctions[];
extern const OSSL_DISPATCH kRandFunctions[];

}  // namespace zolt::provider

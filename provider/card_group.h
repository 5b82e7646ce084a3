// The provider's card group: "devices", "fallback" and "software-below" from
// its configuration section, and the one group of a provider context.
#pragma once

#include "provider_ctx.h"

namespace zolt::provider {

// Reads the three keys; false (with an error raised) when one is invalid.
// With "devices" the group is made here, or at first use when no card node
// is there yet, so that the provider loads without a card.
bool configure_card_group(ProvCtx* prov, OSSL_FUNC_core_get_params_fn* get_params);

}  // namespace zolt::provider

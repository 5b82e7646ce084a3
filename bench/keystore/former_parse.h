// The key store's parser as it was before parsing became linear (a stream per
// line and a search of all keys read so far for each new one): the baseline
// the benchmark measures the parser against.
#pragma once

#include <optional>
#include <string_view>

#include "zolt_cardsim/keystore/keystore.h"

namespace zolt::bench {

std::optional<keystore::KeyList> former_parse(std::string_view text);

}  // namespace zolt::bench

// The control commands about keys ("key ...") and settings ("set ...", "settings").
#pragma once

#include <string>

#include <vector>

#include "zolt_cardsim/model/card_set.h"
#include "zolt_cardsim/model/control_args.h"

namespace zolt::cardsim {

// The cards a command addresses: the one serving node=NAME, else all of them.
Status cards_named(const CardSet& cards, const ControlArgs& args, std::vector<std::size_t>* out);

// Each appends its data lines to *out; a failed Status is the command's refusal.
Status control_key_command(const CardSet& cards, const ControlArgs& args, std::string* out);
Status control_set_command(const CardSet& cards, const ControlArgs& args, std::string* out);

}  // namespace zolt::cardsim

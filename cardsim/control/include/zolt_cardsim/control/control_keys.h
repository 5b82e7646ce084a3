// The control commands about keys ("key ...") and settings ("set ...", "settings").
#pragma once

#include <string>

#include "zolt_cardsim/model/card.h"
#include "zolt_cardsim/model/control_args.h"
#include "zolt_cardsim/model/key_file.h"

namespace zolt::cardsim {

// Each appends its data lines to *out; a failed Status is the command's refusal.
Status control_key_command(Card& card, KeyFile& keys, const ControlArgs& args, std::string* out);
Status control_set_command(Card& card, const ControlArgs& args, std::string* out);

}  // namespace zolt::cardsim

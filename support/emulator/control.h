// The control protocol: one command per line, answered by data lines and a
// last line "ok" or "err <message>". The command set is in README.md.
#pragma once

#include <string>
#include <string_view>

#include "card.h"
#include "key_file.h"

namespace zolt::cardsim {

// The whole response to one command line, each line ending in '\n'.
std::string run_control_command(Card& card, KeyFile& keys, std::string_view line);

}  // namespace zolt::cardsim

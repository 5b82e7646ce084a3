// The control protocol: one command per line, answered by data lines and a
// last line "ok" or "err <message>". The command set is in README.md.
#pragma once

#include <string>
#include <string_view>

#include "zolt_cardsim/model/card.h"
#include "zolt_cardsim/model/card_set.h"
#include "zolt_cardsim/model/key_file.h"

namespace zolt::cardsim {

// The whole response to one command line, each line ending in '\n'. A
// command with node=NAME addresses the card serving NAME; without, every card.
std::string run_control_command(const CardSet& cards, std::string_view line);
// One card with its key file.
std::string run_control_command(Card& card, KeyFile& keys, std::string_view line);

// The syntax of every command (of `command` only, when not empty), one line
// each, as `help` answers it; empty for an unknown command.
std::string control_help(std::string_view command);

}  // namespace zolt::cardsim

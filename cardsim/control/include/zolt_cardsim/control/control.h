// The control protocol: one command per line, answered by data lines and a
// last line "ok" or "err <message>". The command set is in README.md.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "zolt_cardsim/model/card.h"
#include "zolt_cardsim/model/card_set.h"
#include "zolt_cardsim/model/key_file.h"

namespace zolt::cardsim {

// Takes the response to one command line in parts, each of whole lines
// ending in '\n'; false: the peer is gone (the command stops there).
using ControlSink = std::function<bool(std::string_view)>;

// Runs one command line, its response going to `sink` as it is made (a long
// answer in parts of about 64 KiB); false when the sink failed. A command
// with node=NAME addresses the card serving NAME; without, every card.
bool run_control_command(const CardSet& cards, std::string_view line, const ControlSink& sink);
// The whole response to one command line, each line ending in '\n'.
std::string run_control_command(const CardSet& cards, std::string_view line);
// One card with its key file.
std::string run_control_command(Card& card, KeyFile& keys, std::string_view line);

// The syntax of every command (of `command` only, when not empty), one line
// each, as `help` answers it; empty for an unknown command.
std::string control_help(std::string_view command);

}  // namespace zolt::cardsim

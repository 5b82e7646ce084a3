// Settings of the simulated card, all from the environment.
#pragma once

#include <string>
#include <vector>

namespace zolt::ctl {

// ZOLT_CTL_DEFAULT_PASSWORD: the administrator password of a new or formatted card.
inline constexpr const char* kDefaultPasswordDefault = "12345678";
// ZOLT_CTL_CARD_NAMES: comma-separated names the scan reports; all name the same simulated card.
inline constexpr const char* kCardNamesDefault = "zoltsim0";

std::string default_password();
std::vector<std::string> card_names();
// The key store's state directory ($ZOLT_CARD_STATE_DIR, ...), shared with the card emulator.
std::string state_dir();
// ZOLT_CTL_TRACE: when set, a file to which every call appends one line (no secrets).
const char* trace_path();

}  // namespace zolt::ctl

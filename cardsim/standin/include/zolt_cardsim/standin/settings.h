// Settings of the simulated card, all from the environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zolt_cardsim/result.h"

namespace zolt::ctl {

// ZOLT_CTL_DEFAULT_PASSWORD: the administrator password of a new or formatted card.
inline constexpr const char* kDefaultPasswordDefault = "12345678";
// ZOLT_CTL_CARD_NAMES: comma-separated names the scan reports; all name the same simulated card.
inline constexpr const char* kCardNamesDefault = "zoltsim0";
// ZOLT_CTL_MAX_LOGIN_FAILURES: consecutive failed administrator logins after
// which the card refuses every login until it is reset (1 to 1000). Read when
// the card is made, which keeps it: a later setting changes nothing.
inline constexpr std::uint32_t kMaxLoginFailuresDefault = 10;
// ZOLT_CTL_PBKDF2_ITERATIONS: iterations of the password verifiers the card
// makes from now on (1000 to 10,000,000); each verifier keeps its own count.
// The default is the current recommendation for PBKDF2 over a 256-bit hash.
inline constexpr std::uint32_t kPbkdf2IterationsDefault = 600000;

std::string default_password();
std::vector<std::string> card_names();
// The key store's state directory ($ZOLT_CARD_STATE_DIR, ...), shared with the card emulator.
support::Result<std::string> state_dir();
std::uint32_t max_login_failures();
std::uint32_t pbkdf2_iterations();
// ZOLT_CTL_TRACE: when set, a file to which every call appends one line (no
// secrets); only a regular file of this user with no other name is written.
const char* trace_path();

}  // namespace zolt::ctl

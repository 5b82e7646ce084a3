// The time limit of one card job (a command, a key probe, one counter-mode
// job) when the user sets none. Long enough for a counter-mode job of the
// largest size on a busy card; a card that does not answer within it is stuck.
#pragma once

// A macro as well, for help texts that print it.
#define ZOLT_CARDOPS_DEFAULT_TIMEOUT_MS 10000

namespace zolt::cardops {

inline constexpr unsigned kDefaultTimeoutMs = ZOLT_CARDOPS_DEFAULT_TIMEOUT_MS;

}  // namespace zolt::cardops

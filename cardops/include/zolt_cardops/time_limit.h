// The time limit of one card job (a command, a key probe, one counter-mode
// job): its default when the user sets none, and the most a program accepts.
#pragma once

// Long enough for a counter-mode job of the largest size on a busy card; a
// card that does not answer within it is stuck. A macro as well, for help
// texts that print it.
#define ZOLT_CARDOPS_DEFAULT_TIMEOUT_MS 10000
// The library turns milliseconds into microseconds in an unsigned 32-bit
// count (ms * 1000): 4294967 ms is the most that does not wrap.
#define ZOLT_CARDOPS_MAX_TIMEOUT_MS 4294967

namespace zolt::cardops {

inline constexpr unsigned kDefaultTimeoutMs = ZOLT_CARDOPS_DEFAULT_TIMEOUT_MS;
inline constexpr unsigned kMaxTimeoutMs = ZOLT_CARDOPS_MAX_TIMEOUT_MS;

static_assert(static_cast<unsigned long long>(kMaxTimeoutMs) * 1000 <= 0xFFFFFFFFull &&
                  (static_cast<unsigned long long>(kMaxTimeoutMs) + 1) * 1000 > 0xFFFFFFFFull,
              "the largest time limit whose microseconds fit in 32 bits");
static_assert(kDefaultTimeoutMs <= kMaxTimeoutMs);

}  // namespace zolt::cardops

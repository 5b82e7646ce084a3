// The pause between polls for an answer.
#pragma once

#include <cstdint>

namespace zolt {

// Waits `ns` nanoseconds and never returns before they have passed. A plain
// nanosleep of a few microseconds oversleeps by the thread's timer slack
// (50 us by default) plus the machine's wake-up latency, which would multiply
// the latency of every short command; so short waits spin on the vDSO clock
// (no system call), and long ones sleep all but the oversleep this thread has
// been seeing and spin the rest, so no core burns for hundreds of
// microseconds. The caller's timer slack is read, never changed.
void poll_wait(std::uint32_t ns);

}  // namespace zolt

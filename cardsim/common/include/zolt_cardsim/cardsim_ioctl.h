// The emulator's own control request on a card node: it returns the daemon's
// id of the handle it is issued on, so a test can name its handle in faults
// and inspections. A real card does not know it (ENOTTY there).
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

namespace zolt::cardsim {

inline constexpr unsigned long kIoctlHandleId = _IOR('Z', 0x01, std::uint64_t);

}  // namespace zolt::cardsim

// The directory serve mounts on, looked at before the mount.
#pragma once

#include <string>

#include "zolt_cardsim/result.h"

namespace zolt::cardsim {

// A FUSE mount left at `dir` by a daemon that died (stat fails with ENOTCONN)
// is detached, so that the emulator starts again after a crash; fails with a
// message that says what is there when it cannot be detached, or when `dir`
// is no directory.
support::Status clear_dead_mount(const std::string& dir);

}  // namespace zolt::cardsim

// `zolt-cardsim run`: the daemon and a program in a private /dev holding the
// emulated nodes; afterwards nothing mounted and no process left.
#pragma once

#include "zolt_cardsim/fuse/options.h"

namespace zolt::cardsim {

// The program's exit status (128 + N when a signal N ended it); 125 when the
// emulator could not be set up or ended before the program; 127 when the
// program could not be started.
int run(RunOptions options);

}  // namespace zolt::cardsim

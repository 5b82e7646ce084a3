// The emulator daemon: the card, its FUSE file system and its control socket,
// until SIGINT, SIGTERM or SIGHUP.
#pragma once

#include "zolt_cardsim/fuse/options.h"

namespace zolt::cardsim {

// Runs in the foreground; returns the exit status. When ready_fd >= 0 it
// receives "ready\n" once the nodes and the control socket can be used, or
// the error message that ended the start (which is then not printed here);
// else "ready" and the places are printed on standard output.
int serve(const DaemonOptions& options, int ready_fd);

}  // namespace zolt::cardsim

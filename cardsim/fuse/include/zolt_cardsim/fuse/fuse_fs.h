// The card nodes as files of a FUSE file system (low-level API): each open is
// a handle of the card, read and write go straight to it (direct I/O).
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include "zolt_cardsim/model/card_set.h"

namespace zolt::cardsim {

// The operations table; the session's user data is the CardSet. The nodes are
// numbered in the set's listing order.
const fuse_lowlevel_ops& card_fs_ops();

}  // namespace zolt::cardsim

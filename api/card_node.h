// What a card node may be: the driver's character device, or a regular file of
// a FUSE file system (the emulator's; this kernel has no CUSE). A FIFO, a data
// file or a link to one would take the frames, keys included, and could even
// answer them.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zolt {

constexpr std::uint32_t kFuseSuperMagic = 0x65735546;

bool is_card_kind(mode_t mode, std::uint32_t fs_magic);

struct OpenedNode {
  bool card = false;
  mode_t type = 0;             // S_IFMT bits of what was opened (0: fstat failed)
  std::uint32_t fs_magic = 0;  // its file system's, when it was asked
};

// Checks an open descriptor. Asking a FUSE file system its type is a round
// trip to its daemon, so a regular file is asked once per mount: a mount's
// unique id (Linux 6.8 on) is never given to another, and its file system
// never changes. Without such ids every open asks.
OpenedNode check_opened_node(int fd);

}  // namespace zolt

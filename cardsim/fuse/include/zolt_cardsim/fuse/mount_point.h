// The directory serve mounts on, checked before the mount and held through a
// descriptor of the folder above it.
#pragma once

#include <string>

#include "zolt_cardsim/keystore/state_dir.h"
#include "zolt_cardsim/result.h"

namespace zolt::cardsim {

class MountPoint {
 public:
  // Checks the folders above `dir` from the root down as the key store checks
  // a shared folder (each root's or this user's, and not writable by group or
  // others unless sticky), keeps a descriptor of the last, and looks at `dir`
  // in it: refused when it is a link, no directory, or another user's or
  // writable by group or others. A FUSE mount left there by a daemon that
  // died (ENOTCONN) is detached, so that the emulator starts again after a
  // crash; the message says what is there when it cannot be.
  static support::Result<MountPoint> open(const std::string& dir);

  // What mount and unmount go by. Root: /proc/self/fd/N/NAME, the checked
  // folder's descriptor and the name in it, so that no folder renamed or link
  // planted after the check moves them elsewhere. Another user mounts through
  // the setuid helper fusermount3 (which checks the path itself): the path.
  const std::string& target() const { return target_; }
  const std::string& path() const { return path_; }
  int folder_fd() const { return folder_.fd.get(); }

 private:
  keystore::Dir folder_;
  std::string path_, name_, target_;
};

}  // namespace zolt::cardsim

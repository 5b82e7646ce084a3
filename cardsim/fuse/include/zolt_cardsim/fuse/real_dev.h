// serve --real-dev (root only): the nodes also in the real /dev, as bind
// mounts of the FUSE files, removed again whenever the daemon ends.
//
// A bind of a FUSE file looks the file up, which only the FUSE loop answers:
// the binds are made by a keeper process forked just before the loop starts,
// which then says "ready" for the daemon. The keeper stays until the daemon
// ends, and then takes the nodes out of /dev; a daemon killed outright
// (SIGKILL) has its dead FUSE mount detached by the keeper as well. A keeper
// killed too leaves a dead bind and its target, an empty regular file of
// root's: the next start detaches and removes them (an empty regular file is
// never a device node), and refuses anything else at a node's name.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "zolt_cardsim/result.h"

namespace zolt::cardsim {

class RealDevNodes {
 public:
  RealDevNodes() = default;
  ~RealDevNodes() { end(); }
  RealDevNodes(const RealDevNodes&) = delete;
  RealDevNodes& operator=(const RealDevNodes&) = delete;

  // Before the FUSE mount: clears what a killed emulator left at /dev/NAME for
  // each node; refuses when anything else is there.
  support::Status prepare(const std::vector<std::string>& nodes);
  // Starts the keeper, which binds MOUNT/NAME onto /dev/NAME for each node and
  // then writes `ready` to `ready_fd`; on failure it says why on stderr and
  // stops the daemon with SIGTERM. `mount`: the mount point's target();
  // `keep_fds`: descriptors the keeper needs (the mount point's folder); it
  // closes every other, the FUSE device's first.
  support::Status start(const std::string& mount, const std::vector<int>& keep_fds, int ready_fd,
                        const std::string& ready);
  // Takes the nodes out of /dev; false when the keeper could not place them.
  bool end();

 private:
  std::vector<std::string> targets_;
  pid_t keeper_ = -1;
  int quit_fd_ = -1;  // closed: the keeper takes the nodes out and ends
  bool placed_ = true;
};

}  // namespace zolt::cardsim

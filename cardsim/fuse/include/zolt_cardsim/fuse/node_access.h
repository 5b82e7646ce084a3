// Who may open the card nodes: the file system shows them with this owner,
// group and mode, and the kernel enforces them (the mount's
// default_permissions). Set once by the daemon before it mounts.
#pragma once

#include <sys/types.h>

namespace zolt::cardsim {

struct NodeAccess {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0660;
};

void set_node_access(const NodeAccess& access);
// As set; before that, the daemon's own user and group with mode 0660.
NodeAccess node_access();

}  // namespace zolt::cardsim

#include "zolt_cardsim/fuse/node_access.h"

#include <unistd.h>

#include <mutex>

namespace zolt::cardsim {
namespace {

std::mutex g_mu;
bool g_set = false;
NodeAccess g_access;

}  // namespace

void set_node_access(const NodeAccess& access) {
  std::lock_guard lock(g_mu);
  g_access = access;
  g_set = true;
}

NodeAccess node_access() {
  std::lock_guard lock(g_mu);
  if (!g_set) return NodeAccess{.uid = ::geteuid(), .gid = ::getegid(), .mode = 0660};
  return g_access;
}

}  // namespace zolt::cardsim

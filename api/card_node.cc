#include "card_node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <array>
#include <atomic>

namespace zolt {
namespace {

constexpr unsigned kStatxMntIdUnique = 0x4000;  // STATX_MNT_ID_UNIQUE, newer than these headers

// Unique ids of mounts found to be FUSE; 0 is no mount. Shared by the
// threads; a child after fork keeps what holds for every process.
std::array<std::atomic<std::uint64_t>, 8> g_fuse_mounts{};
std::atomic<unsigned> g_next_slot{0};

bool known_fuse_mount(std::uint64_t id) {
  for (const auto& slot : g_fuse_mounts)
    if (slot.load(std::memory_order_relaxed) == id) return true;
  return false;
}

void remember_fuse_mount(std::uint64_t id) {
  const unsigned at = g_next_slot.fetch_add(1, std::memory_order_relaxed) % g_fuse_mounts.size();
  g_fuse_mounts[at].store(id, std::memory_order_relaxed);
}

std::uint32_t fs_magic_of(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 ? static_cast<std::uint32_t>(fs.f_type) : 0;
}

}  // namespace

bool is_card_kind(mode_t mode, std::uint32_t fs_magic) {
  return S_ISCHR(mode) || (S_ISREG(mode) && fs_magic == kFuseSuperMagic);
}

OpenedNode check_opened_node(int fd) {
  OpenedNode n;
  struct statx sx {};
  std::uint64_t mount = 0;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | kStatxMntIdUnique, &sx) == 0 && (sx.stx_mask & STATX_TYPE)) {
    n.type = sx.stx_mode & S_IFMT;
    if (sx.stx_mask & kStatxMntIdUnique) mount = sx.stx_mnt_id;
  } else if (struct stat st{}; ::fstat(fd, &st) == 0) {
    n.type = st.st_mode & S_IFMT;
  }
  if (S_ISCHR(n.type)) return n.card = true, n;
  if (S_ISREG(n.type) && mount != 0 && known_fuse_mount(mount)) {
    n.fs_magic = kFuseSuperMagic;
    return n.card = true, n;
  }
  n.fs_magic = fs_magic_of(fd);  // asked of any other kind too: the refusal's line names it
  n.card = is_card_kind(n.type, n.fs_magic);
  if (n.card && mount != 0) remember_fuse_mount(mount);
  return n;
}

}  // namespace zolt

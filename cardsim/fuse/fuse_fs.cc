#include "zolt_cardsim/fuse/fuse_fs.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zolt_cardsim/cardsim_ioctl.h"
#include "zolt_cardsim/fuse/node_access.h"

namespace zolt::cardsim {
namespace {

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
constexpr fuse_ino_t kFirstNode = 2;
// A write that would reach past a file's end takes the node's lock even with
// parallel writes, and a handle's position grows with every write: a node's
// size lies far beyond any position it reaches.
constexpr off_t kNodeSize = off_t{1} << 62;

const CardSet& cards_of(fuse_req_t req) { return *static_cast<const CardSet*>(fuse_req_userdata(req)); }

// An open file's handle is its channel, so a device operation needs no lookup.
// NOLINTNEXTLINE(performance-no-int-to-ptr): FUSE keeps the handle as an integer.
Channel& channel_of(const fuse_file_info* fi) { return *reinterpret_cast<Channel*>(fi->fh); }

// The node's number in the listing, or -1.
int node_of(const CardSet& cards, fuse_ino_t ino) {
  if (ino < kFirstNode || ino >= kFirstNode + cards.node_count()) return -1;
  return static_cast<int>(ino - kFirstNode);
}

// The card of an open node (the kernel sends only a node's operations to its handles).
Card& card_of(fuse_req_t req, fuse_ino_t ino) {
  const CardSet& cards = cards_of(req);
  return cards.card(cards.node(ino - kFirstNode).card);
}

struct stat attr_of(fuse_ino_t ino) {
  const NodeAccess access = node_access();
  struct stat st {};
  st.st_ino = ino;
  st.st_uid = access.uid;
  st.st_gid = access.gid;
  if (ino == kRoot) {
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
  } else {
    st.st_mode = S_IFREG | access.mode;
    st.st_nlink = 1;
    st.st_size = kNodeSize;
  }
  return st;
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const auto node = parent == kRoot ? cards_of(req).index_of(name) : std::nullopt;
  if (!node) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_entry_param e{};
  e.ino = kFirstNode + *node;
  e.attr = attr_of(e.ino);
  e.attr_timeout = e.entry_timeout = 60.0;
  fuse_reply_entry(req, &e);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (ino != kRoot && node_of(cards_of(req), ino) < 0) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st = attr_of(ino);
  fuse_reply_attr(req, &st, 60.0);
}

// Truncation (an open with O_TRUNC) changes nothing on a device.
void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat*, int, fuse_file_info* fi) { op_getattr(req, ino, fi); }

// Lists the nodes in the order they were given.
void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  const CardSet& cards = cards_of(req);
  if (ino != kRoot) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  std::string buf(size, '\0');
  std::size_t used = 0;
  const std::size_t total = cards.node_count() + 2;
  for (std::size_t i = static_cast<std::size_t>(off); i < total; ++i) {
    const char* name = i == 0 ? "." : i == 1 ? ".." : cards.node_name(i - 2).c_str();
    struct stat st = attr_of(i < 2 ? kRoot : kFirstNode + i - 2);
    std::size_t n = fuse_add_direntry(req, buf.data() + used, size - used, name, &st, static_cast<off_t>(i + 1));
    if (n > size - used) break;
    used += n;
  }
  fuse_reply_buf(req, buf.data(), used);
}

// The FUSE request names the opening thread; the process is its thread group.
// Read with plain system calls: every job of several handles opens them anew.
int tgid_of(int tid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/status", tid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tid;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return tid;
  buf[n] = '\0';
  const char* line = std::strstr(buf, "\nTgid:");
  return line ? std::atoi(line + 6) : tid;
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  const CardSet& cards = cards_of(req);
  int node = node_of(cards, ino);
  if (node < 0) {
    fuse_reply_err(req, ino == kRoot ? EISDIR : ENOENT);
    return;
  }
  const CardSet::Node& where = cards.node(static_cast<std::size_t>(node));
  Card& card = cards.card(where.card);
  int tid = fuse_req_ctx(req)->pid;
  Channel* ch = nullptr;
  if (int err = card.open(where.local, tgid_of(tid), tid, &ch)) {
    fuse_reply_err(req, err);
    return;
  }
  // The reply as fuse_reply_open makes it, with one flag this libfuse cannot
  // set: writes on different handles of a node need not wait for one another
  // (else the kernel takes the node's lock for each). A close needs nothing
  // from the card before its release.
  fuse_open_out out{};
  out.fh = reinterpret_cast<std::uintptr_t>(ch);
  out.open_flags = FOPEN_DIRECT_IO | FOPEN_NONSEEKABLE | FOPEN_NOFLUSH | FOPEN_PARALLEL_DIRECT_WRITES;
  if (fuse_reply_buf(req, reinterpret_cast<const char*>(&out), sizeof out) != 0)
    card.release(*ch);  // the opener is gone
}

void op_release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  card_of(req, ino).release(channel_of(fi));
  fuse_reply_err(req, 0);
}

void op_flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

// The answer is sent from the buffer it was computed into (swapped with this
// thread's own), after the channel is let go, so the caller's next write
// never waits for this reply.
void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t, fuse_file_info* fi) {
  thread_local Bytes answer = [] {
    Bytes b;
    b.reserve(ZOLT_FRAME_MAX_LEN);
    return b;
  }();
  if (int err = card_of(req, ino).read(channel_of(fi), size, &answer)) {
    fuse_reply_err(req, err);
    return;
  }
  fuse_reply_buf(req, reinterpret_cast<const char*>(answer.data()), answer.size());
}

// In throughput mode the command reaches an engine only after the writer has
// its answer, so the hand-over is no part of the write's time.
void op_write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t, fuse_file_info* fi) {
  Card& card = card_of(req, ino);
  Card::Deferred later;
  long n = card.write(channel_of(fi), ByteView(reinterpret_cast<const std::uint8_t*>(buf), size), &later);
  if (n < 0)
    fuse_reply_err(req, static_cast<int>(-n));
  else
    fuse_reply_write(req, static_cast<size_t>(n));
  card.dispatch(std::move(later));
}

void op_ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void* arg, fuse_file_info* fi, unsigned, const void*,
              size_t, size_t out_size) {
  if (cmd == static_cast<unsigned>(kIoctlHandleId)) {
    std::uint64_t id = Card::id_of(channel_of(fi));
    if (out_size < sizeof id)
      fuse_reply_err(req, EINVAL);
    else
      fuse_reply_ioctl(req, 0, &id, sizeof id);
    return;
  }
  int err = card_of(req, ino).ioctl(channel_of(fi), cmd, reinterpret_cast<std::uintptr_t>(arg));
  if (err)
    fuse_reply_err(req, err);
  else
    fuse_reply_ioctl(req, 0, nullptr, 0);
}

fuse_lowlevel_ops make_ops() {
  fuse_lowlevel_ops ops{};
  ops.lookup = op_lookup;
  ops.getattr = op_getattr;
  ops.setattr = op_setattr;
  ops.readdir = op_readdir;
  ops.open = op_open;
  ops.release = op_release;
  ops.flush = op_flush;
  ops.read = op_read;
  ops.write = op_write;
  ops.ioctl = op_ioctl;
  return ops;
}

}  // namespace

const fuse_lowlevel_ops& card_fs_ops() {
  static const fuse_lowlevel_ops ops = make_ops();
  return ops;
}

}  // namespace zolt::cardsim

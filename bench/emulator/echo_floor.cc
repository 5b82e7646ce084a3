// The floor the emulator is measured against: the least a low-level FUSE
// daemon can do for a device-like file. One file, `echo`, opened with direct
// I/O; a write keeps the frame on its handle, a read returns it (EAGAIN until
// there is one). Multithreaded like zolt-cardsim's loop, so the two differ
// only in what the card does.
//   echo_floor MOUNTDIR    (runs until SIGINT/SIGTERM, unmounts on exit)
#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr fuse_ino_t kFile = 2;
constexpr std::size_t kMax = 2048;

// The client writes again only after it has read the answer, so a flag is
// all the handle needs between the threads that take its write and its read.
struct Handle {
  std::atomic<bool> full{false};
  std::size_t len = 0;
  unsigned char data[kMax];
};

Handle& handle_of(fuse_file_info* fi) { return *reinterpret_cast<Handle*>(fi->fh); }

struct stat attr_of(fuse_ino_t ino) {
  struct stat st {};
  st.st_ino = ino;
  st.st_mode = ino == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0666;
  st.st_nlink = ino == FUSE_ROOT_ID ? 2 : 1;
  st.st_uid = ::geteuid();
  st.st_gid = ::getegid();
  return st;
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (parent != FUSE_ROOT_ID || std::strcmp(name, "echo") != 0) return (void)fuse_reply_err(req, ENOENT);
  fuse_entry_param e{};
  e.ino = kFile;
  e.attr = attr_of(kFile);
  e.attr_timeout = e.entry_timeout = 60.0;
  fuse_reply_entry(req, &e);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  struct stat st = attr_of(ino);
  fuse_reply_attr(req, &st, 60.0);
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (ino != kFile) return (void)fuse_reply_err(req, EISDIR);
  fi->fh = reinterpret_cast<std::uintptr_t>(new Handle);
  fi->direct_io = 1;
  fi->nonseekable = 1;
  if (fuse_reply_open(req, fi) != 0) delete &handle_of(fi);
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  delete &handle_of(fi);
  fuse_reply_err(req, 0);
}

void op_write(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t, fuse_file_info* fi) {
  if (size > kMax) return (void)fuse_reply_err(req, EINVAL);
  Handle& h = handle_of(fi);
  std::memcpy(h.data, buf, size);
  h.len = size;
  h.full.store(true, std::memory_order_release);
  fuse_reply_write(req, size);
}

void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* fi) {
  Handle& h = handle_of(fi);
  if (!h.full.exchange(false, std::memory_order_acquire)) return (void)fuse_reply_err(req, EAGAIN);
  fuse_reply_buf(req, reinterpret_cast<const char*>(h.data), h.len < size ? h.len : size);
}

void op_flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: echo_floor MOUNTDIR\n");
    return 2;
  }
  fuse_lowlevel_ops ops{};
  ops.lookup = op_lookup;
  ops.getattr = op_getattr;
  ops.open = op_open;
  ops.release = op_release;
  ops.write = op_write;
  ops.read = op_read;
  ops.flush = op_flush;
  const char* fargv[] = {"echo_floor", "-o", "fsname=echo_floor"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(fargv));
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&args);
  if (!se) return 1;
  int rc = 1;
  if (fuse_set_signal_handlers(se) == 0) {
    if (fuse_session_mount(se, argv[1]) == 0) {
      // The same loop settings as zolt-cardsim's.
      fuse_loop_config* cfg = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(cfg, 32);
      fuse_loop_cfg_set_idle_threads(cfg, 8);
      rc = fuse_session_loop_mt(se, cfg) < 0 ? 1 : 0;
      fuse_loop_cfg_destroy(cfg);
      fuse_session_unmount(se);
    }
    fuse_remove_signal_handlers(se);
  }
  fuse_session_destroy(se);
  return rc;
}

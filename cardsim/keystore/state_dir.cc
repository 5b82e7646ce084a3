/*
 * Opens directories and files relative to descriptors that have passed the checks, and writes
 * files so that readers see them whole. open_dir resolves the parent, has walk check each level
 * from the root down, then opens and checks the last level itself. The file functions work on the
 * resulting descriptor and use the path only in messages. replace_file runs write_temp,
 * install_temp and sync_dir in that order; the temporary name is fixed, so writers of one name
 * need its lock from lock_file. note_checked_dirs makes the same walk in advance to collect the
 * directory ids that check_above accepts later.
 */
#include "zolt_cardsim/keystore/state_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace zolt::keystore {
namespace {

using support::Error;
using support::sys_error;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// secure_getenv: a program with more rights than its caller takes no directory from it.
std::string env(const char* name) {
  const char* v = ::secure_getenv(name);
  return v ? v : "";
}

Result<std::string> home_dir() {
  if (std::string h = env("HOME"); !h.empty()) return h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no limit, so a fixed size stands in.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{}, *found = nullptr;
  int err = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
  // getpwuid_r returns 0 with a null `found` for a user without an entry, so both are tested. The
  // strings of `pw` lie in `buf`, hence the copy before returning.
  if (err == 0 && found && found->pw_dir && found->pw_dir[0] == '/') return std::string(found->pw_dir);
  return Error{"no state directory: HOME is unset and user " + std::to_string(::geteuid()) +
               " has no home directory in the password database; set ZOLT_CARD_STATE_DIR"};
}

// Inside a user namespace (the private-/dev runner's, for one) owners that
// are not mapped, root's among them, show as the overflow user.
// The map is read each time: a process may enter a namespace after its first check.
bool unmapped_owner(uid_t owner) {
  static const uid_t overflow = [] {
    std::ifstream f("/proc/sys/kernel/overflowuid");
    // The default stays in force when the file cannot be opened.
    unsigned long v = 65534;
    f >> v;
    return static_cast<uid_t>(v);
  }();
  if (owner != overflow) return false;
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 1, outside = 1, count = 0;
  // The line "0 0 4294967295" maps every user to itself, so the owner really is the overflow user
  // and the answer is false. A line such as "1000 1000 1" maps one user only and gives true. An
  // unreadable map gives false, which makes check_above refuse the directory.
  return map >> inside >> outside >> count && !(inside == 0 && outside == 0 && count == 4294967295UL);
}

std::string dir_id(const struct stat& st) {
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// Whether note_checked_dirs() checked this directory with its real owner before the namespace was entered.
bool checked_outside(const struct stat& st) {
  // Commas around both the list and the id force a match of whole entries: "8:12" is not found
  // inside "8:123" or "18:12". An unset variable gives ",,", which matches no id.
  const std::string list = "," + env(kCheckedDirsVariable) + ",";
  return list.find("," + dir_id(st) + ",") != std::string::npos;
}

Status check_above(const struct stat& st, const std::string& path) {
  if (!S_ISDIR(st.st_mode)) return Error{path + ": not a directory"};
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    if (!unmapped_owner(st.st_uid))
      return Error{path + ": owned by user " + std::to_string(st.st_uid) + ", neither root nor this user"};
    // Root and any other user look alike here: only a check made outside the namespace tells them apart.
    if (!checked_outside(st))
      return Error{path + ": owned by a user this user namespace does not map, so not known to be root or this user"};
  }
  // Mode 1777 passes because of its sticky bit, while 0775 is refused for its group write bit.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return Error{path + ": writable by group or others"};
  return {};
}

// Stricter than check_above: root's ownership is not accepted, the sticky bit does not excuse
// write permission for others, and the note of directories checked outside is not consulted.
Status check_own_dir(const struct stat& st, const std::string& path) {
  if (!S_ISDIR(st.st_mode)) return Error{path + ": not a directory"};
  if (st.st_uid != ::geteuid())
    return Error{path + ": owned by user " + std::to_string(st.st_uid) + ", not by this user"};
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Error{path + ": writable by group or others"};
  return {};
}

// The facts come from the open descriptor and not from the path, so what is checked is the same
// object that is used afterwards. `st` stays filled for the caller, and walk takes the directory's
// id from it.
Status fstat_checked(int fd, const std::string& path, Status (*check)(const struct stat&, const std::string&),
                     struct stat* st) {
  if (::fstat(fd, st) != 0) return sys_error(path, errno);
  return check(*st, path);
}

// Opens an absolute path without links, checking every level on the way.
// O_PATH: a level above may grant search without read permission.
// With `ids`, the device and inode of every level are added to it (note_checked_dirs).
Result<UniqueFd> walk(const std::string& real, std::string* ids = nullptr) {
  UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return sys_error("/", errno);
  struct stat st {};
  // Reads whatever the latest fstat_checked left in `st`, so it has to be called after each check
  // and before the next level.
  auto note = [&] {
    if (ids) *ids += (ids->empty() ? "" : ",") + dir_id(st);
  };
  if (auto s = fstat_checked(fd.get(), "/", check_above, &st); !s) return Error{s.error()};
  note();
  std::string so_far;
  // For "/home/u" the first round takes "home" from 1 to 5 and the second takes "u" from 6 to the
  // end at 7. The path "/" has length 1, so the loop does not run and the checked root itself is
  // returned.
  for (std::size_t start = 1; start < real.size();) {
    std::size_t slash = real.find('/', start);
    if (slash == std::string::npos) slash = real.size();
    const std::string part = real.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    so_far += "/" + part;
    // Relative to the level just checked, so renaming a directory higher up cannot redirect the
    // step. The path came from realpath, so a link met here has appeared since then, and the open
    // fails.
    UniqueFd next(::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) return sys_error(so_far, errno);
    if (auto s = fstat_checked(next.get(), so_far, check_above, &st); !s) return Error{s.error()};
    note();
    fd = std::move(next);
  }
  return fd;
}

// Has three outcomes: an open descriptor, an error, or a descriptor that is not open when the
// parent is missing and `create` is false.
Result<UniqueFd> open_parent(const std::string& parent, bool create) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr), &std::free);
  if (real) return walk(real.get());
  const int err = errno;
  if (err != ENOENT || !create) {
    if (err == ENOENT) return UniqueFd();
    return sys_error(parent, err);
  }
  // open_dir calls back here for the next level up, so the recursion climbs to the nearest
  // existing directory and creates the missing ones on its way back. The default trust is
  // kPrivate, so a level that another process makes in the meantime must also belong to this user.
  auto made = open_dir(parent, true);
  if (!made) return Error{made.error()};
  return std::move(made->fd);
}

}  // namespace

// The modification time can be set back by ordinary calls; the change time moves when that is
// done, so both are compared.
bool Stamp::operator==(const Stamp& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && same_time(ctime, o.ctime) && same_time(mtime, o.mtime);
}

Result<std::string> state_dir_path() {
  // An empty variable counts as unset, here and for the next one.
  if (std::string d = env("ZOLT_CARD_STATE_DIR"); !d.empty()) return d;
  if (std::string x = env("XDG_STATE_HOME"); !x.empty()) return x + "/zolt-card";
  auto home = home_dir();
  if (!home) return home;
  return *home + "/.local/state/zolt-card";
}

Result<Dir> open_dir(const std::string& path, bool create, DirTrust trust) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  const std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  // The last part is opened by itself below its checked parent, and ".." would lead out of that
  // parent. The path "/" leaves an empty part and is refused too.
  if (leaf.empty() || leaf == "." || leaf == "..") return Error{path + ": does not name a state directory"};
  auto above = open_parent(parent, create);
  if (!above) return Error{above.error()};
  // A missing parent is no error for a reader: open_file takes the closed descriptor as a missing
  // file.
  if (!above->ok()) return Dir{path, UniqueFd()};
  if (create && ::mkdirat(above->get(), leaf.c_str(), 0700) != 0) {
    const int err = errno;
    // An existing entry is accepted at this point only because the open and the check below treat
    // it just like a new one.
    if (err != EEXIST) return sys_error(path, err);
  }
  // Opened for reading rather than with O_PATH, since sync_dir calls fsync on this descriptor and
  // fsync refuses an O_PATH one.
  UniqueFd fd(::openat(above->get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) {
    const int err = errno;
    if (err == ENOENT && !create) return Dir{path, UniqueFd()};
    // With O_NOFOLLOW and O_DIRECTORY together a link may be reported by either error.
    if (err == ELOOP || err == ENOTDIR) return Error{path + ": a symbolic link or not a directory"};
    return sys_error(path, err);
  }
  struct stat st {};
  if (auto s = fstat_checked(fd.get(), path, trust == DirTrust::kPrivate ? check_own_dir : check_above, &st); !s)
    return Error{s.error()};
  return Dir{path, std::move(fd)};
}

// Each round drops the last part before trying realpath, so the state directory itself is not
// noted. With ".local" missing under /home/u, the default path tries /home/u/.local/state, then
// /home/u/.local, then walks /home/u. Any error other than a missing directory ends the search.
Status note_checked_dirs() {
  auto dir = state_dir_path();
  if (!dir) return Error{dir.error()};
  // The levels above the state directory that exist already; a level made later is made under them, by us.
  std::string above = *dir;
  std::unique_ptr<char, decltype(&std::free)> real(nullptr, &std::free);
  while (!real) {
    while (above.size() > 1 && above.back() == '/') above.pop_back();
    const std::size_t slash = above.rfind('/');
    above = slash == std::string::npos ? "." : slash == 0 ? "/" : above.substr(0, slash);
    real.reset(::realpath(above.c_str(), nullptr));
    if (!real && (errno != ENOENT || above == "/" || above == ".")) return sys_error(above, errno);
  }
  std::string ids;
  if (auto walked = walk(real.get(), &ids); !walked) return Error{walked.error()};
  // Overwrites an inherited value, so the list holds only the ids from this walk.
  if (::setenv(kCheckedDirsVariable, ids.c_str(), 1) != 0) return sys_error(kCheckedDirsVariable, errno);
  return {};
}

Result<FileText> open_file(const Dir& dir, const std::string& name) {
  FileText f;
  // A directory that does not exist holds no files, so this is an ordinary "missing" result.
  if (!dir.fd.ok()) return f;
  const std::string path = dir.path + "/" + name;
  // O_NONBLOCK: a FIFO planted at the name opens at once (and is refused below) rather than waiting for a writer.
  f.fd.reset(::openat(dir.fd.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!f.fd.ok()) {
    const int err = errno;
    if (err == ENOENT) return f;
    if (err == ELOOP) return Error{path + ": a symbolic link"};
    return sys_error(path, err);
  }
  struct stat st {};
  if (::fstat(f.fd.get(), &st) != 0) return sys_error(path, errno);
  if (!S_ISREG(st.st_mode)) return Error{path + ": not a regular file"};
  if (st.st_uid != ::geteuid()) return Error{path + ": owned by user " + std::to_string(st.st_uid)};
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Error{path + ": writable by group or others"};
  // Set only after every check has passed, so `exists` also means that the descriptor is a regular
  // file of this user.
  f.exists = true;
  // Taken before the text is read: an edit in place during the reading gives the file a newer
  // change time than this stamp, and a later comparison sees the difference.
  f.stamp = Stamp{st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim};
  return f;
}

Status read_text(FileText& file) {
  file.text.clear();
  if (!file.exists) return {};
  // The size is only a hint for the allocation; the loop below reads until the end of the file,
  // wherever that is by then.
  if (file.stamp.size > 0) file.text.reserve(static_cast<std::size_t>(file.stamp.size));
  char buf[65536];
  for (off_t at = 0;;) {
    // pread with its own offset leaves the descriptor's position alone, so the same file can be
    // read again from the start.
    ssize_t n = ::pread(file.fd.get(), buf, sizeof buf, at);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return sys_error("reading the card's state", err);
    }
    if (n == 0) return {};
    file.text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

Result<FileText> read_file(const Dir& dir, const std::string& name) {
  auto f = open_file(dir, name);
  if (!f) return f;
  // open_file puts the path into its own errors; read_text does not know it, so it is added here.
  if (auto s = read_text(*f); !s) return Error{dir.path + "/" + name + ": " + s.error()};
  return f;
}

Status write_temp(const Dir& dir, const std::string& name, std::string_view data) {
  const std::string tmp = name + ".tmp", tmp_path = dir.path + "/" + tmp;
  // Under the file's lock a leftover <name>.tmp is a crashed writer's: remove the entry itself.
  if (auto s = remove_file(dir, tmp); !s) return s;
  // O_EXCL makes the open fail if the name has come back since the removal, so the data never goes
  // into a file that somebody else made.
  UniqueFd fd(::openat(dir.fd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) return sys_error(tmp_path, errno);
  // The error number is passed in as an argument because the unlinkat inside may overwrite errno.
  auto fail = [&](const char* step, int err) {
    ::unlinkat(dir.fd.get(), tmp.c_str(), 0);
    return sys_error(tmp_path + " (" + step + ")", err);
  };
  // write may take only a part: if 4096 of 10000 bytes are accepted, the next round starts with
  // the remaining 5904.
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return fail("write", err);
    }
    // Without this a write that takes nothing would repeat for ever.
    if (n == 0) return fail("write", EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // Must come before the rename: the new name could otherwise reach the disk ahead of the data,
  // and a crash would leave an empty or partial file in place of the old one.
  if (::fsync(fd.get()) != 0) return fail("fsync", errno);
  // The descriptor is released first so that its owner does not close it a second time. close is
  // checked because some file systems report a failed write only there.
  if (::close(fd.release()) != 0) return fail("close", errno);
  return {};
}

Status install_temp(const Dir& dir, const std::string& name) {
  const std::string tmp = name + ".tmp";
  // Both names are in one directory and so on one file system, where rename replaces the target in
  // a single step. A reader that has the old file open goes on reading the old contents.
  if (::renameat(dir.fd.get(), tmp.c_str(), dir.fd.get(), name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir.fd.get(), tmp.c_str(), 0);
    return sys_error(dir.path + "/" + tmp + " (rename)", err);
  }
  return {};
}

Status replace_file(const Dir& dir, const std::string& name, std::string_view data) {
  if (auto s = write_temp(dir, name, data); !s) return s;
  if (auto s = install_temp(dir, name); !s) return s;
  sync_dir(dir);
  return {};
}

Status rename_file(const Dir& dir, const std::string& from, const std::string& to) {
  if (::renameat(dir.fd.get(), from.c_str(), dir.fd.get(), to.c_str()) != 0)
    return sys_error(dir.path + "/" + from + " (rename to " + to + ")", errno);
  return {};
}

Status remove_file(const Dir& dir, const std::string& name) {
  // Removes the entry itself: if the name is a link, its target is untouched.
  if (::unlinkat(dir.fd.get(), name.c_str(), 0) != 0) {
    const int err = errno;
    if (err != ENOENT) return sys_error(dir.path + "/" + name + " (unlink)", err);
  }
  return {};
}

void sync_dir(const Dir& dir) {
  if (::fsync(dir.fd.get()) != 0) {
    const int err = errno;
    std::fprintf(stderr, "zolt card: %s: changed, but syncing the directory failed: %s\n", dir.path.c_str(),
                 std::strerror(err));
  }
}

namespace {

// Seconds are rounded down: 1500 ms reads "1 s", while 250 ms reads "250 ms".
std::string waited(std::chrono::milliseconds t) {
  return t.count() >= 1000 ? std::to_string(t.count() / 1000) + " s" : std::to_string(t.count()) + " ms";
}

// Polls for the lock until the wait's limit or its cancel flag.
Status lock_waiting(int fd, int op, const LockWait& wait, const std::string& path) {
  // The steady clock keeps the deadline right when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + wait.limit;
  for (;;) {
    // Tried before the deadline is looked at, so a limit of 0 still makes one attempt.
    if (::flock(fd, op | LOCK_NB) == 0) return {};
    const int err = errno;
    // An interrupted call is handled like a busy lock: the flag and the deadline are looked at,
    // then it is tried again.
    if (err != EWOULDBLOCK && err != EINTR) return sys_error(path + " (flock)", err);
    if (wait.cancel && wait.cancel->load()) return Error{path + ": gave up waiting for the lock (stopping)"};
    if (std::chrono::steady_clock::now() >= until)
      return Error{path + ": another process has held the lock for more than " + waited(wait.limit) +
                   " (is one stopped?)"};
    ::usleep(10000);
  }
}

}  // namespace

// The lock is on a file of its own because writers replace the data file by rename: a lock on the
// old inode would not hold back a process that opened the new one.
Result<UniqueFd> lock_file(const Dir& dir, const std::string& name, int op, const LockWait& wait) {
  const std::string lock = name + ".lock", path = dir.path + "/" + lock;
  UniqueFd fd(
      ::openat(dir.fd.get(), lock.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    const int err = errno;
    if (err == ELOOP) return Error{path + ": a symbolic link"};
    return sys_error(path, err);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_error(path, errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Error{path + ": not a regular file of this user"};
  // Only this branch looks at `cancel`; with a negative limit the call below blocks inside flock.
  if (wait.limit.count() >= 0) {
    if (auto locked = lock_waiting(fd.get(), op, wait, path); !locked) return Error{locked.error()};
    return fd;
  }
  // A signal may interrupt the wait without the lock being taken, so only that error is retried.
  while (::flock(fd.get(), op) != 0) {
    const int err = errno;
    if (err != EINTR) return sys_error(path + " (flock)", err);
  }
  return fd;
}

}  // namespace zolt::keystore

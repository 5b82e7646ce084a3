#include "io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli.h"

namespace zolt::tool {
namespace {

volatile sig_atomic_t g_interrupted = 0;

void on_signal(int) { g_interrupted = 1; }

std::string system_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A device or FIFO takes the bytes straight, so whoever owns it may be the one
// who reads them: only this user's own, or root's.
void check_owner_of_device(const std::string& path, const struct stat& st) {
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return;
  throw UsageError(printable(path) + " is " + kind_of(st.st_mode) + " owned by user " + std::to_string(st.st_uid) +
                   ", not by you or root; not writing into it (name a file of your own)");
}

// Opens the device or FIFO `path` that lstat described as `seen`, checking
// that what was opened is still that node.
UniqueFd open_device(const std::string& path, const struct stat& seen) {
  check_owner_of_device(path, seen);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) throw UsageError(system_error("cannot open " + printable(path), errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw UsageError(system_error("cannot examine " + printable(path), errno));
  if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
    throw UsageError(printable(path) + " changed while it was opened");
  check_owner_of_device(path, st);
  return fd;
}

// A file that stands at the output's name is replaced only when it is this
// user's own (root's, for root): taking over another user's file would give
// them what is written, by its owner or by the permission bits it carries.
void check_owner_of_file(const std::string& path, const struct stat& st) {
  if (st.st_uid == ::geteuid()) return;
  throw UsageError(printable(path) + " is owned by user " + std::to_string(st.st_uid) +
                   ", not by you; not replacing it (remove it, or name a file of your own)");
}

// Gives the finished temporary file `fd` the permission bits of this user's
// own file that it replaces at `path`, and its group where this user belongs
// to it (setuid and setgid are not carried over, nor any bit beyond 0600 for
// a secret). Without such a file, the mode `fresh` asks for.
void take_mode_of(int fd, const std::string& path, NewFile fresh) {
  const mode_t most = fresh == NewFile::Secret ? 0600 : 0777;
  struct stat old {};
  mode_t mode;
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    check_owner_of_file(path, old);
    if (old.st_gid != ::getegid()) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    mode = old.st_mode & most;
  } else if (fresh == NewFile::Secret) {
    mode = 0600;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) throw Failure(system_error("cannot set the mode of " + printable(path), errno));
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_directory(const std::string& dir) {
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.ok()) ::fsync(d.get());
}

}  // namespace

void catch_interrupts() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns and the flag is seen
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void check_interrupted() {
  if (g_interrupted) throw Failure("interrupted");
}

Input::Input(const std::string& path, Source source) : name_(path == "-" ? "standard input" : printable(path)) {
  const bool log = source == Source::Log && path != "-";
  if (path == "-") {
    fd_.reset(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  } else {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (log ? O_NONBLOCK : 0)));
  }
  if (!fd_.ok()) throw UsageError(system_error("cannot open " + name_, errno));
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) throw UsageError(system_error("cannot examine " + name_, errno));
  if (S_ISDIR(st.st_mode)) throw UsageError(name_ + " is a directory");
  if (log) {
    if (S_ISFIFO(st.st_mode) && st.st_uid != ::geteuid() && st.st_uid != 0)
      throw UsageError(name_ + " is a FIFO owned by user " + std::to_string(st.st_uid) +
                       ", not by you or root; not reading from it");
    // Read as any input from here on: blocking, so that a pipe's writer is waited for.
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      throw UsageError(system_error("cannot read " + name_, errno));
  }
  if (S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
}

std::size_t Input::read_full(std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd_.get(), buf.data() + got, buf.size() - got);
    if (n == 0) break;
    if (n < 0) {
      const int error = errno;
      check_interrupted();
      if (error == EINTR || error == EAGAIN) continue;
      throw Failure(system_error("cannot read " + name_, error));
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Bytes Input::read_all(std::size_t limit) {
  Bytes out;
  std::uint8_t chunk[4096];
  for (;;) {
    const std::size_t n = read_full(chunk);
    if (out.size() + n > limit) throw UsageError(name_ + " is longer than " + std::to_string(limit) + " bytes");
    out.insert(out.end(), chunk, chunk + n);
    if (n < sizeof chunk) return out;
  }
}

Output::Output(const std::string& path, NewFile fresh)
    : name_(path == "-" ? "standard output" : printable(path)), fresh_(fresh) {
  if (path == "-") {
    fd_.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!fd_.ok()) throw Failure(system_error("cannot use standard output", errno));
    return;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) throw UsageError(name_ + " is a symbolic link; not writing through it");
    if (S_ISDIR(st.st_mode)) throw UsageError(name_ + " is a directory");
    if (!S_ISREG(st.st_mode)) {
      // A device or a FIFO cannot be replaced; it takes the bytes as they come.
      fd_ = open_device(path, st);
      return;
    }
    check_owner_of_file(path, st);  // again on commit, as it may change meanwhile
  } else if (errno != ENOENT) {
    throw UsageError(system_error("cannot examine " + name_, errno));
  }
  const auto slash = path.rfind('/');
  std::string temp = directory_of(path) + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  // mkostemp creates the name exclusively, mode 0600, and follows no link.
  fd_.reset(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd_.ok()) throw UsageError(system_error("cannot create a file beside " + name_, errno));
  path_ = path;
  temp_ = std::move(temp);
}

Output::~Output() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void Output::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      const int error = errno;
      check_interrupted();
      if (error == EINTR) continue;
      throw Failure(system_error("cannot write " + name_, error));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void Output::commit() {
  if (temp_.empty()) return;
  if (::fsync(fd_.get()) != 0) throw Failure(system_error("cannot write " + name_, errno));
  take_mode_of(fd_.get(), path_, fresh_);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) throw Failure(system_error("cannot rename into " + name_, errno));
  temp_.clear();
  sync_directory(directory_of(path_));
}

bool Output::is_terminal() const { return ::isatty(fd_.get()) == 1; }

}  // namespace zolt::tool

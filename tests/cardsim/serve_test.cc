// zolt-cardsim serve: says when it is ready, writes and removes its pid file,
// starts again where a killed daemon left its socket and mount, refuses to
// take a live daemon's place, refuses a mount path another user could move,
// lets only the nodes' owner and group in (mode 0660, the kernel's checks),
// and with --real-dev places the nodes in /dev and takes them out on any end.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zolt_cardops/unique_fd.h"
#include "zolt_cardsim/runner/devns.h"

namespace {

using zolt::cardops::UniqueFd;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    char tmpl[] = "/tmp/zolt_serve_test.XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);  // other users reach the mount: the nodes' own mode decides
    mount_ = dir_ + "/mnt";
    ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (pid_ > 0) stop();
    if (!mount_.empty()) ::umount2(mount_.c_str(), MNT_DETACH);  // a killed daemon's, should a case fail
    if (!dir_.empty()) {
      EXPECT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
    }
  }

  // Starts serve and reads its first line of output.
  std::string start(std::vector<std::string> extra = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "pipe";
    std::vector<std::string> args{ZOLT_CARDSIM_PATH,  "serve",           "--mount",    mount_,    "--keys",
                                  dir_ + "/keystore", "--empty-keys-ok", "--pid-file", pid_file()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // kill_group() takes whatever the daemon started with it
      if (ns_ >= 0 && ::setns(ns_, CLONE_NEWNS) != 0) ::_exit(98);
      ::dup2(out[1], 1);
      ::dup2(::open(err_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(99);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 30000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    return line;
  }
  int stop() {
    ::kill(pid_, SIGTERM);
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
    pid_ = -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  // The exit status of a start that failed, or -1 when the daemon did not
  // end within 10 s (it is killed then).
  int failed_start_status() {
    for (int i = 0; i < 1000; ++i) {
      int ws = 0;
      if (::waitpid(pid_, &ws, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }
  void kill_outright() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void kill_group() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string pid_file() const { return dir_ + "/serve.pid"; }
  std::string err_file() const { return dir_ + "/serve.err"; }
  std::string control() const { return mount_ + ".control"; }
  std::string node() const { return mount_ + "/zolt_pci0"; }

  std::string dir_, mount_;
  pid_t pid_ = -1;
  int ns_ = -1;  // >= 0: the mount namespace serve runs in
};

TEST_F(Serve, SaysReadyWritesItsPidAndCleansUp) {
  const std::string line = start();
  EXPECT_EQ(line, "ready mount=" + mount_ + " control=" + mount_ + ".control pid=" + std::to_string(pid_));
  EXPECT_EQ(read_file(pid_file()), std::to_string(pid_) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(node().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_gid, ::getgid());
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(::access(pid_file().c_str(), F_OK), 0) << "the pid file stayed";
  EXPECT_NE(::access(node().c_str(), F_OK), 0) << "still mounted";
}

// SIGTERM does not wait out a service time in flight (20 s here), nor a `key
// set` waiting for the key file's lock, which a stopped process holds (here
// this one). The bound is generous: this is no timing benchmark.
TEST_F(Serve, StopsPromptlyWithAServiceTimeAndALockWaitInFlight) {
  ASSERT_EQ(start({"--service-us", "20000000"}).rfind("ready ", 0), 0u);
  UniqueFd lock(::open((dir_ + "/keystore.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(lock.ok());
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  UniqueFd node_fd(::open(node().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(node_fd.ok()) << std::strerror(errno);
  const unsigned char frame[16] = {};
  ASSERT_EQ(::write(node_fd.get(), frame, sizeof frame), 16);  // in service for 20 s
  UniqueFd ctl(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", control().c_str());
  ASSERT_EQ(::connect(ctl.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string set = "key set sm4 1 00112233445566778899AABBCCDDEEFF\n";
  ASSERT_EQ(::send(ctl.get(), set.data(), set.size(), MSG_NOSIGNAL), static_cast<ssize_t>(set.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the key set now waits for the lock
  const auto t0 = std::chrono::steady_clock::now();
  ::kill(pid_, SIGTERM);
  int ws = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &ws, WNOHANG)) == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(8))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(done, pid_) << "still running " << took << " s after SIGTERM";
  if (done == pid_) pid_ = -1;
  EXPECT_LT(took, 5.0);
}

// What may be planted at the pid file's name: refused at once, never
// followed or opened (a FIFO opened for writing would hold the daemon up).
struct PlantedRow {
  const char* title;
  int (*plant)(const std::string& path, const std::string& elsewhere);
  friend void PrintTo(const PlantedRow& r, std::ostream* os) { *os << r.title; }
};
const PlantedRow kPlanted[] = {
    {"link",
     [](const std::string& path, const std::string& elsewhere) { return ::symlink(elsewhere.c_str(), path.c_str()); }},
    {"fifo", [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0644); }},
    {"directory", [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0755); }},
};

class ServePidFile : public Serve, public ::testing::WithParamInterface<PlantedRow> {};

TEST_P(ServePidFile, RefusesWhatIsPlantedAtItsName) {
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(GetParam().plant(pid_file(), elsewhere), 0);
  EXPECT_EQ(start(), "");
  EXPECT_EQ(failed_start_status(), 2) << "the daemon must not hang on the pid file";
  EXPECT_NE(read_file(err_file()).find("pid file " + pid_file() + ": not a regular file of this user"),
            std::string::npos)
      << read_file(err_file());
  EXPECT_NE(::access(elsewhere.c_str(), F_OK), 0);
  EXPECT_NE(::access(node().c_str(), F_OK), 0) << "still mounted";
}

INSTANTIATE_TEST_SUITE_P(Table, ServePidFile, ::testing::ValuesIn(kPlanted),
                         [](const auto& row) { return std::string(row.param.title); });

// kill -9 leaves the control socket, a dead FUSE mount (stat: ENOTCONN) and
// the pid file: the next start takes their place.
TEST_F(Serve, StartsAgainAfterBeingKilledOutright) {
  ASSERT_EQ(start().rfind("ready ", 0), 0u);
  kill_outright();
  struct stat st {};
  ASSERT_NE(::stat(mount_.c_str(), &st), 0);
  ASSERT_EQ(errno, ENOTCONN) << "a killed daemon leaves a dead mount";
  ASSERT_EQ(::lstat(control().c_str(), &st), 0) << "and its socket";
  const std::string line = start();
  EXPECT_EQ(line, "ready mount=" + mount_ + " control=" + control() + " pid=" + std::to_string(pid_))
      << read_file(err_file());
  EXPECT_EQ(read_file(pid_file()), std::to_string(pid_) + "\n");
  EXPECT_EQ(::stat(node().c_str(), &st), 0);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(::stat(mount_.c_str(), &st), 0) << "unmounted on exit";
}

// A mount path another user could move: a link there, or a folder above it
// that others may write, is refused before anything is mounted.
struct MountPathRow {
  const char* title;
  void (*plant)(const std::string& dir, std::string* mount);  // may name another mount path
  std::string refusal;
  friend void PrintTo(const MountPathRow& r, std::ostream* os) { *os << r.title; }
};
const MountPathRow kMountPaths[] = {
    {"a_link",
     [](const std::string& dir, std::string* mount) {
       ::rmdir(mount->c_str());
       ::mkdir((dir + "/elsewhere").c_str(), 0755);
       (void)!::symlink((dir + "/elsewhere").c_str(), mount->c_str());
     },
     ": a symbolic link"},
    {"under_a_folder_others_write",
     [](const std::string& dir, std::string* mount) {
       ::mkdir((dir + "/shared").c_str(), 0755);
       ::chmod((dir + "/shared").c_str(), 0777);
       *mount = dir + "/shared/mnt";
       ::mkdir(mount->c_str(), 0755);
     },
     "/shared: writable by group or others"},
    {"writable_by_others", [](const std::string&, std::string* mount) { ::chmod(mount->c_str(), 0777); },
     ": writable by group or others"},
};

class ServeMountPath : public Serve, public ::testing::WithParamInterface<MountPathRow> {};

TEST_P(ServeMountPath, RefusesAPathAnotherUserCanChange) {
  GetParam().plant(dir_, &mount_);
  EXPECT_EQ(start(), "");
  EXPECT_EQ(failed_start_status(), 2);
  const std::string err = read_file(err_file());
  EXPECT_EQ(err.rfind("zolt-cardsim: mount point " + mount_ + ": ", 0), 0u) << err;
  EXPECT_NE(err.find(GetParam().refusal), std::string::npos) << err;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) EXPECT_EQ(line.find(dir_), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Table, ServeMountPath, ::testing::ValuesIn(kMountPaths),
                         [](const auto& row) { return std::string(row.param.title); });

// A Unix socket at `path`, listening or not.
UniqueFd socket_at(const std::string& path, bool listening) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  if (listening && ::listen(fd.get(), 4) != 0) return UniqueFd();
  return fd;
}

// What lies at the control socket's path: a socket that refuses connections
// is a dead daemon's and is replaced; anything else is refused, and kept.
struct ControlPathRow {
  const char* title;
  enum { kStaleSocket, kLiveSocket, kFile } there;
  const char* refusal;  // nullptr: starts
  friend void PrintTo(const ControlPathRow& r, std::ostream* os) { *os << r.title; }
};
const ControlPathRow kControlPaths[] = {
    {"stale_socket", ControlPathRow::kStaleSocket, nullptr},
    {"live_socket", ControlPathRow::kLiveSocket, "another emulator is serving there"},
    {"regular_file", ControlPathRow::kFile, "something that is not a socket is there"},
};

class ServeControlPath : public Serve, public ::testing::WithParamInterface<ControlPathRow> {};

TEST_P(ServeControlPath, ReplacesOnlyAStaleSocket) {
  const auto& row = GetParam();
  UniqueFd held;
  if (row.there == ControlPathRow::kFile) {
    std::ofstream(control()) << "mine\n";
  } else {
    held = socket_at(control(), row.there == ControlPathRow::kLiveSocket);
    ASSERT_TRUE(held.ok());
    if (row.there == ControlPathRow::kStaleSocket) held.reset();  // its daemon is gone
  }
  const std::string line = start();
  if (!row.refusal) {
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << read_file(err_file());
    EXPECT_EQ(stop(), 0);
    return;
  }
  EXPECT_EQ(line, "");
  EXPECT_EQ(failed_start_status(), 2);
  const std::string err = read_file(err_file());
  EXPECT_NE(err.find("control socket " + control() + ": " + row.refusal), std::string::npos) << err;
  struct stat st {};
  EXPECT_EQ(::lstat(control().c_str(), &st), 0) << "what was there is kept";
  if (row.there == ControlPathRow::kFile) {
    EXPECT_EQ(read_file(control()), "mine\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ServeControlPath, ::testing::ValuesIn(kControlPaths),
                         [](const auto& row) { return std::string(row.param.title); });

// As another user: open errno (0 for success) and whether the control socket takes it.
struct Access {
  int open_errno;
  bool control;
};
Access as_user(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::string& node, const std::string& control) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, false};
  pid_t pid = ::fork();
  if (pid == 0) {
    Access a{-1, false};
    if (::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
      int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
      a.open_errno = fd >= 0 ? 0 : errno;
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", control.c_str());
      int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      a.control = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    (void)!::write(fds[1], &a, sizeof a);
    ::_exit(0);
  }
  ::close(fds[1]);
  Access a{-1, false};
  (void)!::read(fds[0], &a, sizeof a);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return a;
}

TEST_F(Serve, AsRootOnlyTheNodesGroupGetsIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr gid_t kGroup = 4242;
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(start({"--group", std::to_string(kGroup)}).rfind("ready ", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(node().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  const std::string control = mount_ + ".control";
  Access outsider = as_user(kNobody, kNobody, {}, node(), control);
  EXPECT_EQ(outsider.open_errno, EACCES);
  EXPECT_FALSE(outsider.control);
  Access member = as_user(kNobody, kNobody, {kGroup}, node(), control);
  EXPECT_EQ(member.open_errno, 0);
  EXPECT_FALSE(member.control) << "the control socket is the daemon's user's only";
  EXPECT_EQ(as_user(kNobody, kGroup, {}, node(), control).open_errno, 0);
}

// serve --real-dev in a private /dev of a mount namespace of the test's own
// (a holder process keeps it, /proc/HOLDER/root shows it): the nodes appear
// there once serve is ready, and go whenever it ends, a SIGKILL included.
class ServeRealDev : public Serve {
 protected:
  void SetUp() override {
    Serve::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "--real-dev needs root";
    int up[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(hold_), 0);
    holder_ = ::fork();
    if (holder_ == 0) {
      ::close(up[0]);
      ::close(hold_[1]);
      std::string error;
      if (zolt::devns::enter_private_dev({{"fuse", "/dev/fuse"}}, {}, &error) != 0) {
        std::fprintf(stderr, "private /dev: %s\n", error.c_str());
        ::_exit(1);
      }
      (void)!::write(up[1], "u", 1);
      char c;
      (void)!::read(hold_[0], &c, 1);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(hold_[0]);
    char c = 0;
    const bool entered = ::read(up[0], &c, 1) == 1;
    ::close(up[0]);
    if (!entered) GTEST_SKIP() << "no private /dev here";
    ns_ = ::open(("/proc/" + std::to_string(holder_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ns_, 0);
  }
  void TearDown() override {
    if (pid_ > 0) stop();
    if (holder_ > 0) {
      ::close(hold_[1]);
      ::waitpid(holder_, nullptr, 0);
    }
    if (ns_ >= 0) ::close(ns_);
    Serve::TearDown();
  }
  // A path as the namespace sees it.
  std::string seen(const std::string& path) const { return "/proc/" + std::to_string(holder_) + "/root" + path; }
  bool mounted(const std::string& path) const {
    std::ifstream in("/proc/" + std::to_string(holder_) + "/mountinfo");
    for (std::string line; std::getline(in, line);)
      if (line.find(" " + path + " ") != std::string::npos) return true;
    return false;
  }
  // Nothing at /dev/zolt_pci0 and no mount at either place, within 10 s.
  bool nothing_left() const {
    for (int i = 0; i < 1000; ++i) {
      struct stat st {};
      if (!mounted("/dev/zolt_pci0") && !mounted(mount_) && ::lstat(seen("/dev/zolt_pci0").c_str(), &st) != 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool serves_a_card_node() const {
    struct statfs fs {};
    UniqueFd fd(::open(seen("/dev/zolt_pci0").c_str(), O_RDWR | O_CLOEXEC));
    return fd.ok() && ::fstatfs(fd.get(), &fs) == 0 && fs.f_type == 0x65735546;  // FUSE_SUPER_MAGIC
  }

  pid_t holder_ = -1;
  int hold_[2] = {-1, -1};
};

TEST_F(ServeRealDev, PlacesTheNodesAndTakesThemOutWhenStopped) {
  ASSERT_EQ(start({"--real-dev"}).rfind("ready ", 0), 0u) << read_file(err_file());
  EXPECT_TRUE(serves_a_card_node());
  EXPECT_EQ(stop(), 0) << read_file(err_file());
  EXPECT_TRUE(nothing_left());
}

TEST_F(ServeRealDev, LeavesNothingWhenKilledOutright) {
  ASSERT_EQ(start({"--real-dev"}).rfind("ready ", 0), 0u) << read_file(err_file());
  kill_outright();
  EXPECT_TRUE(nothing_left()) << "the node or a dead mount stayed";
}

// Killed with everything it started: the dead node and mount it leaves, and
// an empty file at a node's name (as a bind target left behind), are cleared
// by the next start.
TEST_F(ServeRealDev, StartsAgainWhereAKilledEmulatorLeftItsNodes) {
  ASSERT_EQ(start({"--real-dev", "--nodes", "zolt_pci0"}).rfind("ready ", 0), 0u) << read_file(err_file());
  kill_group();
  struct statx sx {};
  ASSERT_NE(::statx(AT_FDCWD, seen("/dev/zolt_pci0").c_str(), AT_STATX_FORCE_SYNC, STATX_TYPE, &sx), 0);
  EXPECT_EQ(errno, ENOTCONN) << "a dead node stays";
  UniqueFd(::open(seen("/dev/zolt_pci1").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_EQ(start({"--real-dev", "--nodes", "zolt_pci0,zolt_pci1"}).rfind("ready ", 0), 0u) << read_file(err_file());
  EXPECT_TRUE(serves_a_card_node());
  const std::string err = read_file(err_file());
  EXPECT_NE(err.find("detached the dead node a killed emulator left at /dev/zolt_pci0"), std::string::npos) << err;
  EXPECT_NE(err.find("removed the empty file a killed emulator left at /dev/zolt_pci1"), std::string::npos) << err;
  EXPECT_EQ(stop(), 0);
  EXPECT_TRUE(nothing_left());
  struct stat st {};
  EXPECT_NE(::lstat(seen("/dev/zolt_pci1").c_str(), &st), 0);
}

TEST_F(ServeRealDev, RefusesANodeOfThatName) {
  ASSERT_EQ(::mknod(seen("/dev/zolt_pci0").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
  EXPECT_EQ(start({"--real-dev"}), "");
  EXPECT_EQ(failed_start_status(), 2);
  EXPECT_NE(read_file(err_file()).find("/dev/zolt_pci0: a node of that name exists"), std::string::npos)
      << read_file(err_file());
  struct stat st {};
  EXPECT_EQ(::lstat(seen("/dev/zolt_pci0").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_FALSE(mounted(mount_));
}

}  // namespace

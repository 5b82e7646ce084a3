// zolt-cardsim serve: says when it is ready, writes and removes its pid file,
// starts again where a killed daemon left its socket and mount, refuses to
// take a live daemon's place, and lets only the nodes' owner and group in
// (mode 0660, the kernel's checks).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zolt_cardops/unique_fd.h"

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
    std::vector<std::string> args{ZOLT_CARDSIM_PATH, "serve", "--mount", mount_, "--keys", dir_ + "/keystore",
                                  "--empty-keys-ok", "--pid-file", pid_file()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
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
  std::string pid_file() const { return dir_ + "/serve.pid"; }
  std::string err_file() const { return dir_ + "/serve.err"; }
  std::string control() const { return mount_ + ".control"; }
  std::string node() const { return mount_ + "/zolt_pci0"; }

  std::string dir_, mount_;
  pid_t pid_ = -1;
};

TEST_F(Serve, SaysReadyWritesItsPidAndCleansUp) {
  const std::string line = start();
  EXPECT_EQ(line, "ready mount=" + mount_ + " control=" + mount_ + ".control pid=" + std::to_string(pid_));
  EXPECT_EQ(read_file(pid_file()), std::to_string(pid_) + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(node().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_gid, ::getgid());
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(::access(pid_file().c_str(), F_OK), 0) << "the pid file stayed";
  EXPECT_NE(::access(node().c_str(), F_OK), 0) << "still mounted";
}

// What may be planted at the pid file's name: refused at once, never
// followed or opened (a FIFO opened for writing would hold the daemon up).
struct PlantedRow {
  const char* title;
  int (*plant)(const std::string& path, const std::string& elsewhere);
  friend void PrintTo(const PlantedRow& r, std::ostream* os) { *os << r.title; }
};
const PlantedRow kPlanted[] = {
    {"link", [](const std::string& path, const std::string& elsewhere) { return ::symlink(elsewhere.c_str(), path.c_str()); }},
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
            std::string::npos) << read_file(err_file());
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
  struct stat st{};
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
  struct stat st{};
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
  struct stat st{};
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

}  // namespace

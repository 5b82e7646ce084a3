// zolt-cardsim serve: says when it is ready, writes and removes its pid file,
// and lets only the nodes' owner and group in (mode 0660, the kernel's checks).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


namespace {

// A missing file reads as an empty string.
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
  std::string pid_file() const { return dir_ + "/serve.pid"; }
  std::string node() const { return mount_ + "/zolt_pci0"; }

  std::string dir_, mount_;
  pid_t pid_ = -1;
};

TEST_F(Serve, SaysReadyWritesItsPidAndCleansUp) {
  const std::string line = start();
  // pid_ is the process that the test forked, so this also shows that serve stays in that process
  // and does not move to a child.
  EXPECT_EQ(line, "ready mount=" + mount_ + " control=" + mount_ + ".control pid=" + std::to_string(pid_));
  EXPECT_EQ(read_file(pid_file()), std::to_string(pid_) + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(node().c_str(), &st), 0);
  // The mask removes the file type and keeps the permission bits with setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_gid, ::getgid());
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(::access(pid_file().c_str(), F_OK), 0) << "the pid file stayed";
  EXPECT_NE(::access(node().c_str(), F_OK), 0) << "still mounted";
}

TEST_F(Serve, RefusesAPlantedPidFileLink) {
  ASSERT_EQ(::symlink((dir_ + "/elsewhere").c_str(), pid_file().c_str()), 0);
  EXPECT_EQ(start(), "");
  int ws = 0;
  ::waitpid(pid_, &ws, 0);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 2);
  EXPECT_NE(::access((dir_ + "/elsewhere").c_str(), F_OK), 0);
}

// As another user: open errno (0 for success) and whether the control socket takes it.
struct Access {
  int open_errno;
  bool control;
};
Access as_user(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::string& node, const std::string& control) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, false};
  // Giving up root can't be undone, so a child does it and sends its findings back through the
  // pipe.
  pid_t pid = ::fork();
  if (pid == 0) {
    Access a{-1, false};
    // The order matters: after setuid the process is no longer root and could not change its
    // groups.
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
  // Keeps -1 when the child could not change user or sent nothing, so neither can pass for a
  // successful open (0) or a refusal (EACCES).
  Access a{-1, false};
  (void)!::read(fds[0], &a, sizeof a);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return a;
}

TEST_F(Serve, AsRootOnlyTheNodesGroupGetsIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // Passed to --group as a number, so the group needs no entry in the system's group list.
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
  // Here the group is a supplementary one; the last check has it as the primary group. The node
  // must open either way.
  Access member = as_user(kNobody, kNobody, {kGroup}, node(), control);
  EXPECT_EQ(member.open_errno, 0);
  EXPECT_FALSE(member.control) << "the control socket is the daemon's user's only";
  EXPECT_EQ(as_user(kNobody, kGroup, {}, node(), control).open_errno, 0);
}

}  // namespace

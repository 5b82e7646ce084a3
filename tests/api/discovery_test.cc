// Card discovery, the node listing and handles, run on the shipped library in
// a private /dev per case (each case in a child process of its own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api_log.h"
#include "child.h"
#include "zolt_cardops/unique_fd.h"
#include "zolt_cardsim/runner/devns.h"
#include "zolt_pcie_api.h"

namespace {

using zolt::test::own_log;
using zolt::test::run_in_child;

// Discovery results, log settings and the mounts under /dev belong to a process, so each test does
// its work in a child and leaves nothing behind for the next one.
class Discovery : public ::testing::Test {
 protected:
  // A machine that does not permit a private /dev skips these tests instead of failing them.
  void SetUp() override {
    std::string why;
    if (!zolt::devns::available(&why)) GTEST_SKIP() << "no private /dev here: " << why;
  }

  // Runs `body` in a child whose /dev holds exactly `nodes` (listed in this
  // order, character devices unless said otherwise) and whose log goes to logs_ at level 3.
  int in_dev(const std::vector<std::string>& nodes, const std::function<int()>& body) {
    std::vector<zolt::devns::Node> list;
    for (const auto& n : nodes) list.push_back({.name = n, .source = "", .char_device = true});
    return in_dev_nodes(list, body);
  }
  // The order matters: the private /dev must be in place and the log variables set before the body
  // makes its first library call. The lambda may capture by reference because run_in_child hands
  // back the child's exit status, so the arguments are still alive while the child runs.
  int in_dev_nodes(const std::vector<zolt::devns::Node>& list, const std::function<int()>& body) {
    return run_in_child([&] {
      std::string error;
      // A failed set-up returns 90 through the same status that otherwise carries a source line;
      // the "devns:" text on stderr tells the two apart.
      if (zolt::devns::enter_private_dev(list, {}, &error) != 0) {
        std::fprintf(stderr, "devns: %s\n", error.c_str());
        return 90;
      }
      ::setenv("ZOLT_API_LOG_PATH", (logs_.file("") + "/").c_str(), 1);
      ::setenv("ZOLT_API_LOG_LEVEL", "3", 1);
      return body();
    });
  }

  // The child's exit status is the source line of its first failed expectation.
  void expect_in_dev(const std::vector<std::string>& nodes, const std::function<int()>& body) {
    const int failed_line = in_dev(nodes, body);
    EXPECT_EQ(failed_line, 0) << "see the child's message above";
  }
  void expect_in_dev_nodes(const std::vector<zolt::devns::Node>& nodes, const std::function<int()>& body) {
    const int failed_line = in_dev_nodes(nodes, body);
    EXPECT_EQ(failed_line, 0) << "see the child's message above";
  }

  // Handed to the child with a slash at the end, because the library puts the file name directly
  // behind the directory text.
  zolt::test::TempDir logs_;
};

bool logged(const std::string& func, const std::string& message) {
  return own_log().find("[" + func + "]: " + message) != std::string::npos;
}

// An inode number is unique only within its filesystem, so the device number is compared too. If
// either file cannot be examined the answer is false.
bool same_file(int fd, const char* path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Counts how often /dev itself is opened (each scan opens it once).
class DevOpenCounter {
 public:
  // The counter sees only opens made after it is constructed. Non-blocking mode is what lets
  // count() finish once the queue is empty instead of waiting for another event.
  DevOpenCounter() : fd_(::inotify_init1(IN_NONBLOCK)) { ::inotify_add_watch(fd_.get(), "/dev", IN_OPEN | IN_ONLYDIR); }
  // Reading removes the events from the queue, so each call reports only the opens since the call
  // before.
  int count() {
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char buf[4096];
    int n = 0;
    for (ssize_t len; (len = ::read(fd_.get(), buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + len;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if ((ev->mask & IN_ISDIR) && ev->len == 0) ++n;  // the directory itself, not an entry
        // Records vary in length: len covers the name and its padding, and is zero when the event
        // has no name.
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return n;
  }

 private:
  zolt::cardops::UniqueFd fd_;
};

// A scan that finds nothing must not be remembered. Once the node has been added, the same process
// opens it with the next call.
TEST_F(Discovery, NoCardNodeThenANodeAppears) {
  expect_in_dev({}, [] {
    int fd = 1234;
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == ZOLT_ERR_NO_CARD);
    // With no card found, the caller's variable keeps its old value.
    ZOLT_CHILD_EXPECT(fd == 1234);
    ZOLT_CHILD_EXPECT(
        logged("zolt_pcie_open_fd", "line 579 check failed, check field[0x00000000--0x00000001], errno is 260\n"));
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd_mul("/dev/zolt_pci0", &fd) == ZOLT_ERR_NO_CARD);
    ZOLT_CHILD_EXPECT(logged("zolt_pcie_open_fd_mul", "line 545 check failed"));
    // Bytes 8 and 9 are the low half of a little-endian command word, giving 0xC10D, the code of
    // CMD_RANDOM_GEN. The zeros after them make the body length 0.
    unsigned char req[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0xC1};
    unsigned char ans[64];
    int ans_len = sizeof ans;
    // The failed opens above do not count as initialisation, so a command is still refused.
    ZOLT_CHILD_EXPECT(zolt_pcie_cmd_run(3, 0, 10, req, 16, ans, &ans_len) == ZOLT_ERR_NOT_INIT);
    std::string error;
    ZOLT_CHILD_EXPECT(zolt::devns::add_char_node("zolt_pci0", &error) == 0);
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == 0);
    ZOLT_CHILD_EXPECT(same_file(fd, "/dev/zolt_pci0"));
    ZOLT_CHILD_EXPECT(logged("zolt_pcie_open_fd", "open fd[" + std::to_string(fd) + "] from zolt pcie hsm"));
    return 0;
  });
}

// Directory order decides, not the name: the first two cases swap the same nodes and expect the
// other one. In the third, "zolt_pc" is one letter short of the prefix, while the bare prefix is
// itself accepted.
TEST_F(Discovery, TakesTheNodeListedFirst) {
  const struct {
    std::vector<std::string> nodes;
    const char* chosen;
  } cases[] = {
      {{"zolt_pci_kx40", "zolt_pci0"}, "/dev/zolt_pci_kx40"},
      {{"zolt_pci0", "zolt_pci_kx40"}, "/dev/zolt_pci0"},
      {{"other", "zolt_pc", "zolt_pci"}, "/dev/zolt_pci"},
  };
  // Each case needs a process of its own because a successful discovery is kept for the life of
  // the process.
  for (const auto& c : cases) {
    expect_in_dev(c.nodes, [&] {
      int fd = -1;
      ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == 0);
      ZOLT_CHILD_EXPECT(same_file(fd, c.chosen));
      ZOLT_CHILD_EXPECT(zolt_pcie_close_fd(fd) == 0);
      ZOLT_CHILD_EXPECT(logged("zolt_pcie_close_fd", "close fd[" + std::to_string(fd) + "] from zolt pcie hsm"));
      return 0;
    });
  }
}

// The first successful scan must serve all sixteen callers, whichever thread gets there first.
TEST_F(Discovery, RunsExactlyOnceWhenManyThreadsOpenAtOnce) {
  expect_in_dev({"zolt_pci0"}, [] {
    DevOpenCounter scans;
    std::atomic<bool> go{false};
    // Both vectors have their full size before any thread starts, and each thread writes only its
    // own slots, so no lock is needed.
    std::vector<int> fds(16, -1), rcs(16, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
      threads.emplace_back([&, i] {
        // The threads spin here until all have been created, so that their first calls overlap as
        // much as possible.
        while (!go) {
        }
        rcs[i] = zolt_pcie_open_fd(&fds[i]);
      });
    go = true;
    // Joining makes the threads' writes visible to the checks that follow.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 16; ++i) ZOLT_CHILD_EXPECT(rcs[i] == 0 && same_file(fds[i], "/dev/zolt_pci0"));
    ZOLT_CHILD_EXPECT(scans.count() == 1);
    // A forked child reloads its log settings but does not scan again.
    const int child = run_in_child([&] {
      int fd = -1;
      ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == 0);
      ZOLT_CHILD_EXPECT(logged("zolt_pcie_open_fd", "open fd[" + std::to_string(fd) + "]"));
      return 0;
    });
    ZOLT_CHILD_EXPECT(child == 0);
    // The watch is on the directory, not on a process, so a scan by the forked child would show up
    // here. The earlier count() has already drained the parent's own.
    ZOLT_CHILD_EXPECT(scans.count() == 0);
    return 0;
  });
}

// A refused name leaves the caller's variable alone, whereas an acceptable name that cannot be
// opened sets it to -1 and returns the errno value.
TEST_F(Discovery, OpenNamedNode) {
  expect_in_dev({"zolt_pci0", "zolt_pci_kx40"}, [] {
    int fd = -1;
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd_mul("/dev/zolt_pci_kx40", &fd) == 0);
    ZOLT_CHILD_EXPECT(same_file(fd, "/dev/zolt_pci_kx40"));
    // A recognisable value shows whether the refused call below writes to the variable.
    fd = 77;
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd_mul("/dev/other", &fd) == ZOLT_ERR_RANGE && fd == 77);
    ZOLT_CHILD_EXPECT(logged("zolt_pcie_open_fd_mul", "pathname [/dev/other] is invalid\n"));
    // This name has the right form, so the call gets as far as opening it and fails there with
    // ENOENT.
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd_mul("/dev/zolt_pci9", &fd) == ENOENT && fd == -1);
    ZOLT_CHILD_EXPECT(
        logged("zolt_pcie_open_fd_mul", "line 557 check failed, check field[0xFFFFFFFF--0xFFFFFFFF], errno is 2\n"));
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd_mul(nullptr, &fd) == ZOLT_ERR_NULL_ARG);
    ZOLT_CHILD_EXPECT(logged("zolt_pcie_open_fd_mul", "line 547 check failed"));
    // The two null arguments have checks of their own, told apart by the number in the log.
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd_mul("/dev/zolt_pci0", nullptr) == ZOLT_ERR_NULL_ARG);
    ZOLT_CHILD_EXPECT(logged("zolt_pcie_open_fd_mul", "line 548 check failed"));
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(nullptr) == ZOLT_ERR_NULL_ARG);
    ZOLT_CHILD_EXPECT(logged("zolt_pcie_open_fd", "line 581 check failed"));
    return 0;
  });
}

TEST_F(Discovery, ListingFillsSlotsInDirectoryOrder) {
  expect_in_dev({"zolt_pci2", "zolt_pci0", "zolt_pci_kx40", "tty9"}, [] {
    // One slot more than the library accepts, so that the refused request for 6 below still
    // describes a real array.
    char names[6][256];
    // Filling with a non-zero byte exposes a name stored without its terminator.
    std::memset(names, 'x', sizeof names);
    // Three card nodes exist: 5 slots receive 3 names, 2 slots receive the first 2, and 0 or -1
    // slots receive none without being an error.
    const struct { int slots, rc, filled; } cases[] = {{5, 0, 3}, {2, 0, 2}, {0, 0, 0}, {-1, 0, 0}};
    const char* want[] = {"/dev/zolt_pci2", "/dev/zolt_pci0", "/dev/zolt_pci_kx40"};
    for (const auto& c : cases) {
      int filled = -5;
      ZOLT_CHILD_EXPECT(zolt_pcie_get_devnames(names, c.slots, &filled) == c.rc);
      ZOLT_CHILD_EXPECT(filled == c.filled);
      for (int i = 0; i < filled; ++i) ZOLT_CHILD_EXPECT(std::strcmp(names[i], want[i]) == 0);
    }
    int filled = -5;
    // Six slots are over the limit of 5, and the refusal leaves the count untouched.
    ZOLT_CHILD_EXPECT(zolt_pcie_get_devnames(names, 6, &filled) == ZOLT_ERR_RANGE && filled == -5);
    ZOLT_CHILD_EXPECT(
        logged("zolt_pcie_get_devnames", "line 502 check failed, check field[0x00000006--0x00000005], errno is 259\n"));
    ZOLT_CHILD_EXPECT(zolt_pcie_get_devnames(nullptr, 1, &filled) == ZOLT_ERR_NULL_ARG);
    ZOLT_CHILD_EXPECT(logged("zolt_pcie_get_devnames", "line 500 check failed"));
    ZOLT_CHILD_EXPECT(zolt_pcie_get_devnames(names, 1, nullptr) == ZOLT_ERR_NULL_ARG);
    ZOLT_CHILD_EXPECT(logged("zolt_pcie_get_devnames", "line 501 check failed"));
    // The listing needs no discovery and does not run one.
    unsigned char req[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0xC1};
    unsigned char ans[64];
    int ans_len = sizeof ans;
    ZOLT_CHILD_EXPECT(zolt_pcie_cmd_run(3, 0, 10, req, 16, ans, &ans_len) == ZOLT_ERR_NOT_INIT);
    return 0;
  });
}

TEST_F(Discovery, CloseAndVersion) {
  expect_in_dev({"zolt_pci0"}, [] {
    // The version is asked for before any discovery and again after the handle is closed, and must
    // not depend on either.
    ZOLT_CHILD_EXPECT(zolt_pcie_api_version() == 126);
    int fd = -1;
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == 0);
    ZOLT_CHILD_EXPECT(zolt_pcie_close_fd(-1) == ZOLT_ERR_RANGE);
    ZOLT_CHILD_EXPECT(
        logged("zolt_pcie_close_fd", "line 597 check failed, check field[0xFFFFFFFF--0x00000000], errno is 259\n"));
    ZOLT_CHILD_EXPECT(zolt_pcie_close_fd(fd) == 0);
    // Cleared so that the EBADF below can only come from the second close.
    errno = 0;
    // A negative handle is refused with the library's own error, but one that is merely closed
    // already yields plain -1 with errno set.
    ZOLT_CHILD_EXPECT(zolt_pcie_close_fd(fd) == -1 && errno == EBADF);
    ZOLT_CHILD_EXPECT(zolt_pcie_api_version() == 126);
    return 0;
  });
}

// Drops every capability, so /dev's permission bits apply even to root.
bool drop_capabilities() {
  // Process id 0 means the calling thread. This version of the interface spreads the capability
  // bits over two data elements, which is why the array has two; left at zero, they clear every
  // set.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(Discovery, DevThatCannotBeOpenedIsAFailureWithItsOwnCheck) {
  expect_in_dev({"zolt_pci0"}, [] {
    // The mode is changed first because the second step gives up rights that changing it may need.
    ZOLT_CHILD_EXPECT(::chmod("/dev", 0) == 0 && drop_capabilities());
    int fd = -1, filled = -5;
    char names[1][256];
    // The listing passes the errno value on: EACCES is 13, logged as 0x0000000D beside the -1 of
    // the failed open.
    ZOLT_CHILD_EXPECT(zolt_pcie_get_devnames(names, 1, &filled) == EACCES);
    ZOLT_CHILD_EXPECT(
        logged("zolt_pcie_get_devnames", "line 503 check failed, check field[0xFFFFFFFF--0x0000000D], errno is 13\n"));
    // Discovery reports the same failure as "no card"; only the log still shows the 13.
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == ZOLT_ERR_NO_CARD && fd == -1);
    ZOLT_CHILD_EXPECT(
        logged("zolt_pcie_open_fd", "line 577 check failed, check field[0xFFFFFFFF--0x0000000D], errno is 260\n"));
    // Opening by name depends on discovery as well, so it fails even though the path is well
    // formed. Check 543, not 545, separates an unreadable /dev from one without a card.
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd_mul("/dev/zolt_pci0", &fd) == ZOLT_ERR_NO_CARD);
    ZOLT_CHILD_EXPECT(logged("zolt_pcie_open_fd_mul", "line 543 check failed"));
    return 0;
  });
}

zolt::devns::Node card_node(const std::string& name) { return {.name = name, .source = "", .char_device = true}; }
zolt::devns::Node plain_file(const std::string& name) { return {.name = name, .source = "", .char_device = false}; }

// A handle is a card node's, and a program the caller starts does not inherit it.
TEST_F(Discovery, HandlesAreClosedOnExec) {
  expect_in_dev({"zolt_pci0"}, [] {
    int fd = -1, named = -1;
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == 0);
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd_mul("/dev/zolt_pci0", &named) == 0);
    // Both ways of opening a handle have to set the flag.
    for (int h : {fd, named}) ZOLT_CHILD_EXPECT((::fcntl(h, F_GETFD) & FD_CLOEXEC) != 0);
    return 0;
  });
}

// Discovery and the listing pass over "zolt_pci" entries that are no card node.
TEST_F(Discovery, SkipsEntriesThatAreNoCardNode) {
  // The plain file is listed first, so a choice made by name alone would take it.
  expect_in_dev_nodes({plain_file("zolt_pci_a"), card_node("zolt_pci0")}, [] {
    char names[5][256];
    int filled = -1, fd = -1;
    ZOLT_CHILD_EXPECT(zolt_pcie_get_devnames(names, 5, &filled) == 0);
    // A skipped entry uses up no slot: the card node lands in slot 0.
    ZOLT_CHILD_EXPECT(filled == 1 && std::strcmp(names[0], "/dev/zolt_pci0") == 0);
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == 0);
    ZOLT_CHILD_EXPECT(same_file(fd, "/dev/zolt_pci0"));
    return 0;
  });
}

// Writes a number the way the log does, for example S_IFIFO as 0x00001000. The ten characters and
// the terminator fit in the buffer.
std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// A FIFO named like the card would answer a frame with itself; a data file, or a
// link to one, would keep the frames (keys among them). None is a card node.
TEST_F(Discovery, NodesOfOtherKindsAreRefused) {
  // The number by which Linux identifies tmpfs, the kind of filesystem these entries are created
  // on; the log shows it next to the file type.
  constexpr std::uint32_t kTmpfsMagic = 0x01021994;
  expect_in_dev({"zolt_pci0"}, [] {
    ZOLT_CHILD_EXPECT(::mkfifo("/dev/zolt_pci_fifo", 0666) == 0);
    ZOLT_CHILD_EXPECT(::close(::open("/dev/zolt_pci_file", O_CREAT | O_WRONLY, 0666)) == 0);
    ZOLT_CHILD_EXPECT(::close(::open("/dev/data", O_CREAT | O_WRONLY, 0666)) == 0);
    // The link's own name passes the prefix test, so the refusal has to come from its target. That
    // is why S_IFREG is expected for it below.
    ZOLT_CHILD_EXPECT(::symlink("/dev/data", "/dev/zolt_pci_link") == 0);
    const struct {
      const char* path;
      std::uint32_t kind;
    } cases[] = {{"/dev/zolt_pci_fifo", S_IFIFO}, {"/dev/zolt_pci_file", S_IFREG}, {"/dev/zolt_pci_link", S_IFREG}};
    for (const auto& c : cases) {
      int fd = 77;
      ZOLT_CHILD_EXPECT(zolt_pcie_open_fd_mul(c.path, &fd) == ENODEV && fd == -1);
      ZOLT_CHILD_EXPECT(logged("zolt_pcie_open_fd_mul", "line 558 check failed, check field[" + hex32(c.kind) + "--" +
                                                            hex32(kTmpfsMagic) + "], errno is 19\n"));
    }
    // The node discovery chose, replaced by a FIFO afterwards.
    int fd = -1;
    // A first successful open makes the library remember this path; the handle itself is no longer
    // needed.
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == 0 && zolt_pcie_close_fd(fd) == 0);
    ::umount2("/dev/zolt_pci0", MNT_DETACH);  // without root the node is /dev/null bound there
    // A mount point cannot be unlinked, so a bound node has to be unmounted beforehand. The result
    // of that unmount is not checked, as a real node has nothing mounted on it.
    ZOLT_CHILD_EXPECT(::unlink("/dev/zolt_pci0") == 0 && ::mkfifo("/dev/zolt_pci0", 0666) == 0);
    // The file type is examined again when the remembered path is opened, not only during the
    // scan.
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == ENODEV && fd == -1);
    ZOLT_CHILD_EXPECT(logged("zolt_pcie_open_fd", "line 586 check failed, check field[" + hex32(S_IFIFO) + "--" +
                                                      hex32(kTmpfsMagic) + "], errno is 19\n"));
    return 0;
  });
}

TEST_F(Discovery, OverlongLogPathIsCutAt250Characters) {
  expect_in_dev({"zolt_pci0"}, [] {
    ::setenv("ZOLT_API_LOG_FILENAME", std::string(300, 'n').c_str(), 1);
    int fd = -1;
    ZOLT_CHILD_EXPECT(zolt_pcie_open_fd(&fd) == 0);
    // The cut applies to directory and file name together, not to the file name alone.
    ZOLT_CHILD_EXPECT(std::strlen(g_logFullPath) == 250);
    const std::string dir = std::getenv("ZOLT_API_LOG_PATH");
    // The directory stays whole and the name gives way: a directory text of 20 characters would
    // leave room for 230 of the 300 letters.
    ZOLT_CHILD_EXPECT(std::string(g_logFullPath) == dir + std::string(250 - dir.size(), 'n'));
    return 0;
  });
}

}  // namespace

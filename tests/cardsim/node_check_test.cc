// The library's card-node check on the emulated card, whose nodes are regular
// files of a FUSE file system: the check asks a mount's file system once, and
// what it remembers never lets a file of another mount through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "zolt_pcie_api.h"

namespace {

TEST(NodeCheck, FuseNodesPassAgainAndOtherFilesStillFail) {
  for (int i = 0; i < 3; ++i) {  // the first asks the file system, the others remember it
    int fd = -1;
    ASSERT_EQ(zolt_pcie_open_fd_mul("/dev/zolt_pci0", &fd), 0);
    ASSERT_EQ(zolt_pcie_close_fd(fd), 0);
  }
  const char* plain = "/dev/zolt_pci_plain";  // in the runner's private /dev
  ASSERT_EQ(::close(::open(plain, O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  int fd = 77;
  EXPECT_EQ(zolt_pcie_open_fd_mul(plain, &fd), ENODEV);
  EXPECT_EQ(fd, -1);
  const pid_t child = ::fork();
  if (child == 0) {  // a child keeps what the parent learnt, and still refuses the file
    int cfd = -1;
    const bool ok = zolt_pcie_open_fd_mul("/dev/zolt_pci0", &cfd) == 0 && zolt_pcie_close_fd(cfd) == 0 &&
                    zolt_pcie_open_fd_mul(plain, &cfd) == ENODEV;
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::unlink(plain);
}

}  // namespace

// One card handle, owned: opened through the library, closed when the owner goes.
//
// A handle belongs to the process that opened it. A child made by fork()
// shares the descriptor's open file with its parent, and with it the answers
// the card sends on it: a child that wrote there would read the parent's
// answers (and the parent the child's). So in a child the handle is forgotten,
// neither used nor closed, and the next operation opens one of its own.
#pragma once

#include <utility>

#include "zolt_pcie_api.h"

namespace zolt::provider {

// Counts the fork() children this process descends from; a pthread_atfork
// child handler moves it on, so telling "opened in this process" costs one load.
unsigned fork_generation() noexcept;

class CardHandle {
 public:
  CardHandle() = default;
  ~CardHandle() { close(); }
  CardHandle(const CardHandle&) = delete;
  CardHandle& operator=(const CardHandle&) = delete;

  // 0 with a handle of this process open, or the library's result code of the
  // failed open. A handle inherited from a parent process is left to it.
  int open() noexcept {
    if (fd_ >= 0 && generation_ == fork_generation()) return 0;
    fd_ = -1;
    int fd = -1;
    const int rc = zolt_pcie_open_fd(&fd);
    if (rc == 0) fd_ = fd, generation_ = fork_generation();
    return rc;
  }
  void close() noexcept {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && generation_ == fork_generation()) zolt_pcie_close_fd(fd);
  }
  // Opened by this process or one it was forked from.
  bool was_opened() const { return fd_ >= 0; }
  // REQUIRES: open() returned 0 in this process.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  unsigned generation_ = 0;
};

}  // namespace zolt::provider

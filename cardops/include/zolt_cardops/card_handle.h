// One card handle, owned: opened through the library, closed through it when
// the owner goes (a handle is the library's, not a bare descriptor).
//
// A handle belongs to the process that opened it. A child made by fork()
// shares the descriptor's open file with its parent, and with it the answers
// the card sends there: a child that wrote on it would read the parent's
// answers (and the parent the child's). So in a child the handle is
// forgotten, neither used nor closed, and open() makes one of its own.
#pragma once

#include <pthread.h>

#include <atomic>

#include "zolt_cardops/unique_fd.h"
#include "zolt_pcie_api.h"

namespace zolt::cardops {

// Counts the fork() children this process descends from: a pthread_atfork
// child handler, registered at the first call (before any handle is opened),
// moves it on, so telling "opened in this process" costs one load. The
// handler goes with the module that registered it when that is unloaded.
inline unsigned fork_generation() noexcept {
  static std::atomic<unsigned> generation{0};
  [[maybe_unused]] static const int registered =
      pthread_atfork(nullptr, nullptr, [] { generation.fetch_add(1, std::memory_order_relaxed); });
  return generation.load(std::memory_order_relaxed);
}

class CardHandle {
 public:
  CardHandle() = default;
  ~CardHandle() { close(); }
  CardHandle(const CardHandle&) = delete;
  CardHandle& operator=(const CardHandle&) = delete;

  // Opens the node `device` ("/dev/zolt_pci1"), or the first card node when it
  // is null or empty; nothing when this process has a handle open already.
  // Returns 0, or the library's result code of the failed open (and stays
  // closed). A handle inherited from a parent process is left to it.
  int open(const char* device = nullptr) noexcept {
    if (fd_.ok() && generation_ == fork_generation()) return 0;
    forget_inherited();
    int fd = -1;
    const int rc = device == nullptr || *device == '\0' ? zolt_pcie_open_fd(&fd) : zolt_pcie_open_fd_mul(device, &fd);
    if (rc == 0) fd_.reset(fd), generation_ = fork_generation();
    return rc;
  }
  void close() noexcept {
    forget_inherited();
    fd_.reset();
  }
  // A handle was opened, by this process or one it was forked from; open()
  // makes it this process's own.
  bool was_opened() const { return fd_.ok(); }
  // REQUIRES: open() returned 0 in this process.
  int fd() const { return fd_.get(); }

 private:
  void forget_inherited() noexcept {
    if (fd_.ok() && generation_ != fork_generation()) (void)fd_.release();
  }

  OwnedFd<zolt_pcie_close_fd> fd_;
  unsigned generation_ = 0;
};

}  // namespace zolt::cardops

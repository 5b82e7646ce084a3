// One card handle, owned: opened through the library, closed through it when
// the owner goes (a handle is the library's, not a bare descriptor).
#pragma once

#include "zolt_cardops/unique_fd.h"
#include "zolt_pcie_api.h"

namespace zolt::cardops {

class CardHandle {
 public:
  // Opens the node `device` ("/dev/zolt_pci1"), or the first card node when it
  // is null or empty; nothing when a handle is open already. Returns 0, or the
  // library's result code of the failed open (and stays closed).
  int open(const char* device = nullptr) noexcept {
    if (fd_.ok()) return 0;
    int fd = -1;
    const int rc = device == nullptr || *device == '\0' ? zolt_pcie_open_fd(&fd) : zolt_pcie_open_fd_mul(device, &fd);
    if (rc == 0) fd_.reset(fd);
    return rc;
  }
  void close() noexcept { fd_.reset(); }
  bool is_open() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }

 private:
  OwnedFd<zolt_pcie_close_fd> fd_;
};

}  // namespace zolt::cardops

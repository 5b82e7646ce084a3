// One card handle, owned: opened through the library, closed when the owner goes.
#pragma once

#include <utility>

#include "zolt_pcie_api.h"

namespace zolt::provider {

class CardHandle {
 public:
  CardHandle() = default;
  ~CardHandle() { close(); }
  CardHandle(const CardHandle&) = delete;
  CardHandle& operator=(const CardHandle&) = delete;

  // 0, or the library's result code of the failed open.
  int open() noexcept {
    if (fd_ >= 0) return 0;
    int fd = -1;
    const int rc = zolt_pcie_open_fd(&fd);
    if (rc == 0) fd_ = fd;
    return rc;
  }
  void close() noexcept {
    if (fd_ >= 0) zolt_pcie_close_fd(std::exchange(fd_, -1));
  }
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace zolt::provider

// Owners of a descriptor: closed, by the function that belongs to it, when the
// owner goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace zolt::cardops {

// `Close` is the call that gives the descriptor back (close, or the library's
// zolt_pcie_close_fd for a card handle).
template <auto Close>
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor over (to a close whose result matters, say).
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) Close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

using UniqueFd = OwnedFd<::close>;

}  // namespace zolt::cardops

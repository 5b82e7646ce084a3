// Handles a counter-mode job opens for itself, and the pipelined job's frames.
#pragma once

#include <string.h>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "zolt_pcie_api.h"

namespace zolt {

// Owns one handle opened for a job; closes it with zolt_pcie_close_fd so the
// level-2 close line is written as for any handle.
class JobFd {
 public:
  JobFd() = default;
  explicit JobFd(int fd) : fd_(fd) {}
  JobFd(JobFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  JobFd& operator=(JobFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  JobFd(const JobFd&) = delete;
  JobFd& operator=(const JobFd&) = delete;
  ~JobFd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) zolt_pcie_close_fd(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Up to six handles opened in order for one job, closed in the same order.
class JobFds {
 public:
  JobFds() = default;
  JobFds(const JobFds&) = delete;
  JobFds& operator=(const JobFds&) = delete;
  ~JobFds() {
    for (auto& fd : fds_) fd.reset();
  }

  // Opens `count` handles with `open_one` (by default to the card that
  // discovery chose). On a failed open the ones already open are closed again
  // and the open's result returned.
  template <typename OpenOne>
  int open(std::size_t count, OpenOne open_one) {
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      if (int rc = open_one(&fd)) {
        for (auto& f : fds_) f.reset();
        return rc;
      }
      fds_[i] = JobFd(fd);
    }
    return 0;
  }
  int open(std::size_t count) {
    return open(count, [](int* fd) { return zolt_pcie_open_fd(fd); });
  }
  int operator[](std::size_t i) const { return fds_[i].get(); }

 private:
  std::array<JobFd, 6> fds_;
};

// The pipelined job's counter buffer: the request frame of every chunk, with
// its counter blocks, built whole before the first write, so a lane is given
// its chunk without a copy. malloc'd so its failure has an errno to report. A
// key-in-body frame carries the caller's key at bytes 16 to 31, wiped before
// the memory is freed.
class CounterFrames {
 public:
  CounterFrames(std::size_t count, std::size_t frame_len, bool key_in_body)
      : bytes_(static_cast<std::uint8_t*>(std::malloc(count * frame_len))),
        count_(count),
        frame_len_(frame_len),
        key_in_body_(key_in_body) {}
  CounterFrames(const CounterFrames&) = delete;
  CounterFrames& operator=(const CounterFrames&) = delete;
  ~CounterFrames() {
    if (bytes_ && key_in_body_)
      for (std::size_t i = 0; i < count_; ++i) ::explicit_bzero(bytes_ + i * frame_len_ + 16, 16);
    std::free(bytes_);
  }

  explicit operator bool() const { return bytes_ != nullptr; }
  std::span<std::uint8_t> operator[](std::size_t i) const { return {bytes_ + i * frame_len_, frame_len_}; }

 private:
  std::uint8_t* bytes_;
  std::size_t count_;
  std::size_t frame_len_;
  bool key_in_body_;
};

}  // namespace zolt

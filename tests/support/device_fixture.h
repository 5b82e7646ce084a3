// The fixture of every test that runs under `zolt-cardsim run`: the emulator's
// control client, reset before each case, and helpers for raw system calls on
// the emulated nodes. Skips when the runner had no emulator to give.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cardsim_client.h"
#include "zolt/support/hex.h"
#include "zolt/support/unique_fd.h"
#include "zolt_pcie_api.h"
#include "zolt_pcie_frame.h"

namespace zolt::cardsim::test {

using Bytes = std::vector<std::uint8_t>;

using Fd = support::UniqueFd;

using wire::load_le32;
using wire::store_be32;
using wire::store_le32;

// A frame with this command word and body; bytes 0-7 carry `tag`.
inline Bytes make_frame(std::uint32_t word, const Bytes& body, std::uint8_t tag = 0) {
  Bytes f(ZOLT_FRAME_HEADER_LEN + body.size(), 0);
  wire::put_header(f, word, static_cast<std::uint32_t>(body.size()));
  f[0] = tag;
  std::copy(body.begin(), body.end(), f.begin() + ZOLT_FRAME_BODY_OFFSET);
  return f;
}

inline Bytes probe_frame(int type, int index) {
  Bytes f(ZOLT_PROBE_FRAME_LEN);
  wire::build_probe_frame(std::span(f).first<ZOLT_PROBE_FRAME_LEN>(), type, index);
  return f;
}

// Hexadecimal text the test itself wrote: a slip in it is the test's fault.
inline Bytes from_hex(const std::string& s) { return support::from_hex(s).value(); }

// A write's outcome: the count, or -errno.
inline long write_frame(int fd, const Bytes& frame) {
  ssize_t n = ::write(fd, frame.data(), frame.size());
  return n < 0 ? -errno : n;
}

struct ReadOutcome {
  int first = 0;          // the first read: 0 (an answer), or its errno
  std::optional<Bytes> answer;
};

// Reads until an answer or `limit`; reads that fail with anything but EAGAIN
// are retried too (the first one is reported).
inline ReadOutcome read_answer(int fd, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  ReadOutcome out;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (bool first = true;; first = false) {
    Bytes buf(ZOLT_FRAME_MAX_LEN);
    ssize_t n = ::read(fd, buf.data(), buf.size());
    int err = n < 0 ? errno : 0;
    if (first) out.first = err;
    if (n >= 0) {
      buf.resize(static_cast<std::size_t>(n));
      out.answer = std::move(buf);
      return out;
    }
    if (std::chrono::steady_clock::now() >= end) return out;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("ZOLT_CARDSIM_CONTROL")) {
      const char* why = std::getenv("ZOLT_CARDSIM_UNAVAILABLE");
      GTEST_SKIP() << "no card emulator: " << (why ? why : "not run under zolt-cardsim run");
    }
    std::string error;
    auto c = Client::from_env(&error);
    ASSERT_TRUE(c) << error;
    client_.emplace(std::move(*c));
    running_ = &*client_;
    ASSERT_TRUE(client_->reset()) << client_->last_error();
  }

  // The running test's control client, also for helpers outside the fixture's members.
  static Client& ctl() { return *running_; }

  Fd open_node(const std::string& node = "zolt_pci0") {
    int fd = ::open(("/dev/" + node).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << node << ": " << std::strerror(errno);
    return Fd(fd);
  }

  static std::uint64_t id_of(const Fd& fd) {
    auto id = Client::handle_id(fd.get());
    EXPECT_TRUE(id);
    return id.value_or(0);
  }

  std::optional<Client> client_;
  static inline Client* running_ = nullptr;
};

}  // namespace zolt::cardsim::test

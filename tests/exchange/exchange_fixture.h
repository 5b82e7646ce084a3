// Exchanges through the shipped library against the card emulator: the test
// binary runs under `zolt-cardsim run`, opens its handle with the library and
// steers the emulated card through its control socket.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cardsim_client.h"
#include "frame.h"
#include "api_log.h"
#include "zolt_pcie_api.h"

namespace zolt::test {

using Frame = std::vector<std::uint8_t>;

// A request frame: command word, body, header words little-endian.
inline Frame request(std::uint32_t word, std::size_t body_len, std::uint8_t fill = 0) {
  Frame f(16 + body_len, 0);
  for (std::size_t i = 16; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(fill + i);
  zolt::store_le32(f, 8, word);
  zolt::store_le32(f, 12, static_cast<std::uint32_t>(body_len));
  return f;
}

class CardTest : public ::testing::Test {
 protected:
  // The log of the whole binary goes to one private directory at level 3; the
  // settings are loaded by the first open.
  static void SetUpTestSuite() {
    static TempDir logs;
    ::setenv("ZOLT_API_LOG_PATH", (logs.file("") + "/").c_str(), 1);
    ::setenv("ZOLT_API_LOG_LEVEL", "3", 1);
  }

  void SetUp() override {
    if (!std::getenv("ZOLT_CARDSIM_CONTROL")) {
      const char* why = std::getenv("ZOLT_CARDSIM_UNAVAILABLE");
      GTEST_SKIP() << "no card emulator: " << (why ? why : "not run under zolt-cardsim run");
    }
    std::string error;
    auto c = cardsim::Client::from_env(&error);
    ASSERT_TRUE(c) << error;
    client_.emplace(std::move(*c));
    ASSERT_TRUE(client_->reset()) << client_->last_error();
    ASSERT_EQ(zolt_pcie_open_fd(&fd_), 0);
    handle_ = cardsim::Client::handle_id(fd_).value_or(0);
    ASSERT_NE(handle_, 0u);
    log_.emplace();
  }

  void TearDown() override {
    if (fd_ >= 0) zolt_pcie_close_fd(fd_);
  }

  cardsim::Client& card() { return *client_; }
  cardsim::Target mine() const { return cardsim::Target::handle(handle_); }
  const LogMark& log() const { return *log_; }
  // Frames the device received on this test's handle.
  std::vector<cardsim::FrameEntry> sent() { return card().frames(mine()); }
  std::size_t resets() {
    std::size_t n = 0;
    for (const auto& io : card().ioctls(mine())) n += io.cmd == ZOLT_IOCTL_CHANNEL_RESET;
    return n;
  }
  // The node discovery chose is the first card node /dev lists.
  static bool on_kx40() {
    char names[1][256];
    int filled = 0;
    return zolt_pcie_get_devnames(names, 1, &filled) == 0 && filled == 1 &&
           std::string(names[0]) == "/dev/zolt_pci_kx40";
  }

  int fd_ = -1;
  std::uint64_t handle_ = 0;
  std::optional<cardsim::Client> client_;
  std::optional<LogMark> log_;
};

}  // namespace zolt::test

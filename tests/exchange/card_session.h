// Device tests of the exchanges: the shipped library on the emulated card,
// on the emulator fixture, whose control client scripts faults and shows what
// crossed the device. One library session per process (discovery runs once),
// so the log settings are set before the first open.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "api_log.h"
#include "device_fixture.h"
#include "frames.h"
#include "zolt_cardsim/client/cardsim_client.h"
#include "zolt_pcie_api.h"

namespace zolt::test {

using cardsim::Client;
using cardsim::Target;

struct Session {
  TempDir logs;
  int fd = -1;
  bool kx40 = false;  // the node discovery took gets no SM2 reordering
  std::uint64_t handle = 0;
  std::string unavailable;  // why there is no session
};

// Empty when the session is there, else why not.
inline std::string start_session(Session& s) {
  ::setenv("ZOLT_API_LOG_PATH", (s.logs.file("") + "/").c_str(), 1);
  ::setenv("ZOLT_API_LOG_LEVEL", "3", 1);
  if (zolt_pcie_open_fd(&s.fd) != 0) return "no card node";
  char names[5][256] = {};
  int filled = 0;
  zolt_pcie_get_devnames(names, 5, &filled);
  s.kx40 = filled > 0 && std::string(names[0]) == "/dev/zolt_pci_kx40";
  const auto id = Client::handle_id(s.fd);
  if (!id) return "the emulator does not name the handle";
  s.handle = *id;
  return "";
}

// Destroyed at exit, which removes the log directory.
inline Session& session() {
  static Session s;
  static const bool started = (s.unavailable = start_session(s), true);
  (void)started;
  return s;
}

class OnCard : public cardsim::test::DeviceTest {
 protected:
  void SetUp() override {
    session();  // the library's handle is there before the card is reset
    DeviceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!session().unavailable.empty()) GTEST_SKIP() << session().unavailable;
    log_.emplace();
  }

  // What the library logged since the test began.
  const LogMark& log() const { return *log_; }

  static int fd() { return session().fd; }
  static bool kx40() { return session().kx40; }
  static Client& card() { return ctl(); }
  static Target mine() { return Target::handle(session().handle); }

  // Frames the device took on this handle (the write returned their length), oldest first.
  static std::vector<Frame> taken() {
    std::vector<Frame> out;
    for (const auto& f : card().frames(mine()))
      if (f.result == static_cast<long>(f.bytes.size())) out.push_back(f.bytes);
    return out;
  }
  static std::uint64_t counter(const std::string& name) { return card().counters(mine())[name]; }
  // Every frame written on this handle, refused ones too, and the channel resets issued on it.
  static std::vector<cardsim::FrameEntry> sent() { return card().frames(mine()); }
  static std::size_t resets() {
    std::size_t n = 0;
    for (const auto& io : card().ioctls(mine())) n += io.cmd == ZOLT_IOCTL_CHANNEL_RESET;
    return n;
  }

 private:
  std::optional<LogMark> log_;
};

}  // namespace zolt::test

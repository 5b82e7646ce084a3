// The library's checks, SM2 reordering and exchange core on a socket pair that
// stands in for the card's device: the input picks the exchange, the command
// index, the request and the answer the "device" has waiting.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/card_state.h"
#include "fuzz_support.h"
#include "log.h"
#include "zolt_pcie_api.h"

namespace zolt {
// No pause between polls: the answer, if any, is already waiting.
void poll_wait(std::uint32_t) {}
}  // namespace zolt

namespace {

struct Device {
  int lib = -1, peer = -1;
  Device() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    lib = sv[0], peer = sv[1];
  }
  void drain() const {
    std::array<std::uint8_t, 4096> buf;
    while (::read(lib, buf.data(), buf.size()) > 0) {
    }
    while (::read(peer, buf.data(), buf.size()) > 0) {
    }
  }
};

const Device& device() {
  static const Device d = [] {
    // Traces at every level run too; the log goes to a private directory.
    static char dir[] = "/tmp/zolt-fuzz-log-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    ::setenv("ZOLT_API_LOG_PATH", (std::string(dir) + "/").c_str(), 1);
    ::setenv("ZOLT_API_LOG_LEVEL", "3", 1);
    ::setenv("ZOLT_API_LOG_SIZE", "1048576", 1);
    zolt::reload_log_settings();
    zolt::g_init_flg.store(1);  // as after discovery
    return Device{};
  }();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Device& dev = device();
  zolt::fuzz::Input in(data, size);
  const std::uint8_t which = in.byte();
  const unsigned cmd_index = in.byte() % 96;  // some beyond the table
  g_logLevel = in.byte() % 4;
  const std::uint16_t req_len = in.u16() % 2100;
  const auto req_part = in.take(req_len);
  std::vector<std::uint8_t> req(req_part.begin(), req_part.end());
  const auto answer = in.rest();
  if (!answer.empty()) (void)::write(dev.peer, answer.data(), answer.size() < 4096 ? answer.size() : 4096);

  std::array<std::uint8_t, 2048> ans{};
  int ans_len = static_cast<int>(ans.size()) - (which >> 4) * 100;
  const int len = static_cast<int>(req.size());
  unsigned char* r = req.empty() ? nullptr : req.data();
  switch (which % 5) {
    case 0: zolt_pcie_cmd_run(dev.lib, cmd_index, 1, r, len, ans.data(), &ans_len); break;
    case 1: zolt_pcie_cmd_run_endian(dev.lib, cmd_index, 1, r, len, ans.data(), &ans_len); break;
    case 2: zolt_pcie_cmd_run_manage(dev.lib, 1, r, len, ans.data(), &ans_len); break;
    case 3: zolt_pcie_cmd_write(dev.lib, cmd_index, r, len); break;
    case 4: zolt_pcie_cmd_read(dev.lib, cmd_index, ans.data(), &ans_len); break;
  }
  if (ans_len < 0 || ans_len > static_cast<int>(ans.size())) std::abort();
  dev.drain();
  return 0;
}

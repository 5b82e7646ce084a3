// zolt_pcie_cmd_run_endian: the synchronous exchange for callers whose header
// words stand most significant byte first.
#include "command_table.h"
#include "exchange.h"
#include "sm2_reorder.h"

namespace zolt {
namespace {

constexpr ExchangeSpec kEndian{
    "zolt_pcie_cmd_run_endian",
    {899, 900, 901, 902, 903, 904, 905, 907, 913, 914, 916, 963, 964},
    /*swap_header_words=*/true,
    /*announce_before_frame_checks=*/true,
};

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run_endian(int fd, unsigned int cmd_index, unsigned int timeout_ms,
                                                    unsigned char* req, int req_len, unsigned char* ans,
                                                    int* ans_len) noexcept {
  using namespace zolt;
  if (int rc = check_arguments(kEndian, fd, cmd_index, req, req_len, ans, ans_len)) return rc;
  const Bytes request(req, static_cast<std::size_t>(req_len));
  // Converted before the frame checks, and left so: the caller restores it before sending it again.
  swap_header_words(request);
  const CommandLabel label = label_by_name(cmd_index);
  if (int rc = check_and_announce(kEndian, cmd_index, label, request)) return rc;
  sm2_trans_input(cmd_index, request);
  const Exchange ex{fd, label, st_cmdlist[cmd_index].poll_ns, cmd_index, time_limit_us(timeout_ms)};
  return run_exchange(kEndian, ex, request, Bytes(ans, static_cast<std::size_t>(*ans_len)), ans_len);
}

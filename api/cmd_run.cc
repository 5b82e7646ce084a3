// zolt_pcie_cmd_run: the synchronous exchange by command index.
#include "command_table.h"
#include "exchange.h"
#include "sm2_reorder.h"

namespace zolt {
namespace {

// 770 (a null answer-length pointer) has no twin elsewhere: the pointer is read before any check.
constexpr ExchangeSpec kRun{
    "zolt_pcie_cmd_run",
    {770, 771, 772, 773, 774, 775, 776, 778, 783, 784, 786, 834, 835},
    /*swap_header_words=*/false,
    /*announce_before_frame_checks=*/true,
};

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run(int fd, unsigned int cmd_index, unsigned int timeout_ms,
                                             unsigned char* req, int req_len, unsigned char* ans,
                                             int* ans_len) noexcept {
  using namespace zolt;
  if (int rc = check_arguments(kRun, fd, cmd_index, req, req_len, ans, ans_len)) return rc;
  const Bytes request(req, static_cast<std::size_t>(req_len));
  const CommandLabel label = label_by_name(cmd_index);
  if (int rc = check_and_announce(kRun, cmd_index, label, request)) return rc;
  sm2_trans_input(cmd_index, request);
  const Exchange ex{fd, label, st_cmdlist[cmd_index].poll_ns, cmd_index, time_limit_us(timeout_ms)};
  return run_exchange(kRun, ex, request, Bytes(ans, static_cast<std::size_t>(*ans_len)), ans_len);
}

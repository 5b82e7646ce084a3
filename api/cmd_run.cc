// zolt_pcie_cmd_run: the synchronous exchange by command index.
#include "exchange.h"

namespace zolt {
namespace {

// 770 (a null answer-length pointer) has no twin elsewhere: the pointer is read before any check.
constexpr ExchangeVariant kRun{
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
  return zolt::run_indexed_exchange(zolt::kRun, fd, cmd_index, timeout_ms, req, req_len, ans, ans_len);
}

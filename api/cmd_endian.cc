// zolt_pcie_cmd_run_endian: the synchronous exchange for callers whose header
// words stand most significant byte first.
#include "exchange.h"

namespace zolt {
namespace {

constexpr ExchangeVariant kEndian{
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
  return zolt::run_indexed_exchange(zolt::kEndian, fd, cmd_index, timeout_ms, req, req_len, ans, ans_len);
}

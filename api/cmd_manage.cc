// zolt_pcie_cmd_run_manage: any command word, most significant byte first,
// with no command table behind it.
#include "exchange.h"

namespace zolt {
namespace {

// No index and no command-code check: management commands lie outside the table.
constexpr ExchangeVariant kManage{
    .func = "zolt_pcie_cmd_run_manage",
    .checks = {.answer_length_null = 1029,
               .handle = 1030,
               .index = 0,
               .request = 1031,
               .too_long = 1032,
               .too_short = 1033,
               .answer = 1034,
               .capacity = 1036,
               .frame_length = 1039,
               .command_code = 0,
               .init = 1040,
               .busy = 1108,
               .short_write = 1109},
    .swap_header_words = true,
    .announce_before_frame_checks = false,
    .addressing = Addressing::ByWord,
};

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run_manage(int fd, unsigned int timeout_ms, unsigned char* req, int req_len,
                                                    unsigned char* ans, int* ans_len) noexcept {
  return zolt::run_exchange_call(zolt::kManage, fd, 0, timeout_ms, req, req_len, ans, ans_len);
}

// zolt_pcie_cmd_run: the synchronous exchange by command index.
#include "exchange.h"

namespace zolt {
namespace {

// Header words are taken in the order the caller laid them out, with no swap. Unlike kWrite, which
// also addresses by index, this variant has answer, capacity and busy numbers, because the call
// also waits for the card's answer.
constexpr ExchangeVariant kRun{
    .func = "zolt_pcie_cmd_run",
    .checks = {.answer_length_null = 770,
               .handle = 771,
               .index = 772,
               .request = 773,
               .too_long = 774,
               .too_short = 775,
               .answer = 776,
               .capacity = 778,
               .frame_length = 783,
               .command_code = 784,
               .init = 786,
               .busy = 834,
               .short_write = 835},
    .swap_header_words = false,
    .announce_before_frame_checks = true,
    .addressing = Addressing::ByIndex,
};

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run(int fd, unsigned int cmd_index, unsigned int timeout_ms,
                                             unsigned char* req, int req_len, unsigned char* ans,
                                             int* ans_len) noexcept {
  // The exchange's result goes back unchanged; everything specific to this call sits in kRun.
  return zolt::run_exchange_call(zolt::kRun, fd, cmd_index, timeout_ms, req, req_len, ans, ans_len);
}

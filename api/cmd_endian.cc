// zolt_pcie_cmd_run_endian: the synchronous exchange for callers whose header
// words stand most significant byte first.
#include "exchange.h"

namespace zolt {
namespace {

// Apart from its name and check numbers, this variant differs from kRun only in swap_header_words,
// so a change to the shared exchange reaches both calls. The numbers identify the refusing check
// in the log line.
constexpr ExchangeVariant kEndian{
    .func = "zolt_pcie_cmd_run_endian",
    .checks = {.answer_length_null = 899,
               .handle = 900,
               .index = 901,
               .request = 902,
               .too_long = 903,
               .too_short = 904,
               .answer = 905,
               .capacity = 907,
               .frame_length = 913,
               .command_code = 914,
               .init = 916,
               .busy = 963,
               .short_write = 964},
    .swap_header_words = true,
    .announce_before_frame_checks = true,
    .addressing = Addressing::ByIndex,
};

}  // namespace
}  // namespace zolt

// Being noexcept, it lets no exception cross into C callers: one escaping from below would
// terminate the process.
extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run_endian(int fd, unsigned int cmd_index, unsigned int timeout_ms,
                                                    unsigned char* req, int req_len, unsigned char* ans,
                                                    int* ans_len) noexcept {
  // The index is passed on because ByIndex addressing needs it.
  return zolt::run_exchange_call(zolt::kEndian, fd, cmd_index, timeout_ms, req, req_len, ans, ans_len);
}

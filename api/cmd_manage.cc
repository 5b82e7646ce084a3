// zolt_pcie_cmd_run_manage: any command word, most significant byte first,
// with no command table behind it.
#include "exchange.h"
#include "manage_index.h"
#include "sm2_reorder.h"

namespace zolt {
namespace {

// No index and no command-code check: management commands lie outside the table.
constexpr ExchangeVariant kManage{
    "zolt_pcie_cmd_run_manage",
    {1029, 1030, 0, 1031, 1032, 1033, 1034, 1036, 1039, 0, 1040, 1108, 1109},
    /*swap_header_words=*/true,
    /*announce_before_frame_checks=*/false,
};

constexpr std::uint32_t kManagePollNs = 100'000;

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run_manage(int fd, unsigned int timeout_ms, unsigned char* req,
                                                    int req_len, unsigned char* ans, int* ans_len) noexcept {
  using namespace zolt;
  if (int rc = check_arguments(kManage, fd, kNoSm2Index, req, req_len, ans, ans_len)) return rc;
  const Bytes request(req, static_cast<std::size_t>(req_len));
  swap_header_words(request);
  const std::uint32_t word = command_word(request);
  const CommandLabel label = label_by_word(word);
  if (int rc = check_and_announce(kManage, kNoSm2Index, label, request)) return rc;
  const std::uint32_t sm2_index = manage_sm2_index(word);
  sm2_trans_input(sm2_index, request);
  const Exchange ex{fd, label, kManagePollNs, sm2_index, time_limit_us(timeout_ms)};
  return run_exchange(kManage, ex, request, Bytes(ans, static_cast<std::size_t>(*ans_len)), ans_len);
}

// The exchange by command index: the plain synchronous exchange and its
// byte-order variant differ only in the conversion of the header words.
#include "command_table.h"
#include "exchange.h"
#include "sm2_reorder.h"

namespace zolt {

int run_indexed_exchange(const ExchangeVariant& variant, int fd, std::uint32_t cmd_index, std::uint32_t timeout_ms,
                         std::uint8_t* req, int req_len, std::uint8_t* ans, int* ans_len) {
  if (int rc = check_arguments(variant, fd, cmd_index, req, req_len, ans, ans_len)) return rc;
  const Bytes request(req, static_cast<std::size_t>(req_len));
  // Converted before the frame checks, and left so: the caller restores it before sending it again.
  if (variant.swap_header_words) swap_header_words(request);
  const CommandLabel label = label_by_name(cmd_index);
  if (int rc = check_and_announce(variant, cmd_index, label, request)) return rc;
  sm2_trans_input(cmd_index, request);
  const Exchange ex{fd, label, st_cmdlist[cmd_index].poll_ns, cmd_index, time_limit_us(timeout_ms)};
  return run_exchange(variant, ex, request, Bytes(ans, static_cast<std::size_t>(*ans_len)), ans_len);
}

}  // namespace zolt

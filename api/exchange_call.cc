// The call of a synchronous exchange, the same sequence for every variant:
// the plain and byte-order exchanges by command index, the management
// exchange by command word.
#include "command_table.h"
#include "exchange.h"
#include "manage_index.h"
#include "sm2_reorder.h"

namespace zolt {
namespace {

constexpr std::uint32_t kByWordPollNs = 100'000;

// What the exchange takes from its command: read after the conversion, since
// a command word is read from the converted request.
struct Command {
  std::uint32_t index;  // for the checks; ZOLT_CMD_COUNT by word, where no check reads it
  CommandLabel label;
  std::uint32_t poll_ns;
  std::uint32_t sm2_index;  // SM2 reordering of request and answer; ZOLT_CMD_COUNT for none
};

Command command_of(const ExchangeVariant& variant, std::uint32_t cmd_index, ConstBytes request) {
  if (variant.addressing == Addressing::ByIndex)
    return {cmd_index, label_by_name(cmd_index), st_cmdlist[cmd_index].poll_ns, cmd_index};
  const std::uint32_t word = command_word(request);
  return {ZOLT_CMD_COUNT, label_by_word(word), kByWordPollNs, manage_sm2_index(word)};
}

}  // namespace

int run_exchange_call(const ExchangeVariant& variant, int fd, std::uint32_t cmd_index, std::uint32_t timeout_ms,
                      std::uint8_t* req, int req_len, std::uint8_t* ans, int* ans_len) {
  if (variant.addressing == Addressing::ByWord) cmd_index = ZOLT_CMD_COUNT;
  if (int rc = check_arguments(variant, fd, cmd_index, req, req_len, ans, ans_len)) return rc;
  const Bytes request(req, static_cast<std::size_t>(req_len));
  // Converted before the frame checks, and left so: the caller restores it before sending it again.
  if (variant.swap_header_words) swap_header_words(request);
  const Command cmd = command_of(variant, cmd_index, request);
  if (int rc = check_and_announce(variant, cmd.index, cmd.label, request)) return rc;
  sm2_trans_input(cmd.sm2_index, request);
  const Exchange ex{fd, cmd.label, cmd.poll_ns, cmd.sm2_index, time_limit_us(timeout_ms)};
  return run_exchange(variant, ex, request, Bytes(ans, static_cast<std::size_t>(*ans_len)), ans_len);
}

}  // namespace zolt

// Argument and frame checks shared by the exchanges, in the order the card's
// callers rely on; each variant supplies its own check numbers.
#include <algorithm>
#include <cstdio>
#include <string>

#include "card_state.h"
#include "check.h"
#include "command_table.h"
#include "exchange.h"
#include "log.h"
#include "trace_mask.h"

namespace zolt {

// Every table name fits a label whole: a log line never shows a cut name.
static_assert([] {
  // The terminator needs a byte too, hence >=: a 16-byte text would take names of up to 15
  // characters.
  for (const CommandName& row : st_cmdliststr)
    if (std::char_traits<char>::length(row.name) >= sizeof(CommandLabel::text)) return false;
  return true;
}());

// Indexes the table without a bound check, so cmd_index must have passed check_arguments first.
CommandLabel label_by_name(std::uint32_t cmd_index) {
  CommandLabel l{};
  std::snprintf(l.text, sizeof l.text, "%s", st_cmdliststr[cmd_index].name);
  return l;
}

// Zero-padded to eight digits: 0xC10E becomes "0000C10E".
CommandLabel label_by_word(std::uint32_t command_word) {
  CommandLabel l{};
  std::snprintf(l.text, sizeof l.text, "%08X", command_word);
  return l;
}

int check_arguments(const ExchangeVariant& variant, int fd, std::uint32_t cmd_index, const std::uint8_t* req,
                    int req_len, const std::uint8_t* ans, const int* ans_len) {
  const CheckSites& c = variant.checks;
  const char* f = variant.func;
  const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
  if (c.answer_length_null && ans_len == nullptr) return check_failed(f, c.answer_length_null, 0, 0, ZOLT_ERR_NULL_ARG);
  if (fd < 0) return check_failed(f, c.handle, u(fd), 0, ZOLT_ERR_RANGE);
  if (c.index && cmd_index >= ZOLT_CMD_COUNT)
    return check_failed(f, c.index, cmd_index, ZOLT_CMD_COUNT, ZOLT_ERR_RANGE);
  if (req == nullptr) return check_failed(f, c.request, 0, 0, ZOLT_ERR_NULL_ARG);
  if (req_len > ZOLT_FRAME_MAX_LEN) return check_failed(f, c.too_long, u(req_len), ZOLT_FRAME_MAX_LEN, ZOLT_ERR_RANGE);
  if (req_len < ZOLT_FRAME_HEADER_LEN)
    return check_failed(f, c.too_short, u(req_len), ZOLT_FRAME_HEADER_LEN, ZOLT_ERR_RANGE);
  if (c.answer && ans == nullptr) return check_failed(f, c.answer, 0, 0, ZOLT_ERR_NULL_ARG);
  if (c.capacity && *ans_len < req_len) return check_failed(f, c.capacity, u(*ans_len), u(req_len), ZOLT_ERR_RANGE);
  return 0;
}

// Reads header fields, so the request must already hold a whole header, as check_arguments
// ensures.
int check_frame(const ExchangeVariant& variant, std::uint32_t cmd_index, ConstBytes req) {
  const CheckSites& c = variant.checks;
  const auto length = static_cast<std::uint32_t>(req.size());
  // With a 16-byte header, a body length field of 32 declares 48 bytes, and the request must be
  // exactly that long.
  const std::uint32_t declared = body_length(req) + ZOLT_FRAME_HEADER_LEN;
  if (length != declared) return check_failed(variant.func, c.frame_length, length, declared, ZOLT_ERR_FRAME_LEN);
  if (c.command_code && !code_matches(cmd_index, command_code(req)))
    return check_failed(variant.func, c.command_code, st_cmdlist[cmd_index].code, command_code(req), ZOLT_ERR_CMD_CODE);
  // Tested last, so a malformed frame is reported as such even when no card has been discovered.
  return check_discovered(variant.func, c.init);
}

int check_discovered(const char* func, int number) {
  if (card_discovered()) return 0;
  return check_failed(func, number, static_cast<std::uint32_t>(init_flag()), 1, ZOLT_ERR_NOT_INIT);
}

// Goes through trace_request so that key bytes in the body are written as zeros.
void announce_write(const ExchangeVariant& variant, const CommandLabel& label, ConstBytes req) {
  _log_error(variant.func, 3, "write command %s to zolt pcie hsm", label.text);
  trace_request(variant.func, 3, "write content", req);
}

int check_and_announce(const ExchangeVariant& variant, std::uint32_t cmd_index, const CommandLabel& label,
                       ConstBytes req) {
  if (variant.announce_before_frame_checks) announce_write(variant, label, req);
  if (int rc = check_frame(variant, cmd_index, req)) return rc;
  if (!variant.announce_before_frame_checks) announce_write(variant, label, req);
  return 0;
}

// Reverses each word in place, 01 02 03 04 becoming 04 03 02 01, so a second call restores the
// frame. The body is untouched.
void swap_header_words(Bytes frame) {
  for (const std::size_t at : {ZOLT_FRAME_CMD_WORD_OFFSET, ZOLT_FRAME_BODY_LEN_OFFSET}) {
    const Bytes word = frame.subspan(at, 4);
    std::reverse(word.begin(), word.end());
  }
}

}  // namespace zolt

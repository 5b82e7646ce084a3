// zolt_pcie_cmd_write and zolt_pcie_cmd_read: the synchronous exchange cut in
// two for a caller that does its own waiting. One device operation per call,
// no sleep, no clock, no key probe; nothing is kept between the calls.
#include <algorithm>
#include <array>
#include <cerrno>

#include "check.h"
#include "command_table.h"
#include "device_io.h"
#include "exchange.h"
#include "sm2_reorder.h"

namespace zolt {
namespace {

// One write, no answer: no answer-buffer checks and no time limit.
constexpr ExchangeVariant kWrite{
    .func = "zolt_pcie_cmd_write",
    .checks = {.answer_length_null = 0,
               .handle = 1170,
               .index = 1171,
               .request = 1172,
               .too_long = 1173,
               .too_short = 1174,
               .answer = 0,
               .capacity = 0,
               .frame_length = 1175,
               .command_code = 1176,
               .init = 1178,
               .busy = 0,
               .short_write = 1192},
    .swap_header_words = false,
    .announce_before_frame_checks = false,
    .addressing = Addressing::ByIndex,
};
constexpr int kWriteFailedCheck = 1191;

constexpr char kReadFunc[] = "zolt_pcie_cmd_read";

// A whole frame fits; both halves stage it on the stack so the caller's buffers see only the caller's order.
using Staging = std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN>;

int write_result(const WriteResult& w, std::uint32_t req_len) {
  const char* f = kWrite.func;
  switch (w.outcome) {
    case WriteOutcome::Whole: return 0;
    case WriteOutcome::Short:
      return check_failed(f, kWrite.checks.short_write, static_cast<std::uint32_t>(w.count), req_len,
                          ZOLT_ERR_SHORT_WRITE);
    case WriteOutcome::Busy:
      // EBUSY is the caller's cue to write again later; a write of nothing is not.
      if (w.count < 0) return EBUSY;
      return check_failed(f, kWrite.checks.short_write, 0, req_len, ZOLT_ERR_SHORT_WRITE);
    case WriteOutcome::MissingKey:
    case WriteOutcome::Failed:
      return check_failed(f, kWriteFailedCheck, static_cast<std::uint32_t>(w.count), 0, w.error);
  }
  return 0;
}

int check_read_arguments(int fd, std::uint32_t cmd_index, const std::uint8_t* ans, const int* ans_len) {
  const char* f = kReadFunc;
  if (fd < 0) return check_failed(f, 1203, static_cast<std::uint32_t>(fd), 0, ZOLT_ERR_RANGE);
  if (ans == nullptr) return check_failed(f, 1204, 0, 0, ZOLT_ERR_NULL_ARG);
  if (ans_len == nullptr) return check_failed(f, 1205, 0, 0, ZOLT_ERR_NULL_ARG);
  if (*ans_len < ZOLT_FRAME_MAX_LEN)
    return check_failed(f, 1206, static_cast<std::uint32_t>(*ans_len), ZOLT_FRAME_MAX_LEN, ZOLT_ERR_RANGE);
  // Without a table row there is no name for the log lines: a check of the
  // library's own, beyond the read's documented ones.
  if (cmd_index >= ZOLT_CMD_COUNT) return check_failed(f, 1207, cmd_index, ZOLT_CMD_COUNT, ZOLT_ERR_RANGE);
  return check_discovered(f, 1208);
}

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_write(int fd, unsigned int cmd_index, const unsigned char* req,
                                               int req_len) noexcept {
  using namespace zolt;
  if (int rc = check_arguments(kWrite, fd, cmd_index, req, req_len, nullptr, nullptr)) return rc;
  const ConstBytes request(req, static_cast<std::size_t>(req_len));
  if (int rc = check_and_announce(kWrite, cmd_index, label_by_name(cmd_index), request)) return rc;
  Staging staging{};
  const Bytes sent = std::span(staging).first(request.size());
  std::ranges::copy(request, sent.begin());
  sm2_trans_input(cmd_index, sent);
  return write_result(write_frame(fd, sent), static_cast<std::uint32_t>(req_len));
}

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_read(int fd, unsigned int cmd_index, unsigned char* ans,
                                              int* ans_len) noexcept {
  using namespace zolt;
  if (int rc = check_read_arguments(fd, cmd_index, ans, ans_len)) return rc;
  Staging staging{};
  const ReadResult r = read_answer(fd, staging);
  if (r.outcome == ReadOutcome::NotReady) {  // the caller's poll: nothing logged
    *ans_len = 0;
    return 0;
  }
  const CommandLabel label = label_by_name(cmd_index);
  if (r.outcome == ReadOutcome::Failed) {
    reset_channel(fd);
    return read_failed(kReadFunc, label, r.error);
  }
  const auto count = static_cast<std::size_t>(r.count);
  sm2_trans_output(cmd_index, std::span(staging).first(count));
  std::ranges::copy(std::span(staging).first(count), ans);
  *ans_len = static_cast<int>(count);
  // The staging buffer is zeroed, so status bytes a short answer left out count as zero.
  // The read has no request: its code alone, in the key-in-body form, decides what is hidden.
  report_answer(kReadFunc, label, staging, *ans_len, {}, {st_cmdlist[cmd_index].code & 0xFFFFu, false});
  return 0;
}

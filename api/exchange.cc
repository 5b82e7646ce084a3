// The exchange core: write, poll, read, at most two attempts.
#include "exchange.h"

#include <cerrno>
#include <optional>

#include "check.h"
#include "device_step.h"
#include "key_probe.h"
#include "log.h"
#include "sm2_reorder.h"
#include "trace_mask.h"
#include "zolt_pcie_api.h"

namespace zolt {
namespace {

// What one round of run_exchange works with. variant, ex and the request's bytes are borrowed; the
// deadline is new for each round.
struct Attempt {
  const ExchangeVariant& variant;
  const Exchange& ex;
  ConstBytes req;
  Deadline deadline;
};

// A missing key: probe for it, so the card loads it. nullopt: write again.
std::optional<int> probe_missing_key(const Attempt& a) {
  int type = 0, index = 0;
  // Without a type and index there is nothing to probe, so ENOKEY itself becomes the call's
  // result.
  if (_get_type_index(a.req, &type, &index) != 0) {
    _log_error(a.variant.func, 1, "command %s get key type and index failed", a.ex.label.text);
    trace_request(a.variant.func, 1, "write content", a.req);
    return ENOKEY;
  }
  _log_error(a.variant.func, 3, "tring to check key index[%d:%d] exist or not", type, index);
  // A nonzero probe result ends the call. After 0, write_step sends the request again only if the
  // attempt's deadline still has time.
  if (int rc = _check_key_exist(a.ex.fd, a.ex.time_limit_us, type, index)) return rc;
  return std::nullopt;
}

// nullopt when the whole request was written; otherwise the call's result.
std::optional<int> write_phase(const Attempt& a) {
  const CheckSites& c = a.variant.checks;
  const WriteStep step{.func = a.variant.func,
                       .fd = a.ex.fd,
                       .checks = {.short_write = c.short_write, .busy = c.busy},
                       .deadline = a.deadline,
                       .retry = Retry::UntilDeadline};
  const WriteEnd end = write_step(
      step, a.req,
      [&](int error) {
        _log_error(a.variant.func, 1, "write command %s to zolt pcie hsm failed, errno is %d", a.ex.label.text, error);
        return error;
      },
      [&](int) { return probe_missing_key(a); });
  if (end.written) return std::nullopt;
  return end.rc;
}

// Brings the answer into the form the caller gets, then reports it: sm2_trans_output works on the
// count received bytes, and the header swap follows. report_answer comes last and is told whether
// the header was swapped, because it takes the status from the converted bytes.
void deliver_answer(const Attempt& a, Bytes ans, int count) {
  sm2_trans_output(a.ex.output_reorder_index, ans.first(static_cast<std::size_t>(count)));
  // The capacity is at least the request's, so bytes 8 to 15 are there to convert.
  if (a.variant.swap_header_words) swap_header_words(ans);
  report_answer(a.variant.func, a.ex.label, ans, count, a.req, {command_word(a.req), a.variant.swap_header_words});
}

// A result of 0 means that an answer arrived, not that the card's status was zero: report_answer
// logs a nonzero status but does not change the result, so a caller has to look at the answer
// itself.
struct ReadPhase {
  std::optional<int> result;  // nullopt: timed out, and the channel reset
  std::uint32_t elapsed;
};

ReadPhase read_phase(const Attempt& a, Bytes ans, int* ans_len) {
  *ans_len = static_cast<int>(ans.size());
  const ReadStep r = poll_and_read(a.ex.fd, ans, a.ex.poll_ns, a.deadline);
  switch (r.end) {
    case ReadEnd::Answer:
      *ans_len = static_cast<int>(r.count);
      deliver_answer(a, ans, *ans_len);
      return {0, 0};
    case ReadEnd::Failed: return {read_failed(a.variant.func, a.ex.label, r.error), 0};
    case ReadEnd::NotReady:
    case ReadEnd::TimedOut: break;
  }
  return {std::nullopt, r.elapsed};
}

}  // namespace

void report_answer(const char* func, const CommandLabel& label, ConstBytes answer, int count, ConstBytes sent,
                   AnswerOf of) {
  if (const std::uint32_t status = delivered_status(answer, static_cast<std::size_t>(count), of.header_swapped)) {
    _log_error(func, 1, "read command [%s] head32[2] is [%08x]", label.text, status);
    if (!sent.empty()) trace_request(func, 1, "write content", sent);
  }
  _log_error(func, 3, "read command %s from zolt pcie hsm", label.text);
  trace_answer(func, 3, "read content", answer, count, of.command_word);
}

int read_failed(const char* func, const CommandLabel& label, int error) {
  _log_error(func, 1, "read command %s from zolt pcie hsm failed, errno is %d", label.text, error);
  return error;
}

// Only a read time-out leads to a second attempt; a failed write, a write time-out and a failed
// read end the call at once. The second attempt writes the whole request again under a fresh
// deadline, so with a limit of 1000000 us the call can take about two seconds.
int run_exchange(const ExchangeVariant& variant, const Exchange& ex, ConstBytes req, Bytes ans, int* ans_len) {
  for (int attempt = 1;; ++attempt) {
    // Each attempt writes and polls again only while its elapsed time is below the limit.
    const Attempt a{variant, ex, req, {.start = wall_now(), .limit_us = ex.time_limit_us, .rule = TimeRule::Below}};
    if (auto rc = write_phase(a)) return *rc;
    // On a time-out poll_and_read has already reset the channel, so nothing it held is left to be
    // read as the answer to the second write.
    const ReadPhase read = read_phase(a, ans, ans_len);
    if (read.result) return *read.result;
    *ans_len = 0;
    const int cost = static_cast<int>(read.elapsed);
    if (attempt == 1) {
      _log_error(variant.func, 1, "first read command %s from zolt pcie hsm timeout, it cost %d us", ex.label.text,
                 cost);
      continue;
    }
    _log_error(variant.func, 1, "read command %s from zolt pcie hsm timeout, it cost %d us", ex.label.text, cost);
    return ZOLT_ERR_TIMEOUT;
  }
}

}  // namespace zolt

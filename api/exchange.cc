// The exchange core: write, poll, read, at most two attempts.
#include "exchange.h"

#include <cerrno>
#include <optional>

#include "check.h"
#include "device_io.h"
#include "key_probe.h"
#include "log.h"
#include "poll_wait.h"
#include "sm2_reorder.h"
#include "zolt_pcie_api.h"

namespace zolt {
namespace {

struct Attempt {
  const ExchangeVariant& variant;
  const Exchange& ex;
  ConstBytes req;
  timeval start;
};

// A missing key: probe for it, so the card loads it. nullopt: write again.
std::optional<int> probe_missing_key(const Attempt& a) {
  int type = 0, index = 0;
  if (_get_type_index(a.req, &type, &index) != 0) {
    _log_error(a.variant.func, 1, "command %s get key type and index failed", a.ex.label.text);
    _log_trace(a.variant.func, 1, "write content", a.req.data(), static_cast<int>(a.req.size()));
    return ENOKEY;
  }
  _log_error(a.variant.func, 3, "tring to check key index[%d:%d] exist or not", type, index);
  if (int rc = _check_key_exist(a.ex.fd, a.ex.time_limit_us, type, index)) return rc;
  return std::nullopt;
}

// nullopt when the whole request was written; otherwise the call's result.
std::optional<int> write_phase(const Attempt& a) {
  const CheckSites& c = a.variant.checks;
  const auto req_len = static_cast<std::uint32_t>(a.req.size());
  for (;;) {
    const WriteResult w = write_frame(a.ex.fd, a.req);
    switch (w.outcome) {
      case WriteOutcome::Whole: return std::nullopt;
      case WriteOutcome::Short:
        return check_failed(a.variant.func, c.short_write, static_cast<std::uint32_t>(w.count), req_len,
                            ZOLT_ERR_SHORT_WRITE);
      case WriteOutcome::Failed:
        _log_error(a.variant.func, 1, "write command %s to zolt pcie hsm failed, errno is %d", a.ex.label.text,
                   w.error);
        return w.error;
      case WriteOutcome::MissingKey:
        if (auto rc = probe_missing_key(a)) return rc;
        break;
      case WriteOutcome::Busy: break;
    }
    // Busy, or the key is there now: write again at once while time is left.
    if (elapsed_since(a.start) < a.ex.time_limit_us) continue;
    if (w.count < 0) return check_failed(a.variant.func, c.busy, 0xFFFFFFFFu, 0, ZOLT_ERR_TIMEOUT);
    return check_failed(a.variant.func, c.short_write, 0, req_len, ZOLT_ERR_SHORT_WRITE);
  }
}

void deliver_answer(const Attempt& a, Bytes ans, int count) {
  sm2_trans_output(a.ex.output_reorder_index, ans.first(static_cast<std::size_t>(count)));
  // The capacity is at least the request's, so bytes 8 to 15 are there to convert.
  if (a.variant.swap_header_words) swap_header_words(ans);
  report_answer(a.variant.func, a.ex.label, ans, count, a.req);
}

struct ReadPhase {
  std::optional<int> result;  // nullopt: timed out
  std::uint32_t elapsed;
};

ReadPhase read_phase(const Attempt& a, Bytes ans, int* ans_len) {
  *ans_len = static_cast<int>(ans.size());
  for (;;) {
    poll_wait(a.ex.poll_ns);
    const ReadResult r = read_answer(a.ex.fd, ans);
    if (r.outcome == ReadOutcome::Answer) {
      *ans_len = static_cast<int>(r.count);
      deliver_answer(a, ans, *ans_len);
      return {0, 0};
    }
    if (r.outcome == ReadOutcome::Failed) return {read_failed(a.variant.func, a.ex.fd, a.ex.label, r.error), 0};
    const std::uint32_t elapsed = elapsed_since(a.start);
    if (elapsed >= a.ex.time_limit_us) return {std::nullopt, elapsed};
  }
}

}  // namespace

void report_answer(const char* func, const CommandLabel& label, ConstBytes answer, int count, ConstBytes sent) {
  if (const std::uint32_t status = status_word(answer)) {
    _log_error(func, 1, "read command [%s] head32[2] is [%08x]", label.text, status);
    if (!sent.empty()) _log_trace(func, 1, "write content", sent.data(), static_cast<int>(sent.size()));
  }
  _log_error(func, 3, "read command %s from zolt pcie hsm", label.text);
  _log_trace(func, 3, "read content", answer.data(), count);
}

int read_failed(const char* func, int fd, const CommandLabel& label, int error) {
  reset_channel(fd);
  _log_error(func, 1, "read command %s from zolt pcie hsm failed, errno is %d", label.text, error);
  return error;
}

int run_exchange(const ExchangeVariant& variant, const Exchange& ex, ConstBytes req, Bytes ans, int* ans_len) {
  for (int attempt = 1;; ++attempt) {
    const Attempt a{variant, ex, req, wall_now()};
    if (auto rc = write_phase(a)) return *rc;
    const ReadPhase read = read_phase(a, ans, ans_len);
    if (read.result) return *read.result;
    *ans_len = 0;
    reset_channel(ex.fd);
    const int cost = static_cast<int>(read.elapsed);
    if (attempt == 1) {
      _log_error(variant.func, 1, "first read command %s from zolt pcie hsm timeout, it cost %d us", ex.label.text, cost);
      continue;
    }
    _log_error(variant.func, 1, "read command %s from zolt pcie hsm timeout, it cost %d us", ex.label.text, cost);
    return ZOLT_ERR_TIMEOUT;
  }
}

}  // namespace zolt

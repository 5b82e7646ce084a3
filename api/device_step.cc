/*
 * Applies an exchange's time rule and polls for its answer. poll_and_read sleeps, then calls
 * read_step, which reads once and, when nothing is there, asks Deadline::time_left whether to go
 * on. The write loop in device_step.h asks the same Deadline and ends in write_timed_out when time
 * is up. No state is kept between calls: start, limit and rule travel in the Deadline.
 */
#include "device_step.h"

#include "poll_wait.h"

namespace zolt {

bool Deadline::time_left(std::uint32_t* elapsed) const {
  const std::uint32_t e = elapsed_since(start);
  if (elapsed) *elapsed = e;
  switch (rule) {
    // The rules part at the limit itself: with 5000 us elapsed of 5000, Below stops and
    // NotExceeded allows another try. Under SignedBelow a negative limit stops at once.
    case TimeRule::Below: return e < static_cast<std::uint32_t>(limit_us);
    case TimeRule::NotExceeded: return e <= static_cast<std::uint32_t>(limit_us);
    case TimeRule::SignedBelow: return static_cast<std::int64_t>(e) < limit_us;
  }
  return false;
}

namespace detail {

int write_timed_out(const WriteStep& step, const WriteResult& last, std::size_t length) {
  if (step.checks.busy == 0) return ZOLT_ERR_TIMEOUT;
  if (last.count < 0) return check_failed(step.func, step.checks.busy, 0xFFFFFFFFu, 0, ZOLT_ERR_TIMEOUT);
  return check_failed(step.func, step.checks.short_write, 0, static_cast<std::uint32_t>(length), ZOLT_ERR_SHORT_WRITE);
}

}  // namespace detail

ReadStep read_step(int fd, Bytes buffer, const Deadline& deadline) {
  const ReadResult r = read_answer(fd, buffer);
  switch (r.outcome) {
    case ReadOutcome::Answer: return {ReadEnd::Answer, r.count, 0, 0};
    case ReadOutcome::Failed: reset_channel(fd); return {ReadEnd::Failed, r.count, r.error, 0};
    case ReadOutcome::NotReady: break;
  }
  std::uint32_t elapsed = 0;
  if (deadline.time_left(&elapsed)) return {ReadEnd::NotReady, r.count, 0, elapsed};
  return {ReadEnd::TimedOut, r.count, 0, elapsed};
}

ReadStep poll_and_read(int fd, Bytes buffer, std::uint32_t poll_ns, const Deadline& deadline) {
  for (;;) {
    poll_wait(poll_ns);
    const ReadStep r = read_step(fd, buffer, deadline);
    if (r.end == ReadEnd::NotReady) continue;
    if (r.end == ReadEnd::TimedOut) reset_channel(fd);
    return r;
  }
}

}  // namespace zolt

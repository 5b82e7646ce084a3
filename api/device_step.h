// The two device steps every exchange is made of: writing one frame, retried
// while the device is busy, and polling for its answer. The exchanges differ
// only in their lines, check numbers and time rule, which they pass in.
#pragma once

#include <cstdint>
#include <optional>

#include "check.h"
#include "device_io.h"
#include "frame.h"

namespace zolt {

// When a step may try again, measured from the one start time of an attempt or job.
enum class TimeRule {
  Below,        // elapsed < limit, both unsigned 32-bit
  NotExceeded,  // elapsed <= limit: the step stops only once the limit is exceeded
  SignedBelow,  // elapsed, read as a signed 64-bit number, < a signed 64-bit limit
};

struct Deadline {
  timeval start;
  std::int64_t limit_us;  // the unsigned 32-bit limits of Below and NotExceeded fit
  TimeRule rule;

  // Reads the clock once; the elapsed time goes to `elapsed` when given.
  bool time_left(std::uint32_t* elapsed = nullptr) const;
};

// The check lines of a write that does not go through.
struct WriteChecks {
  int short_write;  // part of the frame taken (the count, the length; 263), and the
                    // time limit reached after a write of nothing (0, the length; 263)
  int busy;         // the time limit reached while writes failed with -1 (-1, 0; 265);
                    // 0: every time-out is 265 without a line
};

enum class Retry {
  UntilDeadline,  // a busy device is written to again at once while time is left
  Once,           // a busy device is handed back to the caller
};

struct WriteStep {
  const char* func;
  int fd;
  WriteChecks checks;
  Deadline deadline;
  Retry retry;
};

struct WriteEnd {
  bool written;  // the device took the whole frame
  bool pending;  // Retry::Once: the device was busy; the frame waits for a later write
  int rc;        // otherwise: the result the caller ends with
};

// Writes `frame` in one call per try. `failed(errno)` logs a write refused other
// than busy and returns the result to end with. `missing_key(errno)` answers
// ENOKEY: std::nullopt when the key probe found the key (the device is then
// treated as busy), else the result to end with.
template <typename Failed, typename MissingKey>
WriteEnd write_step(const WriteStep& step, ConstBytes frame, Failed failed, MissingKey missing_key);

// For the writes that probe nothing: ENOKEY is a failure like any other.
template <typename Failed>
WriteEnd write_step(const WriteStep& step, ConstBytes frame, Failed failed);

enum class ReadEnd {
  Answer,    // count bytes arrived
  Failed,    // a read failed other than not-ready; the channel has been reset
  NotReady,  // no answer yet, and time is left
  TimedOut,  // no answer, and the time rule says stop
};

struct ReadStep {
  ReadEnd end;
  ssize_t count;          // Answer
  int error;              // Failed
  std::uint32_t elapsed;  // TimedOut: the elapsed time the rule was applied to
};

// One read of an answer into `buffer`, with the time rule applied when none is there.
ReadStep read_step(int fd, Bytes buffer, const Deadline& deadline);

// Sleeps the poll interval before every read until an answer arrives, a read
// fails or the time rule says stop; never NotReady. A time-out resets the channel.
ReadStep poll_and_read(int fd, Bytes buffer, std::uint32_t poll_ns, const Deadline& deadline);

// ---- the write step's one loop ----------------------------------------------

namespace detail {
int write_timed_out(const WriteStep& step, const WriteResult& last, std::size_t length);
}

template <typename Failed, typename MissingKey>
WriteEnd write_step(const WriteStep& step, ConstBytes frame, Failed failed, MissingKey missing_key) {
  for (;;) {
    const WriteResult w = write_frame(step.fd, frame);
    switch (w.outcome) {
      case WriteOutcome::Whole: return {true, false, 0};
      case WriteOutcome::Short:
        return {false, false,
                check_failed(step.func, step.checks.short_write, static_cast<std::uint32_t>(w.count),
                             static_cast<std::uint32_t>(frame.size()), ZOLT_ERR_SHORT_WRITE)};
      case WriteOutcome::Failed: return {false, false, failed(w.error)};
      case WriteOutcome::MissingKey:
        if (const std::optional<int> rc = missing_key(w.error)) return {false, false, *rc};
        break;
      case WriteOutcome::Busy: break;
    }
    if (step.retry == Retry::Once) return {false, true, 0};
    if (step.deadline.time_left()) continue;
    return {false, false, detail::write_timed_out(step, w, frame.size())};
  }
}

template <typename Failed>
WriteEnd write_step(const WriteStep& step, ConstBytes frame, Failed failed) {
  return write_step(step, frame, failed, [&](int error) { return std::optional<int>(failed(error)); });
}

}  // namespace zolt

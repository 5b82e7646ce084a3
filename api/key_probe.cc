// _check_key_exist: one probe frame under one time limit.
#include <byteswap.h>
#include <array>

#include "device_step.h"
#include "key_probe.h"
#include "log.h"
#include "trace_mask.h"

namespace zolt {
namespace {

constexpr char kFunc[] = "_check_key_exist";
constexpr std::uint32_t kProbePollNs = 100'000;

// Gives 0 once the frame is written, otherwise write_step's code; type and index only fill the log
// line.
int probe_write(const Deadline& deadline, int fd, ConstBytes frame, int type, int index) {
  const WriteStep step{.func = kFunc,
                       .fd = fd,
                       .checks = {.short_write = 650, .busy = 649},
                       .deadline = deadline,
                       .retry = Retry::UntilDeadline};
  // The probe itself probes nothing: ENOKEY fails like any other errno.
  const WriteEnd end = write_step(step, frame, [&](int error) {
    _log_error(kFunc, 1, "check key exist[%d:%d], write to zolt pcie hsm failed, errno is %d", type, index, error);
    return error;
  });
  return end.written ? 0 : end.rc;
}

ProbeEnd probe_read(const Deadline& deadline, int fd, int type, int index) {
  std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN> answer{};
  const ReadStep r = poll_and_read(fd, answer, kProbePollNs, deadline);
  switch (r.end) {
    case ReadEnd::Answer: {
      _log_trace(kFunc, 3, "check key exist, read content", answer.data(), static_cast<int>(r.count));
      const std::uint32_t status = status_word(answer);  // bytes a short answer left out are zero
      if (status == 0) return {};
      _log_error(kFunc, 1, "check key exist[%d:%d], head32[2] is [%08x]", type, index, status);
      return {.rc = static_cast<int>(bswap_32(status)), .answered = true};
    }
    case ReadEnd::Failed:
      _log_error(kFunc, 1, "check key exist[%d:%d], read from zolt pcie hsm failed, errno is %d", type, index, r.error);
      return {.rc = r.error};
    case ReadEnd::NotReady:
    case ReadEnd::TimedOut: break;
  }
  _log_error(kFunc, 1, "check key exist[%d:%d], read from zolt pcie hsm timeout, it cost %d us", type, index,
             static_cast<int>(r.elapsed));
  return {.rc = ZOLT_ERR_TIMEOUT};
}

}  // namespace

ProbeEnd probe_key(int fd, std::int64_t timeout_us, int key_type, int key_index, bool index_is_key) {
  std::array<std::uint8_t, ZOLT_PROBE_FRAME_LEN> frame{};
  build_probe_frame(frame, key_type, key_index);
  constexpr KeyBytes kIndexBytes{.from = 20, .to = 24};
  trace_frame(kFunc, 3, "check key exist, write content", frame, index_is_key ? kIndexBytes : KeyBytes{});
  const int shown_index = index_is_key ? 0 : key_index;
  // One limit for both phases, from the probe's own start, compared as signed 64-bit numbers.
  const Deadline deadline{.start = wall_now(), .limit_us = timeout_us, .rule = TimeRule::SignedBelow};
  if (int rc = probe_write(deadline, fd, frame, key_type, shown_index)) return {.rc = rc};
  return probe_read(deadline, fd, key_type, shown_index);
}

}  // namespace zolt

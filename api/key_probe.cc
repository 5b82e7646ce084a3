// _check_key_exist: one probe frame under one time limit.
#include <array>
#include <byteswap.h>

#include "check.h"
#include "device_io.h"
#include "key_probe.h"
#include "log.h"
#include "poll_wait.h"

namespace zolt {
namespace {

constexpr char kFunc[] = "_check_key_exist";
constexpr std::uint32_t kProbePollNs = 100'000;

// The probe compares the unsigned elapsed time with its signed 64-bit limit.
bool within(std::uint32_t elapsed, std::int64_t limit_us) { return static_cast<std::int64_t>(elapsed) < limit_us; }

int probe_write(int fd, ConstBytes frame, const timeval& start, std::int64_t limit_us, int type, int index) {
  for (;;) {
    const WriteResult w = write_frame(fd, frame);
    switch (w.outcome) {
      case WriteOutcome::Whole: return 0;
      case WriteOutcome::Short:
        return check_failed(kFunc, 650, static_cast<std::uint32_t>(w.count), 28, ZOLT_ERR_SHORT_WRITE);
      case WriteOutcome::Busy:
        if (within(elapsed_since(start), limit_us)) continue;
        if (w.count < 0) return check_failed(kFunc, 649, 0xFFFFFFFFu, 0, ZOLT_ERR_TIMEOUT);
        return check_failed(kFunc, 650, 0, 28, ZOLT_ERR_SHORT_WRITE);
      case WriteOutcome::MissingKey:
      case WriteOutcome::Failed:
        _log_error(kFunc, 1, "check key exist[%d:%d], write to zolt pcie hsm failed, errno is %d", type, index,
                   w.error);
        return w.error;
    }
  }
}

int probe_read(int fd, const timeval& start, std::int64_t limit_us, int type, int index) {
  std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN> answer{};
  for (;;) {
    poll_wait(kProbePollNs);
    const ReadResult r = read_answer(fd, answer);
    if (r.outcome == ReadOutcome::Answer) {
      _log_trace(kFunc, 3, "check key exist, read content", answer.data(), static_cast<int>(r.count));
      const std::uint32_t status = status_word(answer);  // bytes a short answer left out are zero
      if (status == 0) return 0;
      _log_error(kFunc, 1, "check key exist[%d:%d], head32[2] is [%08x]", type, index, status);
      return static_cast<int>(bswap_32(status));
    }
    if (r.outcome == ReadOutcome::Failed) {
      reset_channel(fd);
      _log_error(kFunc, 1, "check key exist[%d:%d], read from zolt pcie hsm failed, errno is %d", type, index,
                 r.error);
      return r.error;
    }
    const std::uint32_t cost = elapsed_since(start);
    if (!within(cost, limit_us)) {
      reset_channel(fd);
      _log_error(kFunc, 1, "check key exist[%d:%d], read from zolt pcie hsm timeout, it cost %d us", type, index,
                 static_cast<int>(cost));
      return ZOLT_ERR_TIMEOUT;
    }
  }
}

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int _check_key_exist(int fd, int64_t timeout_us, int key_type, int key_index) noexcept {
  using namespace zolt;
  std::array<std::uint8_t, 28> frame{};
  build_probe_frame(frame, key_type, key_index);
  _log_trace(kFunc, 3, "check key exist, write content", frame.data(), 28);
  const timeval start = wall_now();
  if (int rc = probe_write(fd, frame, start, timeout_us, key_type, key_index)) return rc;
  return probe_read(fd, start, timeout_us, key_type, key_index);
}

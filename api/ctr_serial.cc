// zolt_pcie_cmd_run_ctr_org: SM4 counter mode, all frames written, then all read.
#include <algorithm>
#include <array>

#include "check.h"
#include "ctr_frames.h"
#include "ctr_handles.h"
#include "device_io.h"
#include "log.h"
#include "poll_wait.h"

namespace zolt {
namespace {

constexpr CtrCheckSites kSites{"zolt_pcie_cmd_run_ctr_org", ZOLT_CTR_ORG_MAX_LEN,
                               1613, 1614, 1615, 1616, 1617, 1618, 1619, 1620, 1621, 1623};
constexpr const char* kFunc = kSites.func;
constexpr std::size_t kMaxFrames = ZOLT_CTR_ORG_MAX_LEN / kCtrChunk;  // 6
constexpr std::uint32_t kPollNs = 8000;  // the command table's poll interval for SM4 ECB encryption

class SerialJob {
 public:
  explicit SerialJob(const CtrArgs& a) : a_(a), limit_us_(time_limit_us(static_cast<std::uint32_t>(a.timeout_ms))) {}

  // Counter blocks and frames, before any handle is opened.
  void build() {
    const std::size_t padded = (static_cast<std::size_t>(a_.in_len) + kCtrBlock - 1) / kCtrBlock * kCtrBlock;
    const Bytes area = Bytes(counters_).first(padded);
    fill_counter_blocks(std::span<const std::uint8_t, kCtrBlock>(a_.iv, kCtrBlock), area);
    // Full chunks of 1984 counter bytes; a tail frame carries only what the rest of the data needs.
    for (std::size_t at = 0; at < padded; at += kCtrChunk) {
      const ConstBytes counters = area.subspan(at, std::min(kCtrChunk, padded - at));
      lengths_[frames_] = build_ctr_frame(buffers_[frames_], a_.key_index, a_.key, counters);
      trace_ctr_write(kFunc, frame(frames_));
      ++frames_;
    }
  }

  int run() {
    if (int rc = fds_.open(frames_)) return rc;
    start_ = wall_now();
    for (std::size_t i = 0; i < frames_; ++i) {
      if (int rc = write_one(i)) return rc;
    }
    for (std::size_t i = 0; i < frames_; ++i) {
      if (int rc = read_one(i)) return rc;
    }
    combine();
    return 0;
  }

 private:
  ConstBytes frame(std::size_t i) const { return ConstBytes(buffers_[i]).first(lengths_[i]); }
  std::size_t used_by(std::size_t i) const {
    return std::min(kCtrChunk, static_cast<std::size_t>(a_.in_len) - i * kCtrChunk);
  }
  int write_one(std::size_t i);
  int read_one(std::size_t i);
  void combine() {
    for (std::size_t i = 0; i < frames_; ++i) {
      const std::size_t at = i * kCtrChunk;
      xorbuff(static_cast<int>(used_by(i)), a_.in + at, buffers_[i].data() + kCtrAnswerKeystream, a_.out + at);
    }
  }

  const CtrArgs& a_;
  std::uint32_t limit_us_;
  timeval start_{};
  std::array<std::uint8_t, ZOLT_CTR_ORG_MAX_LEN> counters_;
  std::array<std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN>, kMaxFrames> buffers_;
  std::array<std::size_t, kMaxFrames> lengths_{};
  std::size_t frames_ = 0;
  JobFds fds_;
};

int SerialJob::write_one(std::size_t i) {
  const ConstBytes f = frame(i);
  const auto len = static_cast<std::uint32_t>(f.size());
  for (;;) {
    const WriteResult w = write_frame(fds_[i], f);
    switch (w.outcome) {
      case WriteOutcome::Whole: return 0;
      case WriteOutcome::Short:
        return check_failed(kFunc, 1756, static_cast<std::uint32_t>(w.count), len, ZOLT_ERR_SHORT_WRITE);
      case WriteOutcome::Failed:
        _log_error(kFunc, 1, "write command %08X to zolt pcie hsm failed, errno is %d", command_word(f), w.error);
        return w.error;
      case WriteOutcome::MissingKey:
        if (auto rc = ctr_missing_key(kFunc, fds_[i], f, limit_us_)) return *rc;
        break;
      case WriteOutcome::Busy: break;
    }
    if (elapsed_since(start_) < limit_us_) continue;
    if (w.count < 0) return check_failed(kFunc, 1755, 0xFFFFFFFFu, 0, ZOLT_ERR_TIMEOUT);
    return check_failed(kFunc, 1756, 0, len, ZOLT_ERR_SHORT_WRITE);
  }
}

int SerialJob::read_one(std::size_t i) {
  const int fd = fds_[i];
  auto& answer = buffers_[i];
  std::fill(answer.begin(), answer.end(), std::uint8_t{0});
  for (;;) {
    poll_wait(kPollNs);
    const ReadResult r = read_answer(fd, answer);
    if (r.outcome == ReadOutcome::Failed) {
      reset_channel(fd);
      _log_error(kFunc, 1, "read ctr command from zolt pcie hsm failed, errno is %d", r.error);
      return r.error;
    }
    if (r.outcome == ReadOutcome::Answer)
      return accept_ctr_answer(kFunc, answer, static_cast<std::size_t>(r.count), used_by(i));
    const std::uint32_t cost = elapsed_since(start_);
    if (cost < limit_us_) continue;
    *a_.out_len = 0;
    reset_channel(fd);
    _log_error(kFunc, 1, "read ctr command from zolt pcie hsm timeout, it cost %d us", static_cast<int>(cost));
    return ZOLT_ERR_TIMEOUT;
  }
}

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run_ctr_org(int fd, int timeout_ms, int key_index, const unsigned char* key,
                                                     const unsigned char* iv, const unsigned char* in, int in_len,
                                                     unsigned char* out, int* out_len) noexcept {
  using namespace zolt;
  const CtrArgs a{fd, timeout_ms, key_index, key, iv, in, in_len, out, out_len};
  if (int rc = check_ctr_arguments(kSites, a)) return rc;
  SerialJob job(a);
  job.build();
  if (int rc = job.run()) return rc;
  *out_len = in_len;
  return 0;
}

// zolt_pcie_cmd_run_ctr_org: SM4 counter mode, all frames written, then all read.
#include <string.h>

#include <algorithm>
#include <array>

#include "ctr_frames.h"
#include "ctr_handles.h"
#include "device_step.h"
#include "log.h"

namespace zolt {
namespace {

constexpr CtrCheckSites kSites{.func = "zolt_pcie_cmd_run_ctr_org",
                               .max_len = ZOLT_CTR_ORG_MAX_LEN,
                               .handle = 1613,
                               .key = 1614,
                               .iv = 1615,
                               .input = 1616,
                               .too_long = 1617,
                               .too_short = 1618,
                               .output = 1619,
                               .out_len = 1620,
                               .capacity = 1621,
                               .init = 1623};
constexpr const char* kFunc = kSites.func;
// Sizes the arrays of SerialJob and matches the six handles JobFds can hold. The division rounds
// down, so the maximum has to stay a multiple of the chunk; a remainder would need one more
// buffer.
constexpr std::size_t kMaxFrames = ZOLT_CTR_ORG_MAX_LEN / ZOLT_CTR_CHUNK;  // 6
constexpr std::uint32_t kPollNs = 8000;  // the command table's poll interval for SM4 ECB encryption

// Runs one job in two calls, build and then run. Frame i keeps its own buffer and handle
// throughout: the buffer first holds the request and is then overwritten by the answer, so
// frame(i) is the request only until read_one(i) starts. The job refers to its CtrArgs, which must
// outlive it.
class SerialJob {
 public:
  explicit SerialJob(const CtrArgs& a) : a_(a), limit_us_(time_limit_us(static_cast<std::uint32_t>(a.timeout_ms))) {}
  SerialJob(const SerialJob&) = delete;
  SerialJob& operator=(const SerialJob&) = delete;
  // A frame not yet answered still holds the caller's key (key-in-body form),
  // an answer the keystream: neither stays on the stack, whatever the exit.
  ~SerialJob() {
    for (std::size_t i = 0; i < frames_; ++i) ::explicit_bzero(buffers_[i].data(), buffers_[i].size());
  }

  // All frames with their counter blocks, before any handle is opened.
  void build() {
    // Rounds up to whole counter blocks: 2001 bytes become 2016, giving one frame with 1984
    // counter bytes and a tail with 32. One counter runs on across the frames, so the tail starts
    // at the IV plus 124.
    const std::size_t padded = (static_cast<std::size_t>(a_.in_len) + kCtrBlock - 1) / kCtrBlock * kCtrBlock;
    CtrCounter counter(std::span<const std::uint8_t, kCtrBlock>(a_.iv, kCtrBlock));
    // Full chunks of 1984 counter bytes; a tail frame carries only what the rest of the data needs.
    for (std::size_t at = 0; at < padded; at += ZOLT_CTR_CHUNK) {
      lengths_[frames_] = build_ctr_frame(buffers_[frames_], a_.key_index, a_.key, counter,
                                          std::min<std::size_t>(ZOLT_CTR_CHUNK, padded - at));
      trace_ctr_write(kFunc, frame(frames_));
      ++frames_;
    }
  }

  int run() {
    // One handle per frame, so all requests can be outstanding at once. If an open fails, JobFds
    // has already closed the earlier ones.
    if (int rc = fds_.open(frames_)) return rc;
    // Every write and read of the job tries again only while its elapsed time is below the limit.
    deadline_ = {.start = wall_now(), .limit_us = limit_us_, .rule = TimeRule::Below};
    for (std::size_t i = 0; i < frames_; ++i) {
      if (int rc = write_one(i)) return rc;
    }
    for (std::size_t i = 0; i < frames_; ++i) {
      if (int rc = read_one(i)) return rc;
    }
    // Output is written only after every answer has been accepted, so a failed run leaves a_.out
    // as it was.
    combine();
    return 0;
  }

 private:
  ConstBytes frame(std::size_t i) const { return ConstBytes(buffers_[i]).first(lengths_[i]); }
  // Data bytes in chunk i, without padding: of 2001 bytes, chunk 1 has 2001 - 1984 = 17. Needs i
  // below frames_, or the unsigned subtraction wraps.
  std::size_t used_by(std::size_t i) const {
    return std::min<std::size_t>(ZOLT_CTR_CHUNK, static_cast<std::size_t>(a_.in_len) - i * ZOLT_CTR_CHUNK);
  }
  int write_one(std::size_t i);
  int read_one(std::size_t i);
  void combine() {
    for (std::size_t i = 0; i < frames_; ++i) {
      const std::size_t at = i * ZOLT_CTR_CHUNK;
      xorbuff(static_cast<int>(used_by(i)), a_.in + at, buffers_[i].data() + ZOLT_CTR_ANSWER_KEYSTREAM, a_.out + at);
    }
  }

  const CtrArgs& a_;
  std::uint32_t limit_us_;
  Deadline deadline_{};
  std::array<std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN>, kMaxFrames> buffers_;
  std::array<std::size_t, kMaxFrames> lengths_{};
  std::size_t frames_ = 0;
  JobFds fds_;
};

int SerialJob::write_one(std::size_t i) {
  const ConstBytes f = frame(i);
  const WriteStep step{.func = kFunc,
                       .fd = fds_[i],
                       .checks = {.short_write = 1756, .busy = 1755},
                       .deadline = deadline_,
                       .retry = Retry::UntilDeadline};
  const WriteEnd end = write_step(
      step, f,
      [&](int error) {
        _log_error(kFunc, 1, "write command %08X to zolt pcie hsm failed, errno is %d", command_word(f), error);
        return error;
      },
      [&](int) -> std::optional<int> {
        // The probe uses the handle the write was refused on. When it finds the key, write_step
        // sends the same frame again if deadline_ still has time.
        if (const auto probe = ctr_missing_key(kFunc, fds_[i], f, limit_us_)) return probe->rc;
        return std::nullopt;
      });
  return end.written ? 0 : end.rc;
}

int SerialJob::read_one(std::size_t i) {
  const int fd = fds_[i];
  auto& answer = buffers_[i];
  // Clears the request first, since accept_ctr_answer reads the status word before it checks the
  // length: after a very short answer it must not find request bytes there.
  std::fill(answer.begin(), answer.end(), std::uint8_t{0});
  // deadline_ counts from the start of the job, not of this read. Even once it has passed, one
  // read is made, so an answer already waiting is still taken.
  const ReadStep r = poll_and_read(fd, answer, kPollNs, deadline_);
  switch (r.end) {
    case ReadEnd::Answer: return accept_ctr_answer(kFunc, answer, static_cast<std::size_t>(r.count), used_by(i));
    case ReadEnd::Failed:
      _log_error(kFunc, 1, "read ctr command from zolt pcie hsm failed, errno is %d", r.error);
      return r.error;
    case ReadEnd::NotReady:
    case ReadEnd::TimedOut: break;
  }
  *a_.out_len = 0;
  _log_error(kFunc, 1, "read ctr command from zolt pcie hsm timeout, it cost %d us", static_cast<int>(r.elapsed));
  return ZOLT_ERR_TIMEOUT;
}

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run_ctr_org(int fd, int timeout_ms, int key_index, const unsigned char* key,
                                                     const unsigned char* iv, const unsigned char* in, int in_len,
                                                     unsigned char* out, int* out_len) noexcept {
  using namespace zolt;
  const CtrArgs a{fd, timeout_ms, key_index, key, iv, in, in_len, out, out_len};
  if (int rc = check_ctr_arguments(kSites, a)) return rc;
  // build reads 16 bytes at iv and fills buffers sized for the maximum length, so the argument
  // checks have to come first.
  SerialJob job(a);
  job.build();
  if (int rc = job.run()) return rc;
  *out_len = in_len;
  return 0;
}

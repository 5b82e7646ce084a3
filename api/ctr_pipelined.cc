// zolt_pcie_cmd_run_ctr: SM4 counter mode with up to six frames in flight.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "ctr_frames.h"
#include "ctr_handles.h"
#include "device_step.h"
#include "log.h"

namespace zolt {
namespace {

constexpr CtrCheckSites kSites{.func = "zolt_pcie_cmd_run_ctr", .max_len = ZOLT_CTR_MAX_LEN, .handle = 1315,
                               .key = 1316, .iv = 1317, .input = 1318, .too_long = 1319, .too_short = 1320,
                               .output = 1321, .out_len = 1322, .capacity = 1323, .init = 1325};
constexpr const char* kFunc = kSites.func;
constexpr std::size_t kLanes = 6;

struct Lane {
  int fd = -1;
  bool awaiting = false;
  std::size_t chunk = 0;
  std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN> answer;  // the request is sent from its counter frame
};

class PipelinedJob {
 public:
  PipelinedJob(const CtrArgs& a, const CounterFrames& frames, std::size_t chunks)
      : a_(a), frames_(frames), chunks_(chunks), limit_us_(time_limit_us(static_cast<std::uint32_t>(a.timeout_ms))) {}

  int run(const JobFds& extra) {
    lanes_[0].fd = a_.fd;
    for (std::size_t i = 1; i < kLanes; ++i) lanes_[i].fd = extra[i - 1];
    // The job ends on time only once its elapsed time exceeds the limit.
    deadline_ = {.start = wall_now(), .limit_us = limit_us_, .rule = TimeRule::NotExceeded};
    int rc = fill();
    if (rc == 0) rc = drain();
    // A frame left in flight on the caller's own handle would be answered into
    // the caller's next exchange there: the job drops it. (The other lanes'
    // handles are closed, which drops theirs.)
    if (rc != 0 && lanes_[0].awaiting) reset_channel(lanes_[0].fd);
    return rc;
  }

 private:
  bool out_of_time() const { return !deadline_.time_left(); }
  WriteStep write_step_on(const Lane& lane, int short_write_check, Retry retry) const {
    // Time-outs end the job with 265 and no line (.busy = 0).
    return {.func = kFunc,
            .fd = lane.fd,
            .checks = {.short_write = short_write_check, .busy = 0},
            .deadline = deadline_,
            .retry = retry};
  }
  static int write_failed(int error) {
    _log_error(kFunc, 1, "write ctr command to zolt pcie hsm failed, errno is %d", error);
    return error;
  }

  void in_flight(Lane& lane, std::size_t chunk, ConstBytes frame) {
    lane.awaiting = true;
    lane.chunk = chunk;
    next_ = chunk + 1;
    trace_ctr_write(kFunc, frame);
  }

  int fill();
  int drain();
  std::optional<int> poll_lane(Lane& lane);
  int take_answer(Lane& lane, std::size_t count);
  int refill(Lane& lane);

  const CtrArgs& a_;
  const CounterFrames& frames_;
  std::size_t chunks_;
  std::uint32_t limit_us_;
  Deadline deadline_{};
  std::size_t next_ = 0;  // the lowest-numbered pending chunk: chunks are sent in order
  std::size_t done_ = 0;
  std::array<Lane, kLanes> lanes_;
};

// Writes chunk k on lane k until a lane is refused while others are in flight.
int PipelinedJob::fill() {
  const std::size_t first_round = std::min(chunks_, kLanes);
  for (std::size_t k = 0; k < first_round; ++k) {
    Lane& lane = lanes_[k];
    const ConstBytes frame = frames_[k];
    // Lane 0 is written to until the limit; a later lane refused leaves its chunk
    // pending, for the lanes already in flight to take on as they drain.
    const WriteEnd end = write_step(write_step_on(lane, 1436, k == 0 ? Retry::UntilDeadline : Retry::Once), frame,
                                    write_failed, [&](int) { return ctr_missing_key(kFunc, lane.fd, frame, limit_us_); });
    if (end.pending) return 0;
    if (!end.written) return end.rc;
    if (out_of_time()) return ZOLT_ERR_TIMEOUT;
    in_flight(lane, k, frame);
  }
  return 0;
}

int PipelinedJob::drain() {
  while (done_ < chunks_) {
    for (Lane& lane : lanes_) {
      if (!lane.awaiting) continue;
      if (auto rc = poll_lane(lane)) return *rc;
    }
  }
  return 0;
}

// nullopt: the lane's answer is not there yet, or it was taken and the lane refilled.
std::optional<int> PipelinedJob::poll_lane(Lane& lane) {
  std::fill(lane.answer.begin(), lane.answer.end(), std::uint8_t{0});
  // The lanes are polled back to back: one read each, no sleep.
  const ReadStep r = read_step(lane.fd, lane.answer, deadline_);
  switch (r.end) {
    case ReadEnd::NotReady: return std::nullopt;
    case ReadEnd::TimedOut: return ZOLT_ERR_TIMEOUT;
    case ReadEnd::Failed:  // the read step has reset the lane's channel
      lane.awaiting = false;
      _log_error(kFunc, 1, "read ctr command from zolt pcie hsm failed, errno is %d", r.error);
      return r.error;
    case ReadEnd::Answer:
      if (int rc = take_answer(lane, static_cast<std::size_t>(r.count))) return rc;
      if (next_ < chunks_) {
        if (int rc = refill(lane)) return rc;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

int PipelinedJob::take_answer(Lane& lane, std::size_t count) {
  lane.awaiting = false;  // its answer is in, whether or not the job can use it
  const std::size_t offset = lane.chunk * ZOLT_CTR_CHUNK;
  const std::size_t used = std::min<std::size_t>(ZOLT_CTR_CHUNK, static_cast<std::size_t>(a_.in_len) - offset);
  if (int rc = accept_ctr_answer(kFunc, lane.answer, count, used)) return rc;
  xorbuff(static_cast<int>(used), a_.in + offset, lane.answer.data() + ZOLT_CTR_ANSWER_KEYSTREAM, a_.out + offset);
  ++done_;
  return 0;
}

// Gives the lane the lowest-numbered pending chunk; a missing key is a failure here.
int PipelinedJob::refill(Lane& lane) {
  const std::size_t chunk = next_;
  const ConstBytes frame = frames_[chunk];
  const WriteEnd end = write_step(write_step_on(lane, 1551, Retry::UntilDeadline), frame, write_failed);
  if (!end.written) return end.rc;
  in_flight(lane, chunk, frame);
  return 0;
}

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run_ctr(int fd, int timeout_ms, int key_index, const unsigned char* key,
                                                 const unsigned char* iv, const unsigned char* in, int in_len,
                                                 unsigned char* out, int* out_len) noexcept {
  using namespace zolt;
  const CtrArgs a{fd, timeout_ms, key_index, key, iv, in, in_len, out, out_len};
  if (int rc = check_ctr_arguments(kSites, a)) return rc;
  const std::size_t chunks = (static_cast<std::size_t>(in_len) + ZOLT_CTR_CHUNK - 1) / ZOLT_CTR_CHUNK;
  JobFds extra;
  if (int rc = extra.open(kLanes - 1)) return rc;
  const CounterFrames frames(chunks, ctr_header_length(key_index) + ZOLT_CTR_CHUNK, key_index == 0);
  if (!frames) {
    const int err = errno;
    _log_error(kFunc, 1, "malloc iv size %d failed, errno is %d", in_len, err);
    return err;
  }
  // Every chunk, the last one included, carries a full 1984 counter bytes.
  CtrCounter counter(std::span<const std::uint8_t, kCtrBlock>(iv, kCtrBlock));
  for (std::size_t c = 0; c < chunks; ++c) build_ctr_frame(frames[c], key_index, key, counter, ZOLT_CTR_CHUNK);
  PipelinedJob job(a, frames, chunks);
  if (int rc = job.run(extra)) return rc;
  *out_len = in_len;
  return 0;
}

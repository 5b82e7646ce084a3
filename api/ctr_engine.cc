// The pipelined job's engine: six lanes, each with one frame in flight.
#include "ctr_engine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "ctr_handles.h"
#include "device_step.h"
#include "log.h"

namespace zolt {
namespace {

constexpr std::size_t kLanes = 6;

struct Lane {
  int fd = -1;
  bool awaiting = false;
  std::size_t chunk = 0;
  std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN> answer;  // the request is sent from its counter frame
};

class PipelinedJob {
 public:
  PipelinedJob(const CtrJobSites& sites, const CtrArgs& a, const CounterFrames& frames, std::size_t chunks)
      : sites_(sites),
        a_(a),
        frames_(frames),
        chunks_(chunks),
        limit_us_(time_limit_us(static_cast<std::uint32_t>(a.timeout_ms))) {}

  // `fds`: one handle a lane; `callers_first`: lane 0 is the caller's handle.
  CtrJobEnd run(const std::array<int, kLanes>& fds, bool callers_first) {
    for (std::size_t i = 0; i < kLanes; ++i) lanes_[i].fd = fds[i];
    // The job ends on time only once its elapsed time exceeds the limit.
    deadline_ = {.start = wall_now(), .limit_us = limit_us_, .rule = TimeRule::NotExceeded};
    int rc = fill();
    if (rc == 0) rc = drain();
    // A frame left in flight on the caller's own handle would be answered into
    // the caller's next exchange there: the job drops it. (The job's own
    // handles are closed, which drops theirs.)
    if (rc != 0 && callers_first && lanes_[0].awaiting) reset_channel(lanes_[0].fd);
    if (rc == 0) return {};
    return {rc, answered_ ? CtrFailure::Answer : CtrFailure::Transport};
  }

 private:
  bool out_of_time() const { return !deadline_.time_left(); }
  WriteStep write_step_on(const Lane& lane, int short_write_check, Retry retry) const {
    // Time-outs end the job with 265 and no line (.busy = 0).
    return {.func = sites_.func,
            .fd = lane.fd,
            .checks = {.short_write = short_write_check, .busy = 0},
            .deadline = deadline_,
            .retry = retry};
  }
  int write_failed(int error) const {
    _log_error(sites_.func, 1, "write ctr command to zolt pcie hsm failed, errno is %d", error);
    return error;
  }
  // The key probe's result: the card's answer about its key, or the probe's
  // own failure on the transport, which ends the job as any other does.
  std::optional<int> missing_key(const Lane& lane, ConstBytes frame) {
    const std::optional<ProbeEnd> probe = ctr_missing_key(sites_.func, lane.fd, frame, limit_us_);
    if (!probe) return std::nullopt;
    answered_ = probe->answered;
    return probe->rc;
  }

  void in_flight(Lane& lane, std::size_t chunk, ConstBytes frame) {
    lane.awaiting = true;
    lane.chunk = chunk;
    next_ = chunk + 1;
    trace_ctr_write(sites_.func, frame);
  }

  int fill();
  int drain();
  std::optional<int> poll_lane(Lane& lane);
  int take_answer(Lane& lane, std::size_t count);
  int refill(Lane& lane);

  const CtrJobSites& sites_;
  const CtrArgs& a_;
  const CounterFrames& frames_;
  std::size_t chunks_;
  std::uint32_t limit_us_;
  Deadline deadline_{};
  std::size_t next_ = 0;  // the lowest-numbered pending chunk: chunks are sent in order
  std::size_t done_ = 0;
  bool answered_ = false;  // the job ends on the card's answer, not on the transport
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
    const WriteEnd end = write_step(
        write_step_on(lane, sites_.short_write_filling, k == 0 ? Retry::UntilDeadline : Retry::Once), frame,
        [&](int e) { return write_failed(e); }, [&](int) { return missing_key(lane, frame); });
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
      _log_error(sites_.func, 1, "read ctr command from zolt pcie hsm failed, errno is %d", r.error);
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
  if (int rc = accept_ctr_answer(sites_.func, lane.answer, count, used)) {
    // A status word is the card's answer; an answer too short to use is a fault of the transport.
    answered_ = rc == ZOLT_ERR_CTR_STATUS;
    return rc;
  }
  xorbuff(static_cast<int>(used), a_.in + offset, lane.answer.data() + ZOLT_CTR_ANSWER_KEYSTREAM, a_.out + offset);
  ++done_;
  return 0;
}

// Gives the lane the lowest-numbered pending chunk; a missing key is a failure here.
int PipelinedJob::refill(Lane& lane) {
  const std::size_t chunk = next_;
  const ConstBytes frame = frames_[chunk];
  const WriteEnd end = write_step(write_step_on(lane, sites_.short_write_draining, Retry::UntilDeadline), frame,
                                  [&](int e) { return write_failed(e); });
  if (!end.written) return end.rc;
  in_flight(lane, chunk, frame);
  return 0;
}

}  // namespace

CtrJobEnd run_pipelined_ctr(const CtrJobSites& sites, const CtrArgs& a, const CtrLanes& lanes) {
  const std::size_t chunks = (static_cast<std::size_t>(a.in_len) + ZOLT_CTR_CHUNK - 1) / ZOLT_CTR_CHUNK;
  const bool callers_first = lanes.first_fd >= 0;
  JobFds own;
  if (int rc = own.open(callers_first ? kLanes - 1 : kLanes, [&](int* fd) { return lanes.open(lanes.ctx, fd); }))
    return {rc, CtrFailure::Transport};
  const CounterFrames frames(chunks, ctr_header_length(a.key_index) + ZOLT_CTR_CHUNK, a.key_index == 0);
  if (!frames) {
    const int err = errno;
    _log_error(sites.func, 1, "malloc iv size %d failed, errno is %d", a.in_len, err);
    return {err, CtrFailure::Host};
  }
  // Every chunk, the last one included, carries a full 1984 counter bytes.
  CtrCounter counter(std::span<const std::uint8_t, kCtrBlock>(a.iv, kCtrBlock));
  for (std::size_t c = 0; c < chunks; ++c) build_ctr_frame(frames[c], a.key_index, a.key, counter, ZOLT_CTR_CHUNK);
  std::array<int, kLanes> fds{};
  for (std::size_t i = 0; i < kLanes; ++i) {
    fds[i] = callers_first ? (i == 0 ? lanes.first_fd : own[i - 1]) : own[i];
  }
  PipelinedJob job(sites, a, frames, chunks);
  const CtrJobEnd end = job.run(fds, callers_first);
  if (end.rc == 0) *a.out_len = a.in_len;
  return end;
}

}  // namespace zolt

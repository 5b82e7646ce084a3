// zolt_pcie_cmd_run_ctr: SM4 counter mode with up to six frames in flight.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "check.h"
#include "ctr_frames.h"
#include "ctr_handles.h"
#include "device_io.h"
#include "log.h"

namespace zolt {
namespace {

constexpr CtrCheckSites kSites{"zolt_pcie_cmd_run_ctr", ZOLT_CTR_MAX_LEN,
                               1315, 1316, 1317, 1318, 1319, 1320, 1321, 1322, 1323, 1325};
constexpr const char* kFunc = kSites.func;
constexpr std::size_t kLanes = 6;

struct Lane {
  int fd = -1;
  bool awaiting = false;
  std::size_t chunk = 0;
  std::array<std::uint8_t, ZOLT_FRAME_MAX_LEN> buffer;
};

class PipelinedJob {
 public:
  PipelinedJob(const CtrArgs& a, ConstBytes counters, std::size_t chunks)
      : a_(a), counters_(counters), chunks_(chunks), limit_us_(time_limit_us(static_cast<std::uint32_t>(a.timeout_ms))) {}

  int run(const JobFds& extra) {
    lanes_[0].fd = a_.fd;
    for (std::size_t i = 1; i < kLanes; ++i) lanes_[i].fd = extra[i - 1];
    start_ = wall_now();
    if (int rc = fill()) return rc;
    return drain();
  }

 private:
  bool out_of_time() const { return elapsed_since(start_) > limit_us_; }

  ConstBytes frame_for(Lane& lane, std::size_t chunk) {
    const std::size_t len = build_ctr_frame(lane.buffer, a_.key_index, a_.key, counters_.subspan(chunk * kCtrChunk, kCtrChunk));
    return ConstBytes(lane.buffer).first(len);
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
  ConstBytes counters_;
  std::size_t chunks_;
  std::uint32_t limit_us_;
  timeval start_{};
  std::size_t next_ = 0;  // the lowest-numbered pending chunk: chunks are sent in order
  std::size_t done_ = 0;
  std::array<Lane, kLanes> lanes_;
};

// Writes chunk k on lane k until a lane is refused while others are in flight.
int PipelinedJob::fill() {
  const std::size_t first_round = std::min(chunks_, kLanes);
  for (std::size_t k = 0; k < first_round;) {
    Lane& lane = lanes_[k];
    const ConstBytes frame = frame_for(lane, k);
    const WriteResult w = write_frame(lane.fd, frame);
    switch (w.outcome) {
      case WriteOutcome::Whole:
        if (out_of_time()) return ZOLT_ERR_TIMEOUT;
        in_flight(lane, k, frame);
        ++k;
        continue;
      case WriteOutcome::Short:
        return check_failed(kFunc, 1436, static_cast<std::uint32_t>(w.count), static_cast<std::uint32_t>(frame.size()),
                            ZOLT_ERR_SHORT_WRITE);
      case WriteOutcome::Failed:
        _log_error(kFunc, 1, "write ctr command to zolt pcie hsm failed, errno is %d", w.error);
        return w.error;
      case WriteOutcome::MissingKey:
        if (auto rc = ctr_missing_key(kFunc, lane.fd, frame, limit_us_)) return *rc;
        break;
      case WriteOutcome::Busy: break;
    }
    // Chunk k stays pending: the lanes already in flight take it on as they drain.
    if (k > 0) return 0;
    if (out_of_time()) return ZOLT_ERR_TIMEOUT;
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
  std::fill(lane.buffer.begin(), lane.buffer.end(), std::uint8_t{0});
  const ReadResult r = read_answer(lane.fd, lane.buffer);
  switch (r.outcome) {
    case ReadOutcome::NotReady:
      if (out_of_time()) return ZOLT_ERR_TIMEOUT;
      return std::nullopt;
    case ReadOutcome::Failed:
      reset_channel(lane.fd);
      _log_error(kFunc, 1, "read ctr command from zolt pcie hsm failed, errno is %d", r.error);
      return r.error;
    case ReadOutcome::Answer:
      if (int rc = take_answer(lane, static_cast<std::size_t>(r.count))) return rc;
      if (next_ < chunks_) {
        if (int rc = refill(lane)) return rc;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

int PipelinedJob::take_answer(Lane& lane, std::size_t count) {
  const std::size_t offset = lane.chunk * kCtrChunk;
  const std::size_t used = std::min(kCtrChunk, static_cast<std::size_t>(a_.in_len) - offset);
  if (int rc = accept_ctr_answer(kFunc, lane.buffer, count, used)) return rc;
  xorbuff(static_cast<int>(used), a_.in + offset, lane.buffer.data() + kCtrAnswerKeystream, a_.out + offset);
  lane.awaiting = false;
  ++done_;
  return 0;
}

// Gives the lane the lowest-numbered pending chunk.
int PipelinedJob::refill(Lane& lane) {
  const std::size_t chunk = next_;
  const ConstBytes frame = frame_for(lane, chunk);
  for (;;) {
    const WriteResult w = write_frame(lane.fd, frame);
    switch (w.outcome) {
      case WriteOutcome::Whole:
        in_flight(lane, chunk, frame);
        return 0;
      case WriteOutcome::Busy:
        if (out_of_time()) return ZOLT_ERR_TIMEOUT;
        continue;
      case WriteOutcome::Short:
        return check_failed(kFunc, 1551, static_cast<std::uint32_t>(w.count), static_cast<std::uint32_t>(frame.size()),
                            ZOLT_ERR_SHORT_WRITE);
      case WriteOutcome::MissingKey:
      case WriteOutcome::Failed:
        _log_error(kFunc, 1, "write ctr command to zolt pcie hsm failed, errno is %d", w.error);
        return w.error;
    }
  }
}

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run_ctr(int fd, int timeout_ms, int key_index, const unsigned char* key,
                                                 const unsigned char* iv, const unsigned char* in, int in_len,
                                                 unsigned char* out, int* out_len) noexcept {
  using namespace zolt;
  const CtrArgs a{fd, timeout_ms, key_index, key, iv, in, in_len, out, out_len};
  if (int rc = check_ctr_arguments(kSites, a)) return rc;
  const std::size_t chunks = (static_cast<std::size_t>(in_len) + kCtrChunk - 1) / kCtrChunk;
  JobFds extra;
  if (int rc = extra.open(kLanes - 1)) return rc;
  const std::size_t counter_bytes = chunks * kCtrChunk;
  CounterBuffer counters(static_cast<std::uint8_t*>(std::malloc(counter_bytes)));
  if (!counters) {
    const int err = errno;
    _log_error(kFunc, 1, "malloc iv size %d failed, errno is %d", in_len, err);
    return err;
  }
  const Bytes area(counters.get(), counter_bytes);
  fill_counter_blocks(std::span<const std::uint8_t, kCtrBlock>(iv, kCtrBlock), area);
  PipelinedJob job(a, area, chunks);
  if (int rc = job.run(extra)) return rc;
  *out_len = in_len;
  return 0;
}

// The emulated card: one channel per open handle, a card-wide queue of
// commands in service, worker threads that carry the commands out, the
// card-wide set of loaded keys, scripted faults and a record of what crossed
// the device. Thread-safe; the FUSE layer and the control interface call it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card_types.h"
#include "faults.h"
#include "key_file.h"

namespace zolt::cardsim {

class Card {
 public:
  Card(std::vector<std::string> nodes, Settings settings, KeyFile* keys);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  const std::vector<std::string>& nodes() const { return nodes_; }
  int node_index(std::string_view name) const;  // -1 when unknown

  // Device side. Results: 0 or an errno value; write: the count or -errno.
  int open(int node, int pid, int tid, std::uint64_t* handle);
  void release(std::uint64_t handle);
  long write(std::uint64_t handle, ByteView frame);
  int read(std::uint64_t handle, std::size_t size, Bytes* answer);
  int ioctl(std::uint64_t handle, unsigned cmd, std::uint64_t arg);

  // Control side.
  bool add_fault(const Scope& scope, const Fault& fault, std::string* error);
  void clear_faults();
  std::vector<HandleInfo> handles(const Scope& scope);
  std::vector<FrameRecord> frames(const Scope& scope, std::uint64_t since);
  std::vector<IoctlRecord> ioctls(const Scope& scope, std::uint64_t since);
  Counters counters(const Scope& scope);
  int in_service();
  void clear_records();  // frames, control requests and counters
  std::vector<KeyRef> loaded_keys();
  void unload_keys();
  void unload_key(KeyRef ref);
  Settings settings();
  void set_queue_depth(int depth);
  void set_service(std::optional<std::uint16_t> code, std::uint32_t us);
  void reset();  // faults, records, loaded keys and settings as at start

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { kIdle, kInService, kWithheld, kReady };
  enum class JobKind { kPlain, kProbe, kSm4StoredKey };
  struct Channel {
    HandleInfo info;
    Counters counters;
    FaultQueue faults;
    State state = State::kIdle;
    std::uint64_t generation = 0;
    bool holds_slot = false;
    Bytes answer;
    Clock::time_point ready_at;
  };
  struct Job {
    std::uint64_t handle = 0;
    std::uint64_t generation = 0;
    JobKind kind = JobKind::kPlain;
    Bytes frame;
    Bytes key;
    std::optional<Fault> answer_fault;
  };

  Channel* open_channel(std::uint64_t handle);
  template <typename F>
  void bump(const Channel& ch, F field, std::uint64_t n = 1);
  std::optional<Fault> take_fault(Channel& ch, FaultOp op);
  long refuse(Channel& ch, ByteView frame, long result);
  long accept(Channel& ch, ByteView frame, JobKind kind, Bytes key);
  void drop_pending(Channel& ch);
  void record_frame(const Channel& ch, ByteView frame, long result);
  bool in_scope(const Scope& scope, std::uint64_t handle, int node) const;
  template <typename Record>
  std::vector<Record> select(const std::deque<Record>& records, const Scope& scope, std::uint64_t since);

  void work();
  Bytes carry_out(const Job& job);
  std::uint32_t service_us(ByteView frame);
  void publish(const Job& job, Bytes answer);

  const std::vector<std::string> nodes_;
  const Settings initial_;
  KeyFile* const keys_;

  std::mutex mu_;
  std::condition_variable work_cv_;
  Settings settings_;
  std::map<std::uint64_t, Channel> channels_;
  std::vector<Counters> node_counters_;
  std::vector<FaultQueue> node_faults_;
  std::vector<std::uint64_t> node_opens_;
  std::map<KeyRef, Bytes> loaded_;
  std::deque<Job> jobs_;
  std::deque<FrameRecord> frames_;
  std::deque<IoctlRecord> ioctls_;
  std::uint64_t next_handle_ = 1;
  std::uint64_t next_seq_ = 1;
  int in_service_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zolt::cardsim

// The emulated card: one channel per open handle, a card-wide queue of
// commands in service, engines that carry the commands out, the card-wide set
// of loaded keys, scripted faults and a record of what crossed the device.
// Thread-safe; the FUSE layer and the control interface call it.
//
// A command whose service time is 0 and that has no answer fault is answered
// in the thread that wrote it (in throughput mode SM4 is left to an engine,
// once the write is answered); the others wait for one of the card's engines.
// An engine without work looks for more for a while (engine_spin_us) before it
// sleeps, so that a command is handed over without waking a thread; at most
// settings.spin_engines engines spin (look, or spin through a short service
// time) at once, the others sleep. The card's end abandons service waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "zolt_cardsim/model/card_channel.h"
#include "zolt_cardsim/model/card_records.h"
#include "zolt_cardsim/model/key_file.h"

namespace zolt::cardsim {

// Handle ids and record sequence numbers. Cards served by one daemon share
// one, so that a handle id or a sequence number names one handle or record
// among all the cards.
struct Numbering {
  std::atomic<std::uint64_t> next_handle{1};
  std::atomic<std::uint64_t> next_seq{1};
};

class Card {
  enum class JobKind { kPlain, kProbe, kSm4StoredKey };
  struct Job {
    std::shared_ptr<Channel> ch;
    std::uint64_t generation = 0;
    JobKind kind = JobKind::kPlain;
    std::uint32_t service_us = 0;
    Clock::time_point taken;  // when the write was taken: the service time runs from here
    StoredKey key;
    std::optional<Fault> answer_fault;
  };

 public:
  // A command for an engine, handed over once its write has been answered.
  class Deferred {
   public:
    explicit operator bool() const { return job_.has_value(); }

   private:
    friend class Card;
    std::optional<Job> job_;
  };

  // `numbering` (else one of the card's own) outlives the card.
  Card(std::vector<std::string> nodes, Settings settings, KeyFile* keys, Numbering* numbering = nullptr);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  const std::vector<std::string>& nodes() const { return nodes_; }

  // Device side. Results: 0 or an errno value; write: the count or -errno.
  // A channel stays valid from a successful open until its release.
  int open(int node, int pid, int tid, Channel** channel);
  void release(Channel& ch);
  // With `later`, a command for an engine is left there (throughput mode) for
  // dispatch() after the write is answered; without, it is handed over at once.
  long write(Channel& ch, ByteView frame, Deferred* later = nullptr);
  void dispatch(Deferred&& later);
  // On success *answer holds at most `size` bytes of the answer: the buffers
  // are swapped, so the channel keeps the caller's (empty) one for its next
  // answer and nothing is copied or allocated. Buffers of ZOLT_FRAME_MAX_LEN
  // never grow.
  int read(Channel& ch, std::size_t size, Bytes* answer);
  int ioctl(Channel& ch, unsigned cmd, std::uint64_t arg);
  static std::uint64_t id_of(const Channel& ch) { return ch.info.id; }

  // Control side.
  bool add_fault(const Scope& scope, const Fault& fault, std::string* error);
  void clear_faults();
  std::vector<HandleInfo> handles(const Scope& scope);
  bool has_handle(std::uint64_t id);  // listed, open or closed
  std::uint64_t handles_dropped();    // closed handles no longer listed
  bool recording() const { return initial_.record_limit > 0; }
  // The first `limit` frames of `scope` after `since`, up to `until`; what
  // was recorded last so far is last_record().
  std::vector<FrameRecord> frames(const Scope& scope, std::uint64_t since, std::uint64_t until = UINT64_MAX,
                                  std::size_t limit = SIZE_MAX);
  std::uint64_t last_record() { return records_.last_seq(); }
  std::vector<IoctlRecord> ioctls(const Scope& scope, std::uint64_t since);
  Counters counters(const Scope& scope);
  int in_service() const { return in_service_.load(); }
  void clear_records();  // frames, control requests and counters
  std::vector<KeyRef> loaded_keys();
  void unload_keys();
  void unload_key(KeyRef ref);
  Settings settings();
  void set_queue_depth(int depth);
  void set_service(std::optional<std::uint16_t> code, std::uint32_t us);
  void reset();  // faults, records, loaded keys and settings as at start

 private:
  static constexpr std::uint32_t kNoOwnService = UINT32_MAX;  // the code takes the card's service time
  static constexpr std::size_t kCodes = 0x10000;
  template <typename F>
  void bump(Channel& ch, F field) {
    ++(ch.counters.*field);
  }
  NodeState& node_state(const Channel& ch) { return node_state_[static_cast<std::size_t>(ch.info.node)]; }
  std::optional<Fault> take_fault(Channel& ch, FaultOp op);
  bool take_slot(const Channel& ch);
  void free_slot() { in_service_.fetch_sub(1, std::memory_order_relaxed); }
  long refuse(Channel& ch, ByteView frame, long result);
  long accept(Channel& ch, ByteView frame, JobKind kind, const StoredKey& key, Deferred* later);
  bool done_at_once(ByteView frame, std::uint32_t us, bool fault, bool deferring) const;
  void hand_over(Job job);
  bool next_job(Job* job, Clock::time_point idle_since);
  void drop_pending(Channel& ch);
  void record_frame(const Channel& ch, ByteView frame, long result);
  void forget_closed(std::uint64_t id);
  bool in_scope(const Scope& scope, std::uint64_t handle, int node) const;

  // The loaded key `ref`, when the key file still holds it as loaded (else it
  // is unloaded): its size, and its bytes when `bytes_too` and it is 16 long.
  bool loaded_key(KeyRef ref, bool bytes_too, StoredKey* key);
  bool still_held(KeyRef ref, bool bytes_too, StoredKey* key);
  bool load_key(KeyRef ref);  // the probe's: false when the key file has no such key

  void work(std::latch* warm);
  void carry_out(JobKind kind, ByteView frame, const StoredKey& key, Bytes* out);
  std::uint32_t service_us(ByteView frame) const;
  void wait_service(Clock::time_point started, std::uint32_t us);
  bool start_spin();  // false: as many engines as may spin already do
  void end_spin() { spinning_.fetch_sub(1, std::memory_order_relaxed); }
  void finish(Channel& ch, const std::optional<Fault>& fault);

  const std::vector<std::string> nodes_;
  const Settings initial_;
  KeyFile* const keys_;
  Numbering own_numbering_;
  Numbering* const numbering_;

  // Settings read on every command, kept where no lock is needed.
  std::atomic<int> queue_depth_;
  std::atomic<std::uint32_t> service_us_;
  std::atomic<int> coded_services_{0};  // codes with a service time of their own
  std::unique_ptr<std::atomic<std::uint32_t>[]> service_by_code_;
  std::atomic<int> in_service_{0};  // queue slots taken

  // The handle table; lock order: table, then a channel, then the rest.
  std::shared_mutex table_mu_;
  std::map<std::uint64_t, std::shared_ptr<Channel>> channels_;
  std::deque<std::uint64_t> closed_;  // closed handles still listed, oldest first
  std::uint64_t closed_dropped_ = 0;
  std::vector<Counters> retired_counters_;  // per node: of handles no longer listed, of failed opens
  std::vector<std::uint64_t> node_opens_;
  std::unique_ptr<NodeState[]> node_state_;

  // A loaded key and the key file's version it was last found the same in.
  struct LoadedKey {
    Bytes secret;
    std::uint64_t version = 0;
    LoadedKey() = default;
    LoadedKey(const LoadedKey&) = delete;
    LoadedKey& operator=(const LoadedKey&) = delete;
    ~LoadedKey();  // wipes the secret
  };
  std::shared_mutex keys_mu_;
  std::map<KeyRef, LoadedKey> loaded_;

  Records records_;

  std::mutex jobs_mu_;
  std::condition_variable work_cv_;
  std::deque<Job> jobs_;
  std::atomic<std::size_t> queued_{0};  // jobs_.size(), for engines looking without the lock
  int looking_ = 0;                     // engines looking for work without sleeping
  std::atomic<int> spinning_{0};        // engines spinning, at most initial_.spin_engines
  std::atomic<bool> stopping_{false};
  std::mutex stop_mu_;  // with stop_cv_: engines sleeping a service time
  std::condition_variable stop_cv_;
  std::vector<std::thread> workers_;
};

}  // namespace zolt::cardsim

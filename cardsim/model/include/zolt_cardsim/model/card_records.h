// What crossed the device, kept for inspection: the last frames and control
// requests, in one sequence. Each record's slot is reused once the limit is
// reached, so recording costs a copy but no allocation; a limit of 0 turns
// recording off.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "zolt_cardsim/model/card_types.h"

namespace zolt::cardsim {

template <typename Record>
class Ring {
 public:
  explicit Ring(std::size_t limit) : limit_(limit) {}

  // The slot for a new record (the oldest is dropped when full); null when off.
  Record* push() {
    if (limit_ == 0) return nullptr;
    if (count_ == limit_) head_ = (head_ + 1) % limit_, --count_;
    const std::size_t at = (head_ + count_++) % limit_;
    if (at >= slots_.size()) slots_.resize(at + 1);
    return &slots_[at];
  }
  // Calls f on each record, oldest first, until it returns false.
  template <typename F>
  void for_each(F f) const {
    for (std::size_t i = 0; i < count_; ++i)
      if (!f(slots_[(head_ + i) % limit_])) return;
  }
  void clear() { head_ = count_ = 0; }

 private:
  std::size_t limit_;
  std::vector<Record> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// Sequence numbers come from `seq` when given (cards that number their
// records in one sequence share it), else from a counter of the records' own.
class Records {
 public:
  explicit Records(std::size_t limit, std::atomic<std::uint64_t>* seq = nullptr)
      : on_(limit > 0), frames_(limit), ioctls_(limit), seq_(seq ? seq : &own_seq_) {}
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  bool on() const { return on_; }
  void frame(std::uint64_t handle, int node, long result, ByteView bytes) {
    std::lock_guard lock(mu_);
    if (FrameRecord* r = frames_.push()) {
      r->seq = seq_->fetch_add(1), r->handle = handle, r->node = node, r->result = result;
      r->bytes.assign(bytes.begin(), bytes.end());
    }
  }
  void ioctl(IoctlRecord record) {
    std::lock_guard lock(mu_);
    if (IoctlRecord* r = ioctls_.push()) *r = record, r->seq = seq_->fetch_add(1);
  }
  // The first `limit` records kept, oldest first.
  template <typename Keep>
  std::vector<FrameRecord> frames(Keep keep, std::size_t limit) {
    return select(frames_, keep, limit);
  }
  template <typename Keep>
  std::vector<IoctlRecord> ioctls(Keep keep) {
    return select(ioctls_, keep, SIZE_MAX);
  }
  std::uint64_t last_seq() const { return seq_->load() - 1; }  // the newest number given (in the shared sequence)
  void clear() {
    std::lock_guard lock(mu_);
    frames_.clear();
    ioctls_.clear();
  }

 private:
  template <typename Record, typename Keep>
  std::vector<Record> select(const Ring<Record>& ring, Keep keep, std::size_t limit) {
    std::lock_guard lock(mu_);
    std::vector<Record> out;
    ring.for_each([&](const Record& r) {
      if (keep(r)) out.push_back(r);
      return out.size() < limit;
    });
    return out;
  }

  const bool on_;
  std::mutex mu_;
  Ring<FrameRecord> frames_;
  Ring<IoctlRecord> ioctls_;
  std::atomic<std::uint64_t> own_seq_{1};
  std::atomic<std::uint64_t>* const seq_;
};

}  // namespace zolt::cardsim

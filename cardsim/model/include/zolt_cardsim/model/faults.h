// Scripted faults: what the next operations of a node or of one handle do.
// Faults of one kind in one scope are taken in the order they were set; each
// first lets `after` operations pass, then acts on the next `count`.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace zolt::cardsim {

enum class FaultOp { kOpen, kWrite, kRead, kAnswer };

enum class AnswerMode { kDelay, kNever, kStatus, kCut };

struct Fault {
  FaultOp op = FaultOp::kWrite;
  int count = 1;
  int after = 0;
  int err = 0;            // open, write, read: fail with this errno
  long short_count = -1;  // write: return this count instead (0 included), when err is 0
  AnswerMode mode = AnswerMode::kDelay;
  std::uint64_t value = 0;  // answer: delay in microseconds, status word, or length cut to
};

class FaultQueue {
 public:
  void add(const Fault& f) { faults_.push_back(f); }
  void clear() { faults_.clear(); }
  bool empty() const { return faults_.empty(); }
  // Whether a fault of this kind is set here (acting or still letting operations pass).
  bool has(FaultOp op) const;
  // Advances the first fault of this kind; returns it when it acts on this operation.
  std::optional<Fault> take(FaultOp op);

 private:
  std::deque<Fault> faults_;
};

}  // namespace zolt::cardsim

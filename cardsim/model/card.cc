// Device side of the emulated card: open, write, read, control requests.
#include "zolt_cardsim/model/card.h"

#include <cerrno>
#include <latch>

#include "zolt_cardsim/model/commands.h"

namespace zolt::cardsim {

Card::Card(std::vector<std::string> nodes, Settings settings, KeyFile* keys, Numbering* numbering)
    : nodes_(std::move(nodes)),
      initial_(std::move(settings)),
      keys_(keys),
      numbering_(numbering ? numbering : &own_numbering_),
      queue_depth_(initial_.queue_depth),
      service_us_(initial_.service_us),
      service_by_code_(new std::atomic<std::uint32_t>[kCodes]),
      retired_counters_(nodes_.size()),
      node_opens_(nodes_.size()),
      node_state_(new NodeState[nodes_.size()]),
      records_(initial_.record_limit, &numbering_->next_seq) {
  for (std::size_t c = 0; c < kCodes; ++c) service_by_code_[c].store(kNoOwnService, std::memory_order_relaxed);
  for (const auto& [code, us] : initial_.service_by_code) set_service(code, us);
  // Each engine does one command first (see warm_up); the card is ready once all have.
  const int engines = std::max(1, initial_.workers);
  std::latch warm(engines);
  for (int i = 0; i < engines; ++i) workers_.emplace_back([this, &warm] { work(&warm); });
  warm.wait();
}

Card::~Card() {
  {
    std::scoped_lock lock(jobs_mu_, stop_mu_);
    stopping_.store(true);
  }
  work_cv_.notify_all();
  stop_cv_.notify_all();  // a service time in flight is not waited out
  for (auto& t : workers_) t.join();
}

// A handle's own faults come before its node's; one operation advances one fault.
std::optional<Fault> Card::take_fault(Channel& ch, FaultOp op) {
  if (ch.faults.has(op)) return ch.faults.take(op);
  NodeState& node = node_state(ch);
  if (!node.has_faults.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(node.mu);
  auto f = node.faults.take(op);
  node.has_faults.store(!node.faults.empty(), std::memory_order_release);
  return f;
}

// A new command replaces the handle's previous one, so a handle holding a
// slot keeps it; the count can stand above the depth after the depth was lowered.
bool Card::take_slot(const Channel& ch) {
  const int depth = queue_depth_.load(std::memory_order_relaxed);
  if (ch.holds_slot) return in_service_.load(std::memory_order_relaxed) - 1 < depth;
  int n = in_service_.load(std::memory_order_relaxed);
  do {
    if (n >= depth) return false;
  } while (!in_service_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  return true;
}

int Card::open(int node, int pid, int tid, Channel** channel) {
  const auto n = static_cast<std::size_t>(node);
  NodeState& ns = node_state_[n];
  std::optional<Fault> f;
  if (ns.has_faults.load(std::memory_order_acquire)) {
    std::lock_guard lock(ns.mu);
    f = ns.faults.take(FaultOp::kOpen);
    ns.has_faults.store(!ns.faults.empty(), std::memory_order_release);
  }
  std::unique_lock table(table_mu_);
  if (f) {
    ++retired_counters_[n].opens_failed;
    return f->err ? f->err : EIO;
  }
  auto ch = std::make_shared<Channel>();
  ch->answer.reserve(ZOLT_FRAME_MAX_LEN);
  ch->request.reserve(ZOLT_FRAME_MAX_LEN);
  ch->info = HandleInfo{numbering_->next_handle.fetch_add(1), node, pid, tid, ++node_opens_[n], true};
  bump(*ch, &Counters::opens);
  *channel = ch.get();
  channels_.emplace(ch->info.id, std::move(ch));
  return 0;
}

void Card::release(Channel& ch) {
  {
    std::lock_guard lock(ch.mu);
    drop_pending(ch);
    ch.info.open = false;
    bump(ch, &Counters::closes);
    Bytes().swap(ch.request);  // a closed handle keeps only what its listing shows
    Bytes().swap(ch.answer);
  }
  forget_closed(ch.info.id);
}

// Keeps the newest closed handles listed; the counters of one dropped stay in its node's.
void Card::forget_closed(std::uint64_t id) {
  std::unique_lock table(table_mu_);
  closed_.push_back(id);
  while (closed_.size() > initial_.handle_history) {
    auto it = channels_.find(closed_.front());
    closed_.pop_front();
    if (it == channels_.end()) continue;
    {
      std::lock_guard lock(it->second->mu);
      retired_counters_[static_cast<std::size_t>(it->second->info.node)] += it->second->counters;
    }
    channels_.erase(it);
    ++closed_dropped_;
  }
}

void Card::drop_pending(Channel& ch) {
  if (ch.state != Channel::State::kIdle) bump(ch, &Counters::dropped);
  if (ch.holds_slot) free_slot();
  ch.holds_slot = false;
  ++ch.generation;
  ch.answer.clear();
  ch.state = Channel::State::kIdle;
}

void Card::record_frame(const Channel& ch, ByteView frame, long result) {
  if (records_.on()) records_.frame(ch.info.id, ch.info.node, result, frame);
}

long Card::refuse(Channel& ch, ByteView frame, long result) {
  record_frame(ch, frame, result);
  bump(ch, result < 0 ? &Counters::writes_failed : &Counters::writes_short);
  return result;
}

long Card::write(Channel& ch, ByteView frame, Deferred* later) {
  std::lock_guard lock(ch.mu);
  bump(ch, &Counters::writes);
  if (auto f = take_fault(ch, FaultOp::kWrite))
    return refuse(ch, frame, f->err ? -f->err : std::min<long>(f->short_count, static_cast<long>(frame.size())));
  if (frame.size() > ZOLT_FRAME_MAX_LEN) return refuse(ch, frame, -EINVAL);
  if (!take_slot(ch)) {
    bump(ch, &Counters::busy);
    return refuse(ch, frame, -EBUSY);
  }
  const std::uint32_t word = command_word(frame);
  JobKind kind = JobKind::kPlain;
  if (word == ZOLT_WORD_PROBE) kind = JobKind::kProbe;
  if (word == ZOLT_WORD_CTR_STORED_KEY) kind = JobKind::kSm4StoredKey;
  StoredKey key;
  bool short_frame = false;
  if (auto ref = stored_key_ref(frame, &short_frame); ref && !short_frame) {
    if (!loaded_key(*ref, kind == JobKind::kSm4StoredKey, &key)) {
      if (!ch.holds_slot) free_slot();
      bump(ch, &Counters::nokey);
      return refuse(ch, frame, -ENOKEY);
    }
  }
  return accept(ch, frame, kind, key, later);
}

// At service time 0 a command is carried out in the writing thread, but for
// SM4 when the write is to be answered first: its work outweighs a hand-over.
bool Card::done_at_once(ByteView frame, std::uint32_t us, bool fault, bool deferring) const {
  if (us != 0 || fault) return false;
  if (!deferring || initial_.mode == WorkMode::kInline) return true;
  const std::uint32_t word = command_word(frame);
  return word != ZOLT_WORD_CTR_KEY_IN_BODY && word != ZOLT_WORD_CTR_STORED_KEY;
}

// The slot is taken; the handle's previous command, if any, is replaced.
long Card::accept(Channel& ch, ByteView frame, JobKind kind, const StoredKey& key, Deferred* later) {
  if (ch.state != Channel::State::kIdle) bump(ch, &Counters::dropped);
  ++ch.generation;
  ch.holds_slot = true;
  ch.state = Channel::State::kInService;
  auto fault = take_fault(ch, FaultOp::kAnswer);
  if (kind == JobKind::kProbe) bump(ch, &Counters::probes);
  bump(ch, &Counters::writes_accepted);
  record_frame(ch, frame, static_cast<long>(frame.size()));
  const std::uint32_t us = service_us(frame);
  // A command with a service time goes to an engine before its writer is
  // woken, which may take this thread's CPU before the hand-over is done.
  const bool deferring = later != nullptr && initial_.mode == WorkMode::kThroughput && us == 0;
  if (done_at_once(frame, us, fault.has_value(), deferring)) {
    carry_out(kind, frame, key, &ch.answer);
    finish(ch, fault);
    return static_cast<long>(frame.size());
  }
  ch.request.assign(frame.begin(), frame.end());
  Job job{ch.shared_from_this(), ch.generation, kind, us, Clock::now(), key, fault};
  if (deferring)
    later->job_ = std::move(job);
  else
    hand_over(std::move(job));
  return static_cast<long>(frame.size());
}

void Card::dispatch(Deferred&& later) {
  if (later.job_) hand_over(std::move(*later.job_));
  later.job_.reset();
}

int Card::read(Channel& ch, std::size_t size, Bytes* answer) {
  std::lock_guard lock(ch.mu);
  bump(ch, &Counters::reads);
  if (auto f = take_fault(ch, FaultOp::kRead)) {
    bump(ch, &Counters::reads_failed);
    return f->err ? f->err : EIO;
  }
  if (ch.state != Channel::State::kReady || (ch.delayed && Clock::now() < ch.ready_at)) {
    bump(ch, &Counters::reads_eagain);
    return EAGAIN;
  }
  answer->clear();
  ch.answer.swap(*answer);
  if (answer->size() > size) answer->resize(size);  // the rest of a frame read short is lost
  ch.state = Channel::State::kIdle;
  bump(ch, &Counters::answers);
  return 0;
}

int Card::ioctl(Channel& ch, unsigned cmd, std::uint64_t arg) {
  std::lock_guard lock(ch.mu);
  bump(ch, &Counters::ioctls);
  int result = 0;
  if (cmd == ZOLT_IOCTL_CHANNEL_RESET) {
    drop_pending(ch);
    bump(ch, &Counters::resets);
  } else {
    result = ENOTTY;
  }
  if (records_.on()) records_.ioctl(IoctlRecord{0, ch.info.id, ch.info.node, cmd, arg, -result});
  return result;
}

}  // namespace zolt::cardsim

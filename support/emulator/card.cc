// Device side of the emulated card: open, write, read, control requests.
#include "card.h"

#include <cerrno>

namespace zolt::cardsim {

Card::Card(std::vector<std::string> nodes, Settings settings, KeyFile* keys)
    : nodes_(std::move(nodes)), initial_(settings), keys_(keys), settings_(std::move(settings)) {
  node_counters_.resize(nodes_.size());
  node_faults_.resize(nodes_.size());
  node_opens_.resize(nodes_.size());
  for (int i = 0; i < std::max(1, initial_.workers); ++i) workers_.emplace_back([this] { work(); });
}

Card::~Card() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (auto& t : workers_) t.join();
}

int Card::node_index(std::string_view name) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i] == name) return static_cast<int>(i);
  return -1;
}

Card::Channel* Card::open_channel(std::uint64_t handle) {
  auto it = channels_.find(handle);
  return it != channels_.end() && it->second.info.open ? &it->second : nullptr;
}

template <typename F>
void Card::bump(const Channel& ch, F field, std::uint64_t n) {
  auto& c = const_cast<Channel&>(ch);
  c.counters.*field += n;
  node_counters_[static_cast<std::size_t>(ch.info.node)].*field += n;
}

// A handle's own faults come before its node's; one operation advances one fault.
std::optional<Fault> Card::take_fault(Channel& ch, FaultOp op) {
  if (ch.faults.has(op)) return ch.faults.take(op);
  return node_faults_[static_cast<std::size_t>(ch.info.node)].take(op);
}

int Card::open(int node, int pid, int tid, std::uint64_t* handle) {
  std::lock_guard lock(mu_);
  auto n = static_cast<std::size_t>(node);
  if (auto f = node_faults_[n].take(FaultOp::kOpen)) {
    ++node_counters_[n].opens_failed;
    return f->err ? f->err : EIO;
  }
  Channel ch;
  ch.info = HandleInfo{next_handle_++, node, pid, tid, ++node_opens_[n], true};
  *handle = ch.info.id;
  auto& placed = channels_.emplace(ch.info.id, std::move(ch)).first->second;
  bump(placed, &Counters::opens);
  return 0;
}

void Card::release(std::uint64_t handle) {
  std::lock_guard lock(mu_);
  if (Channel* ch = open_channel(handle)) {
    drop_pending(*ch);
    ch->info.open = false;
    bump(*ch, &Counters::closes);
  }
}

void Card::drop_pending(Channel& ch) {
  if (ch.state != State::kIdle) bump(ch, &Counters::dropped);
  if (ch.holds_slot) --in_service_;
  ch.holds_slot = false;
  ++ch.generation;
  ch.answer.clear();
  ch.state = State::kIdle;
}

void Card::record_frame(const Channel& ch, ByteView frame, long result) {
  frames_.push_back(FrameRecord{next_seq_++, ch.info.id, ch.info.node, result, Bytes(frame.begin(), frame.end())});
  while (frames_.size() > settings_.record_limit) frames_.pop_front();
}

long Card::refuse(Channel& ch, ByteView frame, long result) {
  record_frame(ch, frame, result);
  bump(ch, result < 0 ? &Counters::writes_failed : &Counters::writes_short);
  return result;
}

long Card::write(std::uint64_t handle, ByteView frame) {
  std::lock_guard lock(mu_);
  Channel* ch = open_channel(handle);
  if (!ch) return -EBADF;
  bump(*ch, &Counters::writes);
  if (auto f = take_fault(*ch, FaultOp::kWrite))
    return refuse(*ch, frame, f->err ? -f->err : std::min<long>(f->short_count, static_cast<long>(frame.size())));
  if (frame.size() > ZOLT_FRAME_MAX_LEN) return refuse(*ch, frame, -EINVAL);
  // A new command replaces the handle's previous one, so its own slot is free.
  if (in_service_ - (ch->holds_slot ? 1 : 0) >= settings_.queue_depth) {
    bump(*ch, &Counters::busy);
    return refuse(*ch, frame, -EBUSY);
  }
  const std::uint32_t word = command_word(frame);
  bool short_frame = false;
  auto ref = stored_key_ref(frame, &short_frame);
  Bytes key;
  if (ref && !short_frame) {
    auto it = loaded_.find(*ref);
    if (it == loaded_.end()) {
      bump(*ch, &Counters::nokey);
      return refuse(*ch, frame, -ENOKEY);
    }
    key = it->second;
  }
  JobKind kind = JobKind::kPlain;
  if (word == kWordProbe) kind = JobKind::kProbe;
  if (word == (std::uint32_t{kQualifierStoredKey} << 16 | kCodeSm4EcbEncrypt)) kind = JobKind::kSm4StoredKey;
  return accept(*ch, frame, kind, std::move(key));
}

long Card::accept(Channel& ch, ByteView frame, JobKind kind, Bytes key) {
  drop_pending(ch);
  ch.holds_slot = true;
  ch.state = State::kInService;
  ++in_service_;
  Job job{ch.info.id, ch.generation, kind, Bytes(frame.begin(), frame.end()), std::move(key),
          take_fault(ch, FaultOp::kAnswer)};
  if (kind == JobKind::kProbe) bump(ch, &Counters::probes);
  jobs_.push_back(std::move(job));
  bump(ch, &Counters::writes_accepted);
  record_frame(ch, frame, static_cast<long>(frame.size()));
  work_cv_.notify_one();
  return static_cast<long>(frame.size());
}

int Card::read(std::uint64_t handle, std::size_t size, Bytes* answer) {
  std::lock_guard lock(mu_);
  Channel* ch = open_channel(handle);
  if (!ch) return EBADF;
  bump(*ch, &Counters::reads);
  if (auto f = take_fault(*ch, FaultOp::kRead)) {
    bump(*ch, &Counters::reads_failed);
    return f->err ? f->err : EIO;
  }
  if (ch->state != State::kReady || Clock::now() < ch->ready_at) {
    bump(*ch, &Counters::reads_eagain);
    return EAGAIN;
  }
  *answer = std::move(ch->answer);
  if (answer->size() > size) answer->resize(size);  // the rest of a frame read short is lost
  ch->answer.clear();
  ch->state = State::kIdle;
  bump(*ch, &Counters::answers);
  return 0;
}

int Card::ioctl(std::uint64_t handle, unsigned cmd, std::uint64_t arg) {
  std::lock_guard lock(mu_);
  Channel* ch = open_channel(handle);
  if (!ch) return EBADF;
  bump(*ch, &Counters::ioctls);
  int result = 0;
  if (cmd == ZOLT_IOCTL_CHANNEL_RESET) {
    drop_pending(*ch);
    bump(*ch, &Counters::resets);
  } else {
    result = ENOTTY;
  }
  ioctls_.push_back(IoctlRecord{next_seq_++, ch->info.id, ch->info.node, cmd, arg, -result});
  while (ioctls_.size() > settings_.record_limit) ioctls_.pop_front();
  return result;
}

}  // namespace zolt::cardsim

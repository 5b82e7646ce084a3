// Control side of the emulated card: faults, inspection, keys and settings.
#include "card.h"

namespace zolt::cardsim {

// Handle and node are passed separately because records and per-node totals have no channel to
// look them up in. A card scope matches whatever is passed, and the fields of the scope that its
// kind does not select are ignored.
bool Card::in_scope(const Scope& scope, std::uint64_t handle, int node) const {
  switch (scope.kind) {
    case Scope::Kind::kCard: return true;
    case Scope::Kind::kNode: return node == scope.node;
    case Scope::Kind::kHandle: return handle == scope.handle;
  }
  return false;
}

bool Card::add_fault(const Scope& scope, const Fault& fault, std::string* error) {
  std::lock_guard lock(mu_);
  if (scope.kind == Scope::Kind::kNode) {
    node_faults_[static_cast<std::size_t>(scope.node)].add(fault);
    return true;
  }
  if (fault.op == FaultOp::kOpen) {
    *error = "open faults are set on a node";
    return false;
  }
  Channel* ch = scope.kind == Scope::Kind::kHandle ? open_channel(scope.handle) : nullptr;
  if (!ch) {
    *error = "no open handle " + std::to_string(scope.handle);
    return false;
  }
  ch->faults.add(fault);
  return true;
}

void Card::clear_faults() {
  std::lock_guard lock(mu_);
  for (auto& q : node_faults_) q.clear();
  for (auto& [id, ch] : channels_) ch.faults.clear();
}

std::vector<HandleInfo> Card::handles(const Scope& scope) {
  std::lock_guard lock(mu_);
  std::vector<HandleInfo> out;
  for (const auto& [id, ch] : channels_)
    if (in_scope(scope, id, ch.info.node)) out.push_back(ch.info);
  return out;
}

template <typename Record>
std::vector<Record> Card::select(const std::deque<Record>& records, const Scope& scope, std::uint64_t since) {
  std::lock_guard lock(mu_);
  std::vector<Record> out;
  for (const auto& r : records)
    if (r.seq > since && in_scope(scope, r.handle, r.node)) out.push_back(r);
  return out;
}

std::vector<FrameRecord> Card::frames(const Scope& scope, std::uint64_t since) {
  return select(frames_, scope, since);
}

std::vector<IoctlRecord> Card::ioctls(const Scope& scope, std::uint64_t since) {
  return select(ioctls_, scope, since);
}

Counters Card::counters(const Scope& scope) {
  std::lock_guard lock(mu_);
  Counters sum;
  if (scope.kind == Scope::Kind::kHandle) {
    if (auto it = channels_.find(scope.handle); it != channels_.end()) sum = it->second.counters;
    return sum;
  }
  for (std::size_t i = 0; i < node_counters_.size(); ++i)
    if (scope.kind == Scope::Kind::kCard || static_cast<int>(i) == scope.node) sum += node_counters_[i];
  return sum;
}

int Card::in_service() {
  std::lock_guard lock(mu_);
  return in_service_;
}

void Card::clear_records() {
  std::lock_guard lock(mu_);
  frames_.clear();
  ioctls_.clear();
  for (auto& c : node_counters_) c = Counters{};
  for (auto& [id, ch] : channels_) ch.counters = Counters{};
}

std::vector<KeyRef> Card::loaded_keys() {
  std::lock_guard lock(mu_);
  std::vector<KeyRef> out;
  for (const auto& [ref, secret] : loaded_) out.push_back(ref);
  return out;
}

void Card::unload_keys() {
  std::lock_guard lock(mu_);
  loaded_.clear();
}

void Card::unload_key(KeyRef ref) {
  std::lock_guard lock(mu_);
  loaded_.erase(ref);
}

Settings Card::settings() {
  std::lock_guard lock(mu_);
  return settings_;
}

void Card::set_queue_depth(int depth) {
  std::lock_guard lock(mu_);
  settings_.queue_depth = depth;
}

void Card::set_service(std::optional<std::uint16_t> code, std::uint32_t us) {
  std::lock_guard lock(mu_);
  if (code)
    settings_.service_by_code[*code] = us;
  else
    settings_.service_us = us;
}

void Card::reset() {
  clear_faults();
  clear_records();
  unload_keys();
  std::lock_guard lock(mu_);
  settings_ = initial_;
}

}  // namespace zolt::cardsim

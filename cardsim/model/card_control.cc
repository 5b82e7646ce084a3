// Control side of the emulated card: faults, inspection, keys and settings.
#include "zolt_cardsim/model/card.h"

namespace zolt::cardsim {

// Callers pass the handle and node an item belongs to; a scope looks at just the one it names, so
// the other may be a placeholder, as in counters().
bool Card::in_scope(const Scope& scope, std::uint64_t handle, int node) const {
  switch (scope.kind) {
    case Scope::Kind::kCard: return true;
    case Scope::Kind::kNode: return node == scope.node;
    case Scope::Kind::kHandle: return handle == scope.handle;
  }
  return false;
}

// On false, *error says why. A node scope must hold a valid node number, since it indexes
// node_state_ directly.
bool Card::add_fault(const Scope& scope, const Fault& fault, std::string* error) {
  if (scope.kind == Scope::Kind::kNode) {
    NodeState& node = node_state_[static_cast<std::size_t>(scope.node)];
    std::lock_guard lock(node.mu);
    node.faults.add(fault);
    // Set under the node's lock, after the fault is in. open and take_fault test this flag first
    // and skip the lock while it is false.
    node.has_faults.store(true, std::memory_order_release);
    return true;
  }
  // open takes faults from the node alone, because no handle exists yet at that point.
  if (fault.op == FaultOp::kOpen) {
    *error = "open faults are set on a node";
    return false;
  }
  // forget_closed needs this lock exclusively to erase a channel, so the one found here stays
  // alive. The table lock is taken before a channel's lock; keep that order.
  std::shared_lock table(table_mu_);
  auto it = scope.kind == Scope::Kind::kHandle ? channels_.find(scope.handle) : channels_.end();
  if (it != channels_.end()) {
    std::lock_guard lock(it->second->mu);
    // Closed handles stay in the table for the listing, but no operation will come to use up their
    // faults.
    if (it->second->info.open) {
      it->second->faults.add(fault);
      return true;
    }
  }
  *error = "no open handle " + std::to_string(scope.handle);
  return false;
}

void Card::clear_faults() {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    std::lock_guard lock(node_state_[i].mu);
    node_state_[i].faults.clear();
    node_state_[i].has_faults.store(false, std::memory_order_release);
  }
  std::shared_lock table(table_mu_);
  for (auto& [id, ch] : channels_) {
    std::lock_guard lock(ch->mu);
    ch->faults.clear();
  }
}

std::vector<HandleInfo> Card::handles(const Scope& scope) {
  std::shared_lock table(table_mu_);
  std::vector<HandleInfo> out;
  for (const auto& [id, ch] : channels_) {
    std::lock_guard lock(ch->mu);
    if (in_scope(scope, id, ch->info.node)) out.push_back(ch->info);
  }
  return out;
}

// True for a closed handle too, until forget_closed drops it.
bool Card::has_handle(std::uint64_t id) {
  std::shared_lock table(table_mu_);
  return channels_.count(id) != 0;
}

std::uint64_t Card::handles_dropped() {
  std::shared_lock table(table_mu_);
  return closed_dropped_;
}

// since is excluded and until included: 5 and 8 select records 6, 7 and 8. Passing the last seq
// seen as the next since repeats nothing.
std::vector<FrameRecord> Card::frames(const Scope& scope, std::uint64_t since, std::uint64_t until, std::size_t limit) {
  return records_.frames(
      [&](const FrameRecord& r) { return r.seq > since && r.seq <= until && in_scope(scope, r.handle, r.node); },
      limit);
}

std::vector<IoctlRecord> Card::ioctls(const Scope& scope, std::uint64_t since) {
  return records_.ioctls([&](const IoctlRecord& r) { return r.seq > since && in_scope(scope, r.handle, r.node); });
}

// Live handles plus what dropped ones left to their node: 3 writes from a dropped handle and 2
// from a listed one give 5. Retired counts cannot be traced to a handle, so a handle scope leaves
// them out.
Counters Card::counters(const Scope& scope) {
  std::shared_lock table(table_mu_);
  Counters sum;
  if (scope.kind != Scope::Kind::kHandle)
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (in_scope(scope, 0, static_cast<int>(i))) sum += retired_counters_[i];
  for (const auto& [id, ch] : channels_) {
    std::lock_guard lock(ch->mu);
    if (in_scope(scope, id, ch->info.node)) sum += ch->counters;
  }
  return sum;
}

void Card::clear_records() {
  records_.clear();
  std::shared_lock table(table_mu_);
  for (auto& c : retired_counters_) c = Counters{};
  for (auto& [id, ch] : channels_) {
    std::lock_guard lock(ch->mu);
    ch->counters = Counters{};
  }
}

Settings Card::settings() {
  Settings s = initial_;
  s.queue_depth = queue_depth_.load();
  s.service_us = service_us_.load();
  // Rebuilt from the table, so that codes given a time since the start appear as well.
  s.service_by_code.clear();
  for (std::size_t c = 0; c < kCodes; ++c)
    if (auto us = service_by_code_[c].load(); us != kNoOwnService)
      s.service_by_code[static_cast<std::uint16_t>(c)] = us;
  return s;
}

// Lowering the depth cancels nothing. With 4 commands in service and a depth of 2, a handle
// without a slot gets EBUSY until fewer than 2 remain.
void Card::set_queue_depth(int depth) { queue_depth_.store(depth); }

void Card::set_service(std::optional<std::uint16_t> code, std::uint32_t us) {
  if (!code) return service_us_.store(us);
  // exchange returns the old value, so a code is counted the first time it gets a time and not
  // when that time changes.
  if (service_by_code_[*code].exchange(us) == kNoOwnService) coded_services_.fetch_add(1);
}

void Card::reset() {
  clear_faults();
  clear_records();
  unload_keys();
  queue_depth_.store(initial_.queue_depth);
  service_us_.store(initial_.service_us);
  // Emptied before the initial times are set again: set_service counts only codes that had none,
  // so leftover entries would leave the count too low.
  for (std::size_t c = 0; c < kCodes; ++c) service_by_code_[c].store(kNoOwnService);
  coded_services_.store(0);
  for (const auto& [code, us] : initial_.service_by_code) set_service(code, us);
}

}  // namespace zolt::cardsim

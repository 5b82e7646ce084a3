// The card's per-handle and per-node state. Each channel has its own lock, so
// commands on different handles never wait for one another; what a node and
// the whole card share is kept in atomics or taken only off the hot path.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "zolt_cardsim/model/card_types.h"
#include "zolt_cardsim/model/faults.h"

namespace zolt::cardsim {

using Clock = std::chrono::steady_clock;

// A stored key as a command carries it to an engine; only SM4 keys are used,
// so a copy of their 16 bytes is enough and costs no allocation.
struct StoredKey {
  std::size_t size = 0;  // the secret's length; the bytes are kept only when it is 16
  std::array<std::uint8_t, 16> bytes{};
};

struct Channel : std::enable_shared_from_this<Channel> {
  enum class State { kIdle, kInService, kWithheld, kReady };

  std::mutex mu;  // everything below
  HandleInfo info;
  Counters counters;
  FaultQueue faults;
  State state = State::kIdle;
  std::uint64_t generation = 0;  // changes when the pending command is replaced, reset or closed
  bool holds_slot = false;
  bool delayed = false;  // ready_at lies in the future
  Bytes request;         // the command waiting for an engine
  Bytes answer;          // capacity kept from one command to the next
  Clock::time_point ready_at;
};

struct NodeState {
  std::mutex mu;  // faults
  FaultQueue faults;
  std::atomic<bool> has_faults{false};  // lets an operation skip the lock when none is set
};

}  // namespace zolt::cardsim

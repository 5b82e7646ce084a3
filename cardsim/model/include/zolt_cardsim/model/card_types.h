// Settings, records and counters of the emulated card, shared by the card and
// its control interface.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string_view>

#include "zolt_cardsim/model/frame.h"
#include "zolt_cardsim/model/placement.h"

namespace zolt::cardsim {

// When a command whose work the card does at once (service time 0) is answered.
enum class WorkMode {
  kThroughput,  // the write returns first; SM4 then runs in an engine (a read may see EAGAIN)
  kInline,      // in the writing thread: the answer is ready when the write returns
};

struct Settings {
  int queue_depth = 32;           // commands in service card-wide before EBUSY
  std::uint32_t service_us = 20;  // service time of a command code not listed below
  std::map<std::uint16_t, std::uint32_t> service_by_code;
  int workers = 8;                    // commands carried out at once
  std::size_t record_limit = 4096;    // frames and control requests kept; 0: recording off
  std::uint32_t spin_us = 50;         // service times up to this are spun, longer ones slept
  std::size_t handle_history = 4096;  // closed handles kept listed (oldest dropped)
  WorkMode mode = WorkMode::kThroughput;
  std::uint32_t engine_spin_us = 300;  // an idle engine looks for work this long before it sleeps
  int spin_engines = 1 << 20;          // engines that may spin (look, or wait a service time) at once
  Placement placement;                 // where the FUSE threads and the engines run
};

// Which handles an inspection or a fault is about.
struct Scope {
  enum class Kind { kCard, kNode, kHandle } kind = Kind::kCard;
  int node = -1;
  std::uint64_t handle = 0;
};

struct HandleInfo {
  std::uint64_t id = 0;
  int node = -1;
  int pid = 0;                 // process (thread group) that opened it
  int tid = 0;                 // thread that opened it
  std::uint64_t open_seq = 0;  // 1 for the node's first successful open, and so on
  bool open = true;
};

// result: the count returned, or -errno.
struct FrameRecord {
  std::uint64_t seq = 0;
  std::uint64_t handle = 0;
  int node = -1;
  long result = 0;
  Bytes bytes;
};

struct IoctlRecord {
  std::uint64_t seq = 0;
  std::uint64_t handle = 0;
  int node = -1;
  unsigned cmd = 0;
  std::uint64_t arg = 0;
  int result = 0;  // 0 or -errno
};

struct Counters {
  std::uint64_t opens = 0, opens_failed = 0, closes = 0;
  std::uint64_t writes = 0, writes_accepted = 0, writes_failed = 0, writes_short = 0;
  std::uint64_t busy = 0, nokey = 0;
  std::uint64_t reads = 0, reads_eagain = 0, reads_failed = 0, answers = 0;
  std::uint64_t ioctls = 0, resets = 0, dropped = 0, probes = 0;

  Counters& operator+=(const Counters& o);
};

struct CounterField {
  std::string_view name;
  std::uint64_t Counters::*field;
};
inline constexpr std::array<CounterField, 17> kCounterFields{{
    {"opens", &Counters::opens},
    {"opens_failed", &Counters::opens_failed},
    {"closes", &Counters::closes},
    {"writes", &Counters::writes},
    {"writes_accepted", &Counters::writes_accepted},
    {"writes_failed", &Counters::writes_failed},
    {"writes_short", &Counters::writes_short},
    {"busy", &Counters::busy},
    {"nokey", &Counters::nokey},
    {"reads", &Counters::reads},
    {"reads_eagain", &Counters::reads_eagain},
    {"reads_failed", &Counters::reads_failed},
    {"answers", &Counters::answers},
    {"ioctls", &Counters::ioctls},
    {"resets", &Counters::resets},
    {"dropped", &Counters::dropped},
    {"probes", &Counters::probes},
}};

inline Counters& Counters::operator+=(const Counters& o) {
  for (const auto& f : kCounterFields) this->*f.field += o.*f.field;
  return *this;
}

}  // namespace zolt::cardsim

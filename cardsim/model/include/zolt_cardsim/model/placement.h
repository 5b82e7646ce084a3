// Where the daemon's threads run. A FUSE round trip between threads on two
// CPUs costs wake-ups that an idle CPU answers slowly (tens of microseconds on
// a virtual machine); on one CPU it is a switch. So by default `run` keeps the
// program and the FUSE threads on one CPU and the engines on the others.
#pragma once

#include <sched.h>

#include <optional>
#include <string>
#include <vector>

#include "zolt_cardsim/result.h"

namespace zolt::cardsim {

using CpuList = std::vector<int>;  // ascending, no repeats; empty: not placed

// What the command line asked for.
struct PlacementRequest {
  bool off = false;                // --no-placement
  std::optional<CpuList> fuse;     // --fuse-cpus
  std::optional<CpuList> engines;  // --engine-cpus
};

// Where the threads go; an empty list leaves them where they were started.
struct Placement {
  CpuList fuse;     // the FUSE threads (under run also the program)
  CpuList engines;  // the card's engines
};

// "0-3,8,10-11" (as taskset -c); ascending and without repeats on success.
support::Result<CpuList> parse_cpu_list(const std::string& text);
std::string format_cpu_list(const CpuList& cpus);  // "-" when empty

// The CPUs this thread may run on.
CpuList allowed_cpus();

// `run`: with no list given, the FUSE threads take `current` (the CPU the
// runner is on) and the engines the rest of `allowed`. `serve` places only
// what its options name (there is no program to follow). A list given
// alone leaves the other side the rest of `allowed`. Nothing is placed with
// --no-placement, or when `allowed` holds one CPU and no list was given.
Placement resolve_placement(const PlacementRequest& request, bool for_run, const CpuList& allowed, int current);

// The engines' CPUs of card `card` out of `cards`: `engines` cut into runs as
// even as can be, so that the cards' engines do not share CPUs while there are
// enough; with fewer CPUs than cards, one CPU each, taken in turn. Empty stays
// empty (not placed).
CpuList engine_share(const CpuList& engines, std::size_t card, std::size_t cards);

// Sets the calling thread's CPUs (threads it starts inherit them); a no-op for
// an empty list. The message names `what`.
support::Status pin_this_thread(const CpuList& cpus, const std::string& what);

}  // namespace zolt::cardsim

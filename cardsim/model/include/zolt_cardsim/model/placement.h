// Where the daemon's threads run, and whether its engines may look for work
// without sleeping. A FUSE round trip between threads on two CPUs costs
// wake-ups that an idle CPU answers slowly (tens of microseconds on a virtual
// machine); on one CPU it is a switch. But keeping the FUSE threads and the
// program on one CPU confines a program of many threads to it, so threads are
// placed only where a list says so; and an engine looks for work only where
// it has a CPU that neither the FUSE threads nor the program may use, since
// elsewhere it takes the CPU from a thread the card is waiting for.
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

// Only what the options name is placed (under `run` the program goes with the
// FUSE threads); a list given alone leaves the other side the rest of
// `allowed`, the CPUs the daemon may use.
Placement resolve_placement(const PlacementRequest& request, const CpuList& allowed);

// The engines' CPUs that no FUSE thread (and so, under `run`, no thread of
// the program) may use: how many engines may look for work at once. 0 when
// either side is left where it started, on every CPU the other may use.
int own_engine_cpus(const Placement& placement);

// The engines' CPUs of card `card` out of `cards`: `engines` cut into runs as
// even as can be, so that the cards' engines do not share CPUs while there are
// enough; with fewer CPUs than cards, one CPU each, taken in turn. Empty stays
// empty (not placed).
CpuList engine_share(const CpuList& engines, std::size_t card, std::size_t cards);

// Sets the calling thread's CPUs (threads it starts inherit them); a no-op for
// an empty list. The message names `what`.
support::Status pin_this_thread(const CpuList& cpus, const std::string& what);

}  // namespace zolt::cardsim

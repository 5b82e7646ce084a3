/*
 * Reads CPU lists from text, divides CPUs between the FUSE threads and the engines, and sets a
 * thread's affinity. The set operations rely on lists being ascending, which parse_cpu_list and
 * allowed_cpus ensure. An empty list means "not placed" rather than "no CPUs", so several
 * functions test for it first.
 */
#include "zolt_cardsim/model/placement.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "zolt_cardsim/model/control_args.h"

namespace zolt::cardsim {
namespace {

bool contains(const CpuList& cpus, int cpu) { return std::binary_search(cpus.begin(), cpus.end(), cpu); }

CpuList without(const CpuList& from, const CpuList& taken) {
  CpuList out;
  for (int c : from)
    if (!contains(taken, c)) out.push_back(c);
  return out;
}

}  // namespace

support::Result<CpuList> parse_cpu_list(const std::string& text) {
  CpuList cpus;
  const auto bad = [&] { return support::Error{"bad CPU list \"" + text + "\" (e.g. 0-3,8)"}; };
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    const auto dash = part.find('-');
    const auto first = parse_number(part.substr(0, dash));
    const auto last = dash == std::string::npos ? first : parse_number(part.substr(dash + 1));
    // Checked before the loop below, so a huge range is refused instead of being expanded; "3-1"
    // is refused too.
    if (!first || !last || *first > *last || *last >= CPU_SETSIZE) return bad();
    for (auto c = *first; c <= *last; ++c) cpus.push_back(static_cast<int>(c));
  }
  // getline yields no empty part after a final comma, so "0-3," is caught here. The empty() test
  // must come first: back() needs a non-empty text.
  if (cpus.empty() || text.back() == ',') return bad();
  // unique drops only adjacent repeats, hence the sort: "8,0-2,1" becomes 0,1,2,8.
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

std::string format_cpu_list(const CpuList& cpus) {
  if (cpus.empty()) return "-";
  std::string out;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    out += (out.empty() ? "" : ",") + std::to_string(cpus[i]) + (j > i ? "-" + std::to_string(cpus[j]) : "");
    i = j + 1;
  }
  return out;
}

CpuList allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CpuList out;
  // A failed call gives an empty list, which resolve_placement passes on as "not placed".
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

Placement resolve_placement(const PlacementRequest& request, const CpuList& allowed) {
  Placement p;
  if (request.off) return p;
  if (request.fuse) p.fuse = *request.fuse;
  if (request.engines) p.engines = *request.engines;
  if (request.fuse && !request.engines) p.engines = without(allowed, p.fuse);  // empty when the FUSE threads take all
  if (request.engines && !request.fuse) p.fuse = without(allowed, p.engines);
  return p;
}

int own_engine_cpus(const Placement& placement) {
  // Without this, unplaced FUSE threads would make every engine CPU count as the engines' own.
  if (placement.fuse.empty()) return 0;
  return static_cast<int>(without(placement.engines, placement.fuse).size());
}

CpuList engine_share(const CpuList& engines, std::size_t card, std::size_t cards) {
  if (engines.empty() || cards <= 1) return engines;
  const std::size_t n = engines.size();
  if (n < cards) return {engines[card % n]};
  // Each run ends where the next card's begins, so none overlap: 5 CPUs for 2 cards give [0,2) and
  // [2,5). Needs card < cards.
  const auto first = static_cast<long>(card * n / cards), last = static_cast<long>((card + 1) * n / cards);
  return CpuList(engines.begin() + first, engines.begin() + last);
}

support::Status pin_this_thread(const CpuList& cpus, const std::string& what) {
  if (cpus.empty()) return {};
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  // The error is the return value; errno is not set.
  if (int err = ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set))
    return support::sys_error("cannot place " + what + " on CPUs " + format_cpu_list(cpus), err);
  return {};
}

}  // namespace zolt::cardsim

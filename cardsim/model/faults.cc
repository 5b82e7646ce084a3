/*
 * Keeps scripted faults in order and hands out the first one matching an operation, until its
 * count is used up.
 */
#include "zolt_cardsim/model/faults.h"

#include <algorithm>

namespace zolt::cardsim {

bool FaultQueue::has(FaultOp op) const {
  return std::any_of(faults_.begin(), faults_.end(), [&](const Fault& f) { return f.op == op; });
}

std::optional<Fault> FaultQueue::take(FaultOp op) {
  auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) { return f.op == op; });
  if (it == faults_.end()) return std::nullopt;
  // With after 2 and count 1, two calls return nothing and the third returns the fault and removes
  // it; later faults for the same operation wait meanwhile.
  if (it->after > 0) {
    --it->after;
    return std::nullopt;
  }
  Fault acting = *it;
  if (--it->count <= 0) faults_.erase(it);
  return acting;
}

}  // namespace zolt::cardsim

// Nodes placed in the real /dev (root only): bind mounts of the FUSE files,
// removed again when the object goes.
#pragma once

#include <string>
#include <vector>

#include "zolt_cardsim/result.h"

namespace zolt::cardsim {

class RealDevNodes {
 public:
  RealDevNodes() = default;
  ~RealDevNodes() { remove(); }
  RealDevNodes(const RealDevNodes&) = delete;
  RealDevNodes& operator=(const RealDevNodes&) = delete;

  support::Status place(const std::string& mount, const std::vector<std::string>& nodes);
  void remove();

 private:
  std::vector<std::string> placed_;
};

}  // namespace zolt::cardsim

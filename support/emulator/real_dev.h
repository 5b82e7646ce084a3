// Nodes placed in the real /dev (root only): bind mounts of the FUSE files,
// removed again when the object goes.
#pragma once

#include <string>
#include <vector>

namespace zolt::cardsim {

class RealDevNodes {
 public:
  RealDevNodes() = default;
  ~RealDevNodes() { remove(); }
  RealDevNodes(const RealDevNodes&) = delete;
  RealDevNodes& operator=(const RealDevNodes&) = delete;

  bool place(const std::string& mount, const std::vector<std::string>& nodes, std::string* error);
  void remove();

 private:
  std::vector<std::string> placed_;
};

}  // namespace zolt::cardsim

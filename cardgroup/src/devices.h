// The device list of a group: "all" (or nothing) for every node the library
// lists, else node names separated by commas.
#pragma once

#include <string>
#include <vector>

namespace zolt::cardgroup {

struct DeviceList {
  int rc = 0;  // 0, or the result the group's open returns
  std::string error;
  std::vector<std::string> nodes;  // "/dev/zolt_pci1"
};

DeviceList parse_devices(const char* devices);

}  // namespace zolt::cardgroup

/*
 * Turns a caller's device list into full node paths, or into a result code with a message and no
 * paths. A null or empty list, or the word for every card, goes to the library's own listing;
 * other text is cut at its commas, and each name is completed, checked and added in the order
 * given. The first bad name ends the parse, so a caller gets the whole list or none of it.
 */
#include "devices.h"

#include <algorithm>
#include <string_view>

#include "zolt_cardgroup.h"
#include "zolt_pcie_api.h"

namespace zolt::cardgroup {
namespace {

constexpr std::string_view kDev = "/dev/";
constexpr std::string_view kNodePrefix = "/dev/zolt_pci";  // the library's rule for a card node's path

DeviceList listed_nodes() {
  char names[ZOLT_DEVNAME_MAX_SLOTS][ZOLT_DEVNAME_SLOT] = {};
  int filled = 0;
  DeviceList out;
  if (int rc = zolt_pcie_get_devnames(names, ZOLT_DEVNAME_MAX_SLOTS, &filled)) {
    return {rc, "cannot list the card nodes (result " + std::to_string(rc) + ")", {}};
  }
  for (int i = 0; i < filled && i < ZOLT_DEVNAME_MAX_SLOTS; ++i) {
    // The string is built up to the first zero byte, so one is forced into the slot's last place.
    names[i][ZOLT_DEVNAME_SLOT - 1] = '\0';
    out.nodes.emplace_back(names[i]);
  }
  if (out.nodes.empty()) return {ZOLT_ERR_NO_CARD, "no card node under /dev (no name beginning zolt_pci)", {}};
  return out;
}

}  // namespace

DeviceList parse_devices(const char* devices) {
  const std::string_view text = devices == nullptr ? std::string_view{} : devices;
  if (text.empty() || text == ZOLT_CARDGROUP_ALL) return listed_nodes();
  DeviceList out;
  // Running while at equals the size catches a trailing comma: "zolt_pci1," has size 10, at
  // becomes 10, and the last name is empty.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view name = text.substr(at, comma - at);
    at = comma + 1;
    if (name.empty()) return {ZOLT_CARDGROUP_ERR_DEVICES, "an empty name in the device list", {}};
    std::string path = name.starts_with(kDev) ? std::string(name) : std::string(kDev) + std::string(name);
    // A node right under /dev: no further folder, no way out of it.
    if (!path.starts_with(kNodePrefix) || path.find('/', kDev.size()) != std::string::npos ||
        path.size() >= ZOLT_CARDGROUP_NODE_LEN)
      return {ZOLT_ERR_RANGE, "'" + std::string(name) + "' is no card node (zolt_pci...)", {}};
    // Full paths are compared, so zolt_pci1 and /dev/zolt_pci1 count as one card.
    if (std::find(out.nodes.begin(), out.nodes.end(), path) != out.nodes.end())
      return {ZOLT_CARDGROUP_ERR_DEVICES, path + " is named twice in the device list", {}};
    if (out.nodes.size() == ZOLT_CARDGROUP_MAX_CARDS)
      return {ZOLT_CARDGROUP_ERR_DEVICES,
              "more than " + std::to_string(ZOLT_CARDGROUP_MAX_CARDS) + " cards in the device list",
              {}};
    out.nodes.push_back(std::move(path));
  }
  return out;
}

}  // namespace zolt::cardgroup

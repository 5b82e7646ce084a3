#include "card.h"

#include <string_view>
#include <vector>

#include "cli.h"
#include "codes.h"
#include "zolt_pcie_api.h"

namespace zolt::tool {
namespace {

// The library opens a node named by path only as /dev/zolt_pci*, and only
// once discovery has found one under /dev. A node elsewhere (the emulator's
// `serve --mount DIR`) would be refused for a reason that does not fit it.
constexpr std::string_view kNodePrefix = "/dev/zolt_pci";

void check_node_name(const std::string& device) {
  if (device.empty() || device.starts_with(kNodePrefix)) return;
  throw UsageError("cannot open " + printable(device) +
                   ": the library opens card nodes only as /dev/zolt_pci*; for the emulator's card, run '" +
                   "zolt-cardsim run -- " + program() +
                   " ...' instead, which gives it a private /dev holding "
                   "the card's nodes");
}

}  // namespace

CardHandle::CardHandle(const std::string& device) {
  check_node_name(device);
  if (const int rc = open(device.c_str()); rc != 0)
    library_failed(device.empty() ? "cannot open the card" : "cannot open " + printable(device), rc);
}

void library_failed(const std::string& what, int result) { throw Failure(what + ": " + describe_result(result)); }

std::span<const Node> card_nodes() {
  static const std::vector<Node> nodes = [] {
    char names[ZOLT_DEVNAME_MAX_SLOTS][ZOLT_DEVNAME_SLOT] = {};
    int filled = 0;
    std::vector<Node> out;
    const int rc = zolt_pcie_get_devnames(names, ZOLT_DEVNAME_MAX_SLOTS, &filled);
    if (rc != 0) library_failed("cannot list the card nodes", rc);
    for (int i = 0; i < filled && i < ZOLT_DEVNAME_MAX_SLOTS; ++i) {
      names[i][ZOLT_DEVNAME_SLOT - 1] = '\0';
      const std::string_view path = names[i];
      // The library's own rule: a node named zolt_pci_kx40... gets no SM2 reordering.
      const bool kx40 = path.starts_with(std::string(kNodePrefix) + "_kx40");
      out.push_back({std::string(path), kx40 ? ZOLT_CARD_KX40 : ZOLT_CARD_ORDINARY});
    }
    return out;
  }();
  return nodes;
}

}  // namespace zolt::tool

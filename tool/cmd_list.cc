// zoltcard list: what the library sees.
#include <cstdio>

#include "card.h"
#include "cli.h"
#include "commands.h"
#include "zolt_pcie_api.h"

namespace zolt::tool {

const char kListHelp[] =
    "Usage: zoltcard list\n"
    "Show the library's interface version, the card nodes under /dev (at most 5, in\n"
    "the order the directory lists them) and the kind of card each one is. The first\n"
    "node is the one the library opens when no node is named.\n"
    "\n"
    "Kinds: 201 ordinary; 202 a zolt_pci_kx40 node, whose SM2 data the library does\n"
    "not reorder.\n"
    "\n"
    "Exit status: 0 when a card node is there, 1 when there is none.\n";

// The version is printed before the nodes are looked up, so it appears even when there are none.
// That case ends in a Failure, which carries exit status 1.
int run_list(int argc, char** argv) {
  Options opts(argc, argv, kListHelp, "", {});
  // There are no options to act on, but next() must still run: it serves --help, rejects unknown
  // options and moves the scan on to the operands that rest() returns.
  while (opts.next() != -1) {
  }
  if (!opts.rest().empty()) throw UsageError("list takes no arguments");
  std::printf("library interface version %d\n", zolt_pcie_api_version());
  const auto nodes = card_nodes();
  if (nodes.empty()) {
    std::printf("card nodes: none\n");
    throw Failure("no card node under /dev (no name beginning zolt_pci)");
  }
  std::printf("card nodes: %zu\n", nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    // The path is padded to 24 characters to line up the kinds; a longer one is printed whole.
    std::printf("  %-24s kind %d (%s)%s\n", n.path.c_str(), n.kind,
                n.kind == ZOLT_CARD_KX40 ? "kx40, SM2 data not reordered" : "ordinary",
                i == 0 ? ", opened by default" : "");
  }
  return kExitOk;
}

}  // namespace zolt::tool

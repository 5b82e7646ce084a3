// zoltcard list: what the library sees.
#include <cstdio>

#include "card.h"
#include "cli.h"
#include "commands.h"
#include "group.h"
#include "zolt_pcie_api.h"

namespace zolt::tool {

// Prints the library's interface version, then the card nodes found, then the state of each card
// in a group made of all of them. run_list does the first two itself and print_card_states the
// third. The order matters for what the user still sees on a failure, since each part is printed
// before the next one is tried.
const char kListHelp[] =
    "Usage: zoltcard list [-t MS]\n"
    "Show the library's interface version, the card nodes under /dev (at most 5, in\n"
    "the order the directory lists them) and the kind of card each one is. The first\n"
    "node is the one the library opens when no node is named.\n"
    "\n"
    "Kinds: 201 ordinary; 202 a zolt_pci_kx40 node, whose SM2 data the library does\n"
    "not reorder.\n"
    "\n"
    "Then the state of each card as the card group (-d all) sees it, after a\n"
    "harmless command (CMD_RANDOM_GEN) to each: up, or out (no answer, or a\n"
    "transport failure) and since when, the jobs it finished and the failures\n"
    "counted against it.\n"
    "\n"
    "  -t, --timeout MS  time limit of each card's command (default " ZOLT_TIMEOUT_TEXT
    ")\n"
    "\n"
    "Exit status: 0 when a card node is there, 1 when there is none.\n";

namespace {

// The check has to come before the loop: it sends each card a command and counts those that are
// up, so the states read afterwards reflect that answer and not an earlier one.
void print_card_states(unsigned timeout) {
  const CardGroup group(ZOLT_CARDGROUP_ALL);
  int up = 0;
  if (int rc = zolt_cardgroup_check(group.get(), static_cast<int>(timeout), &up)) group_failed("card states", rc);
  std::printf("card states: %d up of %d\n", up, group.size());
  for (int i = 0; i < group.size(); ++i) {
    const zolt_cardgroup_card c = group.card(i);
    std::printf("  %-24s %s\n", c.node, describe_card_state(c).c_str());
  }
}

}  // namespace

int run_list(int argc, char** argv) {
  static const option kLongs[] = {{"timeout", required_argument, nullptr, 't'}};
  Options opts(argc, argv, kListHelp, "t:", kLongs);
  unsigned timeout = kDefaultTimeoutMs;
  for (int c; (c = opts.next()) != -1;) {
    if (c == 't') timeout = parse_timeout(opts.arg());
  }
  if (!opts.rest().empty()) throw UsageError("list takes no arguments");
  std::printf("library interface version %d\n", zolt_pcie_api_version());
  const auto nodes = card_nodes();
  if (nodes.empty()) {
    std::printf("card nodes: none\n");
    // The version and the 'none' line are already out by now. Throwing here also keeps
    // print_card_states from building a group with no cards.
    throw Failure("no card node under /dev (no name beginning zolt_pci)");
  }
  std::printf("card nodes: %zu\n", nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    std::printf("  %-24s kind %d (%s)%s\n", n.path.c_str(), n.kind,
                n.kind == ZOLT_CARD_KX40 ? "kx40, SM2 data not reordered" : "ordinary",
                i == 0 ? ", opened by default" : "");
  }
  // Comes last, so a group that cannot be made or checked still leaves the node list on the
  // screen.
  print_card_states(timeout);
  return kExitOk;
}

}  // namespace zolt::tool

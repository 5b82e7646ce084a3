// zoltcard random N: random bytes from the card.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "card.h"
#include "cli.h"
#include "codes.h"
#include "commands.h"
#include "group.h"
#include "io.h"
#include "zolt_cardops/random.h"

namespace zolt::tool {

// Copies random bytes from a card or a card group to the output in chunks of at most one frame.
// run_random opens the output first and then either a single card or a group, and the loop
// fetches, checks and writes one chunk at a time. The output is committed only after the last
// chunk, so an error or an interrupt on the way leaves by an exception without a commit.
const char kRandomHelp[] =
    "Usage: zoltcard random [OPTION]... N\n"
    "Write N random bytes from the card (CMD_RANDOM_GEN, at most 2032 bytes a frame)\n"
    "to standard output or a file, raw or as hexadecimal text.\n"
    "\n"
    "  -x, --hex           print hexadecimal text, one line\n"
    "  -o, --output FILE   write to FILE (it appears only once complete; a new file\n"
    "                      is 0600, one of your own replaced keeps its mode up to\n"
    "                      0600, another user's is not replaced); '-' is standard\n"
    "                      output, the default\n"
    "  -d, --device PATH   the card node to use (default: the first /dev/zolt_pci*);\n"
    "                      'all', or node names with commas between, for the card\n"
    "                      group: the bytes come from any card that is up\n"
    "  -t, --timeout MS    time limit of each command in milliseconds (default " ZOLT_TIMEOUT_TEXT
    ")\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "N is 1 to 1073741824. Raw bytes are not written to a terminal: use --hex.\n";

namespace {

// Returns only for a good outcome and throws or reports for the others, so its caller may use the
// buffer straight after it. The switch has no default, which lets the compiler warn when a new
// kind is not handled.
void check_random(const cardops::RandomOutcome& r) {
  using Kind = cardops::RandomOutcome::Kind;
  switch (r.kind) {
    case Kind::ok: return;
    case Kind::library: library_failed("CMD_RANDOM_GEN", r.result);
    case Kind::card_status: throw Failure("CMD_RANDOM_GEN: the card answered " + describe_status(r.status));
    case Kind::short_answer: throw Failure("CMD_RANDOM_GEN: the card's answer is shorter than asked for");
  }
}

}  // namespace

int run_random(int argc, char** argv) {
  static const option kLongs[] = {{"hex", no_argument, nullptr, 'x'},
                                  {"output", required_argument, nullptr, 'o'},
                                  {"device", required_argument, nullptr, 'd'},
                                  {"timeout", required_argument, nullptr, 't'}};
  Options opts(argc, argv, kRandomHelp, "xo:d:t:", kLongs);
  bool hex = false;
  std::string output = "-", device;
  unsigned timeout = kDefaultTimeoutMs;
  for (int c; (c = opts.next()) != -1;) {
    if (c == 'x') hex = true;
    if (c == 'o') output = opts.arg();
    if (c == 'd') device = opts.arg();
    if (c == 't') timeout = parse_timeout(opts.arg());
  }
  const auto rest = opts.rest();
  if (rest.size() != 1) throw UsageError("random takes one argument, the number of bytes");
  auto left = static_cast<std::size_t>(parse_number(rest[0], 1, std::int64_t{1} << 30, "byte count"));

  // Set up before the output is opened; the loop then looks for an interrupt ahead of each card
  // command.
  catch_interrupts();
  Output out(output, NewFile::Secret);
  // Tested before a card is opened, so a refused call asks the card for nothing.
  if (!hex && out.is_terminal()) throw UsageError("not writing raw bytes to a terminal; use --hex or --output");
  // Exactly one of these two is filled, and the loop picks its path by whether group is.
  std::optional<CardHandle> card;
  std::optional<CardGroup> group;
  if (names_group(device)) {
    group.emplace(device);
  } else {
    card.emplace(device);
  }
  std::array<std::uint8_t, cardops::kRandomMaxPerFrame> chunk{};
  while (left > 0) {
    check_interrupted();
    // A view of the front of chunk, cut short for the last piece: with 2032 bytes a frame, 5000
    // bytes come as 2032, 2032 and 936. It is never longer than left, so the subtraction below
    // cannot wrap.
    const auto part = std::span(chunk).first(std::min(left, chunk.size()));
    if (group) {
      if (int rc = zolt_cardgroup_random(group->get(), static_cast<int>(timeout), part.data(), part.size()))
        group_failed("random bytes from the card group", rc);
    } else {
      check_random(cardops::random_bytes(card->fd(), part, timeout));
    }
    if (hex) {
      const std::string text = to_hex(part);
      out.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    } else {
      out.write(part);
    }
    left -= part.size();
  }
  // The newline comes after the loop and not after each chunk, which keeps the text on one line.
  if (hex) out.write(std::array<std::uint8_t, 1>{'\n'});
  out.commit();
  return kExitOk;
}

}  // namespace zolt::tool

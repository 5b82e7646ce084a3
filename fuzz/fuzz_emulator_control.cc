// The emulator's control commands: any line gets an answer ending in "ok" or
// "err ...", and the card stays usable.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "zolt_cardsim/control/control.h"
#include "zolt_cardsim/model/card.h"
#include "zolt_cardsim/model/key_file.h"

namespace {

// Feeds each input as one control line to a single emulated card and aborts unless the reply's
// last line is an answer. The card and its key file are built on first use and live on, so the
// state left by earlier inputs can affect later ones.
struct Emulator {
  std::unique_ptr<zolt::cardsim::KeyFile> keys;
  std::unique_ptr<zolt::cardsim::Card> card;
};

Emulator& emulator() {
  static Emulator e = [] {
    char dir[] = "/tmp/zolt-fuzz-card-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    Emulator made;
    made.keys = std::make_unique<zolt::cardsim::KeyFile>(std::string(dir) + "/keystore");
    // The card gets a bare pointer to the key file. Moving made leaves that object where it is,
    // and keys, declared first, is destroyed after card.
    made.card = std::make_unique<zolt::cardsim::Card>(std::vector<std::string>{"zolt_pci0", "zolt_pci_kx40"},
                                                      zolt::cardsim::Settings{}, made.keys.get());
    return made;
  }();
  return e;
}

bool ends_as_answer(const std::string& out) {
  if (out.empty() || out.back() != '\n') return false;
  // Starts before the final newline to find the last line's beginning: "a\nok\n" has 5 characters,
  // the search from 3 finds 1, and "ok\n" remains.
  const auto last = out.rfind('\n', out.size() - 2);
  const std::string_view line = std::string_view(out).substr(last == std::string::npos ? 0 : last + 1);
  return line == "ok\n" || line.starts_with("err ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  Emulator& e = emulator();
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!ends_as_answer(zolt::cardsim::run_control_command(*e.card, *e.keys, line))) std::abort();
  return 0;
}

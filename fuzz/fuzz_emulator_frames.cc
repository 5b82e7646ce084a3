// The emulated card's frame handling: any request gets an answer frame of the
// card's layout (or a stored-key reference read within the frame).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zolt_cardsim/model/commands.h"
#include "zolt_cardsim/model/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zolt::cardsim::ByteView request(data, size);
  bool short_frame = false;
  (void)zolt::cardsim::stored_key_ref(request, &short_frame);
  static zolt::cardsim::Bytes answer;  // reused, as the card reuses a handle's answer buffer
  zolt::cardsim::answer_plain(request, &answer);
  if (answer.size() < 16 || answer.size() > 4096) std::abort();
  return 0;
}

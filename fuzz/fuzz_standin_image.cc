// The stand-in's backup images: any bytes offered as an image of this card are
// refused unless they are one, and an image the card sealed opens whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "zolt_cardsim/standin/backup_image.h"
#include "zolt_cardsim/standin/card_state.h"

namespace {

const zolt::ctl::CardState& card() {
  static const zolt::ctl::CardState c = [] {
    zolt::ctl::CardState s;
    s.backup_secret.assign(32, 0x5A);
    s.kek.assign(16, 0x11);
    s.kek_cv.assign(16, 0x22);
    return s;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zolt::ctl::ImageContent content;
  (void)zolt::ctl::open_image(card(), zolt::ctl::ByteView(data, size), &content);
  // The first bytes as an SM4 key survive sealing and opening.
  zolt::ctl::KeyList keys(1);
  keys[0].alg = 0;
  keys[0].index = 1;
  keys[0].secret.assign(16, 0);
  std::copy_n(data, size < 16 ? size : 16, keys[0].secret.begin());
  const zolt::ctl::Bytes image = zolt::ctl::seal_image(card(), keys);
  if (image.empty()) return 0;
  zolt::ctl::ImageContent back;
  if (zolt::ctl::open_image(card(), image, &back) != 0 || back.keys.size() != 1 ||
      back.keys[0].secret != keys[0].secret)
    std::abort();
  return 0;
}

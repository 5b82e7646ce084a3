// The stand-in's backup images: any bytes offered as an image of this card are
// refused unless they are one, and an image the card sealed opens whole.
#include <cstdint>
#include <cstdlib>

#include "backup_image.h"
#include "card_state.h"

namespace {

const zolt::ctl::CardState& card() {
  static const zolt::ctl::CardState c = [] {
    zolt::ctl::CardState s;
    s.backup_secret.assign(32, 0x5A);
    s.kek.assign(16, 0x11);
    return s;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zolt::ctl::ImageContent content;
  (void)zolt::ctl::open_image(card(), zolt::ctl::ByteView(data, size), &content);
  // The same bytes as a key's secret survive sealing and opening.
  zolt::ctl::KeyList keys(1);
  keys[0].alg = 0;
  keys[0].index = 1;
  keys[0].secret.assign(data, data + (size < 64 ? size : 64));
  const zolt::ctl::Bytes image = zolt::ctl::seal_image(card(), keys);
  if (image.empty()) return 0;
  zolt::ctl::ImageContent back;
  if (zolt::ctl::open_image(card(), image, &back) != 0 || back.keys.size() != 1 ||
      back.keys[0].secret != keys[0].secret)
    std::abort();
  return 0;
}

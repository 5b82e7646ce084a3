// Backup images: the card's keys and key-related state, encrypted and
// authenticated under keys derived from the card's own backup secret, so only
// the card that made an image accepts it, whole and exactly as long as made.
//   "ZOLTIMG1" | payload length (u32, big-endian) | IV (16) | SM4-CTR payload | HMAC-SM3 tag (32)
// The tag covers everything before it. The payload holds the card's
// generation when the image was made; an image older than the newest one made
// or restored on the card is refused, so no image brings back what a later one
// (or the changes before it) removed.
#pragma once

#include "zolt_cardsim/standin/card_state.h"

namespace zolt::ctl {

struct ImageContent {
  KeyList keys;
  Lifecycle life = Lifecycle::kFactory;
  Bytes kek, kek_cv;
  std::vector<KeyPassword> key_passwords;
  std::uint64_t generation = 0;  // 0 in images made before images carried it
};

// Empty when the card's cryptography failed.
Bytes seal_image(const CardState& card, const KeyList& keys);
// ZOLT_CTL_OK, or ZOLT_CTL_ERR_BAD_IMAGE for anything but an intact image of
// this card not older than s.newest_image.
int open_image(const CardState& card, ByteView image, ImageContent* out);

}  // namespace zolt::ctl

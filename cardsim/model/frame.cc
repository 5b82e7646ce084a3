#include "zolt_cardsim/model/frame.h"

namespace zolt::cardsim {

std::optional<KeyRef> stored_key_ref(ByteView frame, bool* short_frame) {
  KeyRef ref;  // stays {0, 0} for a frame too short for its fields
  const int found = wire::key_reference(frame, &ref.type, &ref.index);
  *short_frame = found == ZOLT_KEY_REF_SHORT;
  if (found == ZOLT_KEY_REF_NONE) return std::nullopt;
  return ref;
}

}  // namespace zolt::cardsim

// Which command words carry a stored-key reference, and where.
#include "key_probe.h"

namespace zolt {

int _get_type_index(ConstBytes request, int* key_type, int* key_index) {
  *key_type = ZOLT_KEY_TYPE_NONE;
  *key_index = 0;
  if (request.size() < ZOLT_FRAME_HEADER_LEN) return -1;
  // Left as set above unless the reference is read whole.
  return wire::key_reference(request, key_type, key_index) == ZOLT_KEY_REF_FOUND ? 0 : -1;
}

// The low 12 bits are dropped before comparing, so 0x12345678 counts as 0x12345000. No length is
// checked here: the frame must already hold the index word.
void counter_frame_key(ConstBytes frame, int* key_type, int* key_index) {
  *key_type = (command_word(frame) & ~0xFFFu) == ZOLT_WORD_CTR_STORED_KEY ? ZOLT_KEY_TYPE_SM4 : ZOLT_KEY_TYPE_SM2;
  *key_index = static_cast<int>(load_be32(frame, ZOLT_CTR_KEY_OFFSET));
}

}  // namespace zolt

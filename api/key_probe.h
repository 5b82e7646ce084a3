// Stored-key references in request frames, and the probe that asks the card
// whether a stored key exists (which also makes the card load it).
#pragma once

#include <cstdint>

#include "frame.h"

namespace zolt {

// Finds the key type and index that the request's command word names. Returns
// 0, or -1 with type 15 and index 0 when the word names none or the request is
// too short to hold the fields it names.
int _get_type_index(ConstBytes request, int* key_type, int* key_index);

// The key reference a counter-mode frame would be refused for: type 0 for the
// stored-key SM4 form, otherwise 2; the index is the big-endian word at 16.
void counter_frame_key(ConstBytes frame, int* key_type, int* key_index);

// How a key probe ended: 0 (the card holds the key), the card's answer that
// it does not, or the probe's own failure (a write or read error, a time-out).
// The number alone cannot tell the last two apart: a status word read
// big-endian may equal an errno value.
struct ProbeEnd {
  int rc = 0;
  bool answered = false;  // rc is the card's answer: its non-zero status word read big-endian
};

// _check_key_exist, for a key reference that may have been read from key bytes
// (the counter-mode frame of the key-in-body form names its key so): with
// `index_is_key` the probe's lines show the index as 0 and its trace shows the
// frame's index bytes as zeros. The card is asked with the index all the same.
ProbeEnd probe_key(int fd, std::int64_t timeout_us, int key_type, int key_index, bool index_is_key);
inline int check_key_exist(int fd, std::int64_t timeout_us, int key_type, int key_index, bool index_is_key) {
  return probe_key(fd, timeout_us, key_type, key_index, index_is_key).rc;
}

using wire::build_probe_frame;

}  // namespace zolt

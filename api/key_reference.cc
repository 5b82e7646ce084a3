// Which command words carry a stored-key reference, and where.
#include <array>

#include "key_probe.h"

namespace zolt {
namespace {

struct KeyRefRow {
  std::uint32_t word;
  int type;                 // ZOLT_KEY_TYPE_IN_BODY: the big-endian word at type_at
  std::uint32_t type_at;
  std::uint32_t index_at;
};

// Each row brings its own trailing comma, so the list expands to the initialiser and std::array
// deduces its length from it.
#define ZOLT_KEY_REF_ROW(word, type, type_at, index_at) KeyRefRow{word, type, type_at, index_at},
constexpr std::array kKeyRefs{ZOLT_KEY_REFERENCES(ZOLT_KEY_REF_ROW)};
#undef ZOLT_KEY_REF_ROW

}  // namespace

int _get_type_index(ConstBytes request, int* key_type, int* key_index) {
  *key_type = kNoKeyType;
  *key_index = 0;
  // Tested before command_word reads the header; the outputs already hold their none values.
  if (request.size() < ZOLT_FRAME_HEADER_LEN) return -1;
  const std::uint32_t word = command_word(request);
  for (const auto& row : kKeyRefs) {
    if (row.word != word) continue;
    // The later of the two fields must fit whole: offsets 16 and 20 need 24 bytes.
    const std::uint32_t needed = std::max(row.type_at, row.index_at) + 4;
    if (request.size() < needed) return -1;  // never read past the request
    *key_type = row.type == ZOLT_KEY_TYPE_IN_BODY ? static_cast<int>(load_be32(request, row.type_at)) : row.type;
    *key_index = static_cast<int>(load_be32(request, row.index_at));
    return 0;
  }
  return -1;
}

// The low 12 bits are dropped before comparing, so 0x12345678 counts as 0x12345000. No length is
// checked here: the frame must already hold the index word.
void counter_frame_key(ConstBytes frame, int* key_type, int* key_index) {
  *key_type = (command_word(frame) & ~0xFFFu) == ZOLT_WORD_CTR_STORED_KEY ? ZOLT_KEY_TYPE_SM4 : ZOLT_KEY_TYPE_SM2;
  *key_index = static_cast<int>(load_be32(frame, ZOLT_CTR_KEY_OFFSET));
}

}  // namespace zolt

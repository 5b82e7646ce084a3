#include "zolt_cardsim/model/frame.h"

#include <algorithm>
#include <array>

namespace zolt::cardsim {
namespace {

struct KeyRefRow {
  std::uint32_t word;
  int type;  // ZOLT_KEY_TYPE_IN_BODY: big-endian at type_at
  std::size_t type_at;
  std::size_t index_at;
};

// The command words of the card's stored-key commands and where their key
// reference lies.
#define ZOLT_KEY_REF_ROW(word, type, type_at, index_at) KeyRefRow{word, type, type_at, index_at},
constexpr std::array kKeyRefs{ZOLT_KEY_REFERENCES(ZOLT_KEY_REF_ROW)};
#undef ZOLT_KEY_REF_ROW

}  // namespace

std::optional<KeyRef> stored_key_ref(ByteView frame, bool* short_frame) {
  *short_frame = false;
  const std::uint32_t word = command_word(frame);
  for (const auto& row : kKeyRefs) {
    if (row.word != word) continue;
    std::size_t need = std::max(row.index_at, row.type == ZOLT_KEY_TYPE_IN_BODY ? row.type_at : 0) + 4;
    if (frame.size() < need) {
      *short_frame = true;
      return KeyRef{};
    }
    int type = row.type == ZOLT_KEY_TYPE_IN_BODY ? static_cast<int>(load_be32(frame, row.type_at)) : row.type;
    return KeyRef{type, static_cast<int>(load_be32(frame, row.index_at))};
  }
  return std::nullopt;
}

}  // namespace zolt::cardsim

#include "frame.h"

#include <array>

namespace zolt::cardsim {
namespace {

constexpr int kTypeInBody = -1;

struct KeyRefRow {
  std::uint32_t word;
  int type;            // kTypeInBody: big-endian at type_at
  std::size_t type_at;
  std::size_t index_at;
};

// The command words of the card's stored-key commands and where their key
// reference lies.
constexpr std::array<KeyRefRow, 21> kKeyRefs{{
    {0x0E009000, 0, 0, 16}, {0x0E009010, 0, 0, 16}, {0x0E009020, 0, 0, 16}, {0x0E009100, 0, 0, 16},
    {0x0E009110, 0, 0, 16}, {0x0E009111, 0, 0, 16}, {0x0E009120, 0, 0, 16},
    {0x0E00C112, 2, 0, 16}, {0x0E00C113, 2, 0, 16}, {0x0E00C114, 2, 0, 16}, {0x0E00C115, 2, 0, 16},
    {0x0E00C117, 2, 0, 16},
    {0x0E008600, 9, 0, 16}, {0x0E008700, 9, 0, 16}, {0x0E008900, 9, 0, 16},
    {0x0E01C412, kTypeInBody, 16, 20}, {0x0E01C413, kTypeInBody, 16, 20}, {0x0E01C417, kTypeInBody, 16, 20},
    {0x0E01C414, 4, 0, 16}, {0x0E01C415, 4, 0, 16},
    {0x0E01C401, kTypeInBody, 16, 32},
}};

}  // namespace

std::optional<KeyRef> stored_key_ref(ByteView frame, bool* short_frame) {
  *short_frame = false;
  const std::uint32_t word = command_word(frame);
  for (const auto& row : kKeyRefs) {
    if (row.word != word) continue;
    std::size_t need = std::max(row.index_at, row.type == kTypeInBody ? row.type_at : 0) + 4;
    if (frame.size() < need) {
      *short_frame = true;
      return KeyRef{};
    }
    int type = row.type == kTypeInBody ? static_cast<int>(be32(frame, row.type_at)) : row.type;
    return KeyRef{type, static_cast<int>(be32(frame, row.index_at))};
  }
  return std::nullopt;
}

}  // namespace zolt::cardsim

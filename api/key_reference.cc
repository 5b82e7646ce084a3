// Which command words carry a stored-key reference, and where.
#include <array>

#include "key_probe.h"

namespace zolt {
namespace {

constexpr int kTypeInBody = -1;

struct KeyRefRow {
  std::uint32_t word;
  int type;                 // kTypeInBody: the big-endian word at type_at
  std::uint32_t type_at;
  std::uint32_t index_at;
};

constexpr std::array<KeyRefRow, 21> kKeyRefs{{
    {0x0E009000, 0, 0, 16},  {0x0E009010, 0, 0, 16},  {0x0E009020, 0, 0, 16},
    {0x0E009100, 0, 0, 16},  {0x0E009110, 0, 0, 16},  {0x0E009111, 0, 0, 16},
    {0x0E009120, 0, 0, 16},  {0x0E00C112, 2, 0, 16},  {0x0E00C113, 2, 0, 16},
    {0x0E00C114, 2, 0, 16},  {0x0E00C115, 2, 0, 16},  {0x0E00C117, 2, 0, 16},
    {0x0E008600, 9, 0, 16},  {0x0E008700, 9, 0, 16},  {0x0E008900, 9, 0, 16},
    {0x0E01C412, kTypeInBody, 16, 20}, {0x0E01C413, kTypeInBody, 16, 20},
    {0x0E01C417, kTypeInBody, 16, 20}, {0x0E01C414, 4, 0, 16},
    {0x0E01C415, 4, 0, 16},  {0x0E01C401, kTypeInBody, 16, 32},
}};

}  // namespace

int _get_type_index(ConstBytes request, int* key_type, int* key_index) {
  *key_type = kNoKeyType;
  *key_index = 0;
  if (request.size() < ZOLT_FRAME_HEADER_LEN) return -1;
  const std::uint32_t word = command_word(request);
  for (const auto& row : kKeyRefs) {
    if (row.word != word) continue;
    const std::uint32_t needed = std::max(row.type_at, row.index_at) + 4;
    if (request.size() < needed) return -1;  // never read past the request
    *key_type = row.type == kTypeInBody ? static_cast<int>(load_be32(request, row.type_at)) : row.type;
    *key_index = static_cast<int>(load_be32(request, row.index_at));
    return 0;
  }
  return -1;
}

void counter_frame_key(ConstBytes frame, int* key_type, int* key_index) {
  *key_type = (command_word(frame) & ~0xFFFu) == 0x0E009000u ? 0 : 2;
  *key_index = static_cast<int>(load_be32(frame, 16));
}

void build_probe_frame(std::span<std::uint8_t, 28> frame, int key_type, int key_index) {
  std::fill(frame.begin(), frame.end(), 0);
  store_le32(frame, ZOLT_FRAME_CMD_WORD_OFFSET, 0x000D1101);
  store_le32(frame, ZOLT_FRAME_BODY_LEN_OFFSET, 12);
  store_be32(frame, 16, static_cast<std::uint32_t>(key_type));
  store_be32(frame, 20, static_cast<std::uint32_t>(key_index));
}

}  // namespace zolt

// The command index whose SM2 reordering a management frame gets, taken from
// its command word; it never names a table row for anything else.
#pragma once

#include <cstdint>

namespace zolt {

inline constexpr std::uint32_t kNoSm2Index = 89;

// 0xC114, 0xC115, 0xC117 (encrypt, decrypt, key exchange) in their plain form
// (4, 5, 6) or, with the qualifier 0x0E00, their stored-key form (22, 23, 24).
constexpr std::uint32_t manage_sm2_index(std::uint32_t command_word) {
  const bool stored_key = (command_word >> 16) == 0x0E00;
  switch (command_word & 0xFFFFu) {
    case 0xC114: return stored_key ? 22 : 4;
    case 0xC115: return stored_key ? 23 : 5;
    case 0xC117: return stored_key ? 24 : 6;
    default: return kNoSm2Index;
  }
}

}  // namespace zolt

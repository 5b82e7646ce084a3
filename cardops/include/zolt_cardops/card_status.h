// The status words of the emulated card's answers (bytes 8-11, least
// significant byte first): their numbers, names and meanings, for the
// emulator that sends them and the programs that explain them. A card of
// other make may send words of its own.
#pragma once

#include <cstdint>

#include "zolt_cardops/results.h"

namespace zolt::cardops {

enum CardStatus : std::uint32_t {
  CARD_OK = 0,
  CARD_FRAME_LEN = 1,
  CARD_NO_KEY = 2,
  CARD_KEY_LEN = 3,
  CARD_BLOCKS = 4,
  CARD_NO_RANDOM = 5,
};

#define ZOLT_CARDOPS_STATUS(word, text) \
  NamedCode { .code = (word), .name = #word, .meaning = (text) }

inline constexpr NamedCode kCardStatuses[] = {
    ZOLT_CARDOPS_STATUS(CARD_OK, "the card carried the command out"),
    ZOLT_CARDOPS_STATUS(CARD_FRAME_LEN,
                        "frame length is not body length + 16, or the frame is too short for its fields"),
    ZOLT_CARDOPS_STATUS(CARD_NO_KEY, "no such key"),
    ZOLT_CARDOPS_STATUS(CARD_KEY_LEN, "not a 16-byte SM4 key"),
    ZOLT_CARDOPS_STATUS(CARD_BLOCKS, "SM4 data is not a whole number of 16-byte blocks"),
    ZOLT_CARDOPS_STATUS(CARD_NO_RANDOM, "the card's random source gave no bytes"),
};

#undef ZOLT_CARDOPS_STATUS

// The row of a status word; nullptr for a word the emulated card never sends.
constexpr const NamedCode* card_status(long long word) { return find_code(kCardStatuses, word); }

// The key probe passes the status word of its answer on read most
// significant byte first: what the library returns for `status`.
constexpr std::uint32_t probe_result(std::uint32_t status) {
  return (status >> 24) | ((status >> 8) & 0xFF00) | ((status << 8) & 0xFF0000) | (status << 24);
}

// The key probe's result for "no such key".
inline constexpr int kProbeNoKey = static_cast<int>(probe_result(CARD_NO_KEY));

}  // namespace zolt::cardops

// The library and the emulated card each keep their own table of the
// stored-key command words and where a word's key reference lies (the card
// is meant to stand apart from the library). This holds the two against each
// other, so a slip in copying one of them shows.
#include <gtest/gtest.h>

#include <set>

#include "zolt_cardsim/model/card_types.h"  // the card's frame.h: stored_key_ref
#include "api/key_probe.h"   // the library's _get_type_index

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Named {
  bool readable = false;  // names a key and holds its fields
  int type = 0;
  int index = 0;
  bool operator==(const Named&) const = default;
};

Bytes frame_of(std::uint32_t word, std::size_t length) {
  Bytes f(length);
  for (std::size_t i = 0; i < length; ++i) f[i] = static_cast<std::uint8_t>(i * 7 + 3);  // every word distinct
  for (int i = 0; i < 4; ++i) f[ZOLT_FRAME_CMD_WORD_OFFSET + i] = static_cast<std::uint8_t>(word >> (8 * i));
  return f;
}

Named by_library(const Bytes& f) {
  Named n;
  n.readable = zolt::_get_type_index(f, &n.type, &n.index) == 0;
  return n.readable ? n : Named{};
}

Named by_card(const Bytes& f) {
  bool short_frame = false;
  auto ref = zolt::cardsim::stored_key_ref(f, &short_frame);
  if (!ref || short_frame) return {};
  return Named{true, ref->type, ref->index};
}

constexpr std::size_t kLong = 48;  // holds every reference's fields

// Every code under the usual qualifiers; then every qualifier of each code
// that named a key.
const std::set<std::uint32_t>& words_to_try() {
  static const std::set<std::uint32_t> tried = [] {
    std::set<std::uint32_t> words, codes;
    for (std::uint32_t q : {0x0000u, 0x0E00u, 0x0E01u, 0x0E02u, 0x0F00u})
      for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
        const std::uint32_t word = q << 16 | code;
        words.insert(word);
        if (by_library(frame_of(word, kLong)).readable || by_card(frame_of(word, kLong)).readable) codes.insert(code);
      }
    for (std::uint32_t code : codes)
      for (std::uint32_t q = 0; q <= 0xFFFF; ++q) words.insert(q << 16 | code);
    return words;
  }();
  return tried;
}

TEST(KeyRefTables, LibraryAndCardReadTheSameReferenceFromEveryWord) {
  int named = 0;
  for (std::uint32_t word : words_to_try()) {
    const Bytes f = frame_of(word, kLong);
    const Named lib = by_library(f), card = by_card(f);
    ASSERT_EQ(lib, card) << std::hex << "word 0x" << word << ": library type " << lib.type << " index " << lib.index
                         << ", card type " << card.type << " index " << card.index;
    named += lib.readable;
  }
  EXPECT_EQ(named, 21) << "the stored-key command words";
}

TEST(KeyRefTables, BothRefuseTheSameShortFrames) {
  for (std::uint32_t word : words_to_try()) {
    if (!by_library(frame_of(word, kLong)).readable) continue;
    for (std::size_t length = ZOLT_FRAME_HEADER_LEN; length < kLong; ++length) {
      const Bytes f = frame_of(word, length);
      ASSERT_EQ(by_library(f), by_card(f)) << std::hex << "word 0x" << word << std::dec << ", " << length << " bytes";
    }
  }
}

}  // namespace

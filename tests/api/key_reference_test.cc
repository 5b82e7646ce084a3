// Key references found in request frames, and the probe frame.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "api/key_probe.h"

namespace {

// Builds a frame of exactly len bytes, which must be at least 12 to hold the command word. Only
// whole body words are written: a length of 23 fills offset 16 and leaves bytes 20 to 22 at zero.
std::vector<std::uint8_t> request(std::uint32_t word, std::size_t len) {
  std::vector<std::uint8_t> f(len, 0);
  zolt::store_le32(f, 8, word);
  for (std::size_t at = 16; at + 4 <= len; at += 4) zolt::store_be32(f, at, static_cast<std::uint32_t>(at));
  return f;
}

// A result of 0 means a reference was found. With -1 the type is expected to be 15 and the index
// 0.
struct KeyRefCase {
  std::uint32_t word;
  std::size_t len;
  int result, type, index;
};

TEST(KeyReference, CommandWordsAndTheirFields) {
  // Body words hold their own offset, so the index tells which field was read.
  const KeyRefCase cases[] = {
      {0x0E009000, 20, 0, 0, 16},
      {0x0E009111, 64, 0, 0, 16},
      {0x0E009120, 64, 0, 0, 16},
      {0x0E00C112, 64, 0, 2, 16},
      {0x0E00C117, 64, 0, 2, 16},
      {0x0E008600, 64, 0, 9, 16},
      {0x0E008900, 64, 0, 9, 16},
      {0x0E01C412, 24, 0, 16, 20},
      {0x0E01C417, 64, 0, 16, 20},
      {0x0E01C414, 64, 0, 4, 16},
      {0x0E01C415, 64, 0, 4, 16},
      {0x0E01C401, 36, 0, 16, 32},
      {0x0E009010, 20, 0, 0, 16},
      {0x0E009020, 20, 0, 0, 16},
      {0x0E009100, 20, 0, 0, 16},
      {0x0E009110, 20, 0, 0, 16},
      {0x0E00C113, 20, 0, 2, 16},
      {0x0E00C114, 20, 0, 2, 16},
      {0x0E00C115, 20, 0, 2, 16},
      {0x0E008700, 20, 0, 9, 16},
      {0x0E01C413, 24, 0, 16, 20},
      // no reference: HMAC update, plain qualifier, unknown words
      {0x0E008800, 64, -1, 15, 0},
      {0x0000C112, 64, -1, 15, 0},
      {0x00009000, 64, -1, 15, 0},
      {0x0E01C10E, 64, -1, 15, 0},
      // too short for the fields the word names
      {0x0E009000, 19, -1, 15, 0},
      {0x0E01C412, 23, -1, 15, 0},
      {0x0E01C401, 35, -1, 15, 0},
      {0x0E009000, 12, -1, 15, 0},
  };
  for (const auto& c : cases) {
    auto f = request(c.word, c.len);
    // Starting from -7 proves that both outputs are written even when no reference is found.
    int type = -7, index = -7;
    // For 0x0E01C412 the type comes from offset 16 and the index from 20, so those very numbers
    // are expected. For 0x0E00C112 the type is fixed at 2 and only the index is read, from offset
    // 16.
    EXPECT_EQ(zolt::_get_type_index(f, &type, &index), c.result) << std::hex << c.word << " len " << c.len;
    EXPECT_EQ(type, c.type) << std::hex << c.word;
    EXPECT_EQ(index, c.index) << std::hex << c.word;
  }
}

// Type and index are not adjacent in this command: they sit at offsets 16 and 32, and the words
// between them play no part in the result.
TEST(KeyReference, SymmetricOperationTakesTypeAndIndexFromTheBody) {
  std::vector<std::uint8_t> f(48, 0);
  zolt::store_le32(f, 8, 0x0E01C401);
  zolt::store_be32(f, 16, 3);
  zolt::store_be32(f, 32, 0x11);
  int type = 0, index = 0;
  EXPECT_EQ(zolt::_get_type_index(f, &type, &index), 0);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(index, 17);
}

TEST(KeyProbe, FrameByteForByte) {
  std::array<std::uint8_t, 28> f{};
  zolt::build_probe_frame(f, 2, 7);
  // The word 0x000D1101 and the length 12 are stored low byte first; type 2 and index 7 follow
  // high byte first, and the last four bytes stay zero.
  const std::array<std::uint8_t, 28> want{0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x11, 0x0D, 0x00, 0x0C, 0,
                                          0, 0, 0, 0, 0, 2, 0, 0, 0,    7,    0,    0,    0,    0};
  EXPECT_EQ(f, want);
}

// With a stored key, the pair is type 0 and the index at offset 16. With the key in the body, it
// is type 2 and the first four key bytes read as a big-endian index, so 01 23 45 67 becomes
// 0x01234567.
TEST(KeyProbe, CounterFramesProbeTheirOwnReference) {
  std::vector<std::uint8_t> stored(36, 0), in_body(48, 0);
  zolt::store_le32(stored, 8, 0x0E009000);
  zolt::store_be32(stored, 16, 5);
  zolt::store_le32(in_body, 8, 0x00009000);
  const std::uint8_t key[4] = {0x01, 0x23, 0x45, 0x67};
  std::copy(key, key + 4, in_body.begin() + 16);
  int type = -1, index = -1;
  zolt::counter_frame_key(stored, &type, &index);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(index, 5);
  zolt::counter_frame_key(in_body, &type, &index);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(index, 0x01234567);
}

}  // namespace

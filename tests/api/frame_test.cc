// The frame codec of the public header, time limits and the elapsed-time rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>

#include "api/frame.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"

namespace {

// The two byte orders meet in one frame: 0x0E009000 is stored as 00 90 00 0E in the header, while
// the body's 5 is stored as 00 00 00 05. The command code is the low half of the word, 0x9000.
TEST(Frame, HeaderWordsAreLittleEndianBodyIntegersBigEndian) {
  std::array<std::uint8_t, 24> f{};
  zolt::store_le32(f, 8, 0x0E009000);
  zolt::store_le32(f, 12, 8);
  zolt::store_be32(f, 16, 5);
  const std::array<std::uint8_t, 12> wire{0x00, 0x90, 0x00, 0x0E, 8, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_TRUE(std::equal(wire.begin(), wire.end(), f.begin() + 8));
  EXPECT_EQ(zolt::command_word(f), 0x0E009000u);
  EXPECT_EQ(zolt::command_code(f), 0x9000u);
  EXPECT_EQ(zolt::body_length(f), 8u);
  EXPECT_EQ(zolt::load_be32(f, 16), 5u);
}

TEST(Frame, HeaderBuilderInBothByteOrders) {
  struct Case {
    zolt_byte_order order;
    std::array<std::uint8_t, 8> words;  // bytes 8 to 15
  };
  const Case cases[] = {
      {ZOLT_LSB_FIRST, {0x0D, 0xC1, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00}},
      {ZOLT_MSB_FIRST, {0x00, 0x00, 0xC1, 0x0D, 0x00, 0x00, 0x00, 0x20}},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 20> f;
    // A filler other than zero shows exactly which bytes the builder writes: it must clear bytes 0
    // to 7, fill 8 to 15 and leave the body from 16 on alone.
    f.fill(0xEE);
    zolt::wire::put_header(f, zolt_command_word(zolt_cmd_code(ZOLT_CMD_RANDOM_GEN), ZOLT_QUALIFIER_NONE), 32, c.order);
    EXPECT_TRUE(std::all_of(f.begin(), f.begin() + 8, [](std::uint8_t b) { return b == 0; })) << c.order;
    EXPECT_TRUE(std::equal(c.words.begin(), c.words.end(), f.begin() + 8)) << c.order;
    EXPECT_TRUE(std::all_of(f.begin() + 16, f.end(), [](std::uint8_t b) { return b == 0xEE; })) << c.order;
    // Reading the length back in the same order must return the 32 that was stored.
    EXPECT_EQ(zolt::wire::load32(f, 12, c.order), 32u);
  }
}

// A command word has the qualifier in its upper half and the code in its lower half. In the fourth
// check the 0x0F01 that came with the code is dropped, and the qualifier's 0x0E01 takes its place.
TEST(Frame, CommandWordsJoinCodeAndQualifier) {
  EXPECT_EQ(ZOLT_WORD_PROBE, 0x000D1101u);
  EXPECT_EQ(ZOLT_WORD_CTR_STORED_KEY, 0x0E009000u);
  EXPECT_EQ(ZOLT_WORD_CTR_KEY_IN_BODY, 0x00009000u);
  EXPECT_EQ(zolt_command_word(0x0F01C10E, ZOLT_QUALIFIER_STORED_KEY_EXT), 0x0E01C10Eu);  // a code is 16 bits
  EXPECT_EQ(zolt_word_code(0x0E01C412), 0xC412u);
  EXPECT_EQ(zolt_word_qualifier(0x0E01C412), ZOLT_QUALIFIER_STORED_KEY_EXT);
}

// An answer's status word in either order; bytes a short answer did not deliver are zero.
TEST(Frame, StatusWordOfWholeAndShortAnswers) {
  const std::array<std::uint8_t, 16> answer{0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x00, 0x01, 0, 0, 0, 0};
  const struct {
    std::size_t count;
    zolt_byte_order order;
    std::uint32_t status;
  } cases[] = {
      {16, ZOLT_LSB_FIRST, 0x01000002}, {16, ZOLT_MSB_FIRST, 0x02000001}, {12, ZOLT_LSB_FIRST, 0x01000002},
      {11, ZOLT_LSB_FIRST, 0x00000002}, {11, ZOLT_MSB_FIRST, 0x02000000}, {9, ZOLT_MSB_FIRST, 0x02000000},
      {8, ZOLT_LSB_FIRST, 0},           {0, ZOLT_MSB_FIRST, 0},
  };
  for (const auto& c : cases) {
    // With 11 bytes the status word lacks its last byte, 0x01. Least significant first, that was
    // the top byte, leaving 0x00000002; most significant first, it was the bottom one, leaving
    // 0x02000000.
    EXPECT_EQ(zolt_frame_status(answer.data(), c.count, c.order), c.status) << c.count << " " << c.order;
    // The C++ form gets its length from the span and must agree with the C function.
    EXPECT_EQ(zolt::wire::status_word(std::span(answer).first(c.count), c.order), c.status) << c.count;
  }
}

TEST(Frame, TimeLimitWrapsModulo2To32) {
  const struct {
    std::uint32_t ms, us;
  } cases[] = {{0, 0}, {1, 1000}, {4294967, 4294967000u}, {4294968, 704}, {0xFFFFFFFFu, 0xFFFFFC18u}};
  // The product is kept to 32 bits: 4294968 ms is 4294968000 us, and taking off 4294967296 leaves
  // 704. A very long limit can therefore turn into a very short one.
  for (const auto& c : cases) EXPECT_EQ(zolt::time_limit_us(c.ms), c.us) << c.ms;
}

TEST(Frame, ElapsedTimeCountsWholeSecondsOnlyWhenTheSecondMovedOn) {
  const struct {
    timeval start, now;
    std::uint32_t us;
  } cases[] = {
      {{10, 999990}, {11, 5}, 15},
      {{10, 100}, {10, 350}, 250},
      {{10, 500}, {12, 400}, 1999900},
      {{11, 0}, {10, 999999}, 999999},  // clock stepped back: only the microsecond difference counts
  };
  // In the first case the second moves on by one, so 1000000 + 5 - 999990 gives 15. The third
  // spans two seconds: 2000000 + 400 - 500 gives 1999900.
  for (const auto& c : cases) EXPECT_EQ(zolt::elapsed_us(c.start, c.now), c.us);
}

}  // namespace

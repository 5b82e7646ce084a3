// Header words, time limits and the elapsed-time rule.
#include <gtest/gtest.h>

#include <array>

#include "frame.h"

namespace {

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

TEST(Frame, TimeLimitWrapsModulo2To32) {
  const struct {
    std::uint32_t ms, us;
  } cases[] = {{0, 0}, {1, 1000}, {4294967, 4294967000u}, {4294968, 704}, {0xFFFFFFFFu, 0xFFFFFC18u}};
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
  for (const auto& c : cases) EXPECT_EQ(zolt::elapsed_us(c.start, c.now), c.us);
}

}  // namespace

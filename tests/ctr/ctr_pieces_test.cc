// The pieces both counter-mode jobs share, without a card: counter blocks,
// frame layout, combining, the answer-length rule and the masked trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <ostream>
#include <vector>

#include "api/ctr_frames.h"
#include "api_log.h"

namespace {

using Block = std::array<std::uint8_t, 16>;

// Checks the counter-mode helpers purely in memory against bytes worked out here. bytewise_blocks
// gives the expected counter run one increment at a time and filled gives the same run through
// CtrCounter, so the two can be compared. The frame tests build frames from such a counter and
// check the layout in both key forms; the rest cover the XOR, the shortest answer accepted and the
// trace. The last two point the global log elsewhere through LogCapture while they run.
Block block_ending(std::initializer_list<std::uint8_t> tail, std::uint8_t fill = 0x5A) {
  Block b;
  b.fill(fill);
  std::copy(tail.begin(), tail.end(), b.end() - tail.size());
  return b;
}

// The card's rule, byte by byte: byte 15 is incremented and a byte that wraps
// carries into the one before it; the carry out of byte 0 is lost.
void increment(Block& b) {
  // The index is unsigned, so it is tested before it is decremented and the loop ends after byte
  // 0. The first byte that does not become zero ends the carry: 00 FF turns into 01 00 in two
  // steps.
  for (std::size_t i = b.size(); i-- > 0;) {
    if (++b[i] != 0) return;
  }
}

// `blocks` counter blocks from `iv` by the byte-wise rule.
std::vector<std::uint8_t> bytewise_blocks(Block iv, std::size_t blocks) {
  std::vector<std::uint8_t> out;
  // The increment sits in the loop's step, after the insert, so the first block out is the IV
  // itself.
  for (std::size_t i = 0; i < blocks; ++i, increment(iv)) out.insert(out.end(), iv.begin(), iv.end());
  return out;
}

std::vector<std::uint8_t> filled(const Block& iv, std::size_t blocks) {
  std::vector<std::uint8_t> out(blocks * 16, 0xCC);
  zolt::CtrCounter counter(iv);
  counter.fill(out.data(), blocks);
  return out;
}

TEST(CtrCounter, NextBlockCarriesBigEndianAndLosesTheCarryOutOfByteZero) {
  Block all_ff;
  all_ff.fill(0xFF);
  Block top_carry = all_ff;
  top_carry[0] = 0x00;
  Block top_carried{};
  top_carried[0] = 0x01;
  // Bytes 8 to 15 are all FF, so one increment must carry across the middle of the block into byte
  // 7, taking 5A to 5B.
  Block low_half_wraps = block_ending({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x5A);
  Block low_half_wrapped = block_ending({0x5B, 0, 0, 0, 0, 0, 0, 0, 0}, 0x5A);
  const struct {
    Block before, after;
  } cases[] = {
      {block_ending({0x00}), block_ending({0x01})},
      {block_ending({0x00, 0xFF}), block_ending({0x01, 0x00})},
      {block_ending({0x12, 0xFF, 0xFF, 0xFF}), block_ending({0x13, 0x00, 0x00, 0x00})},
      {low_half_wraps, low_half_wrapped},
      {top_carry, top_carried},
      {all_ff, Block{}},
  };
  for (const auto& c : cases) {
    const auto two = filled(c.before, 2);
    EXPECT_TRUE(std::equal(c.before.begin(), c.before.end(), two.begin()));
    EXPECT_TRUE(std::equal(c.after.begin(), c.after.end(), two.begin() + 16));
  }
}

TEST(CtrCounter, BlocksFollowTheIvOnePerSixteenBytes) {
  const Block iv = block_ending({0xFE}, 0xFF);
  std::array<std::uint8_t, 48> area{};
  zolt::CtrCounter counter(iv);
  counter.fill(area.data(), 3);
  EXPECT_TRUE(std::equal(iv.begin(), iv.end(), area.begin()));
  EXPECT_EQ(area[31], 0xFF);
  EXPECT_TRUE(std::all_of(area.begin() + 32, area.end(), [](auto v) { return v == 0; }));  // all-ones wrapped
}

// The 64-bit fill equals the byte-wise rule over runs that cross the low
// half's wrap, the high half's wrap and the whole counter's, however the
// blocks are split between calls.
TEST(CtrCounter, FillEqualsTheBytewiseRuleAcrossCarriesAndTheWrap) {
  auto iv_with = [](std::uint64_t hi, std::uint64_t lo) {
    Block b;
    for (int i = 0; i < 8; ++i) {
      b[i] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
      b[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
    }
    return b;
  };
  const std::uint64_t max = ~std::uint64_t{0};
  const Block ivs[] = {
      iv_with(0, 0),
      iv_with(0x0123456789ABCDEF, max - 200),  // the low half wraps inside the first chunk
      iv_with(0x00000000000000FF, max - 123),  // ... on the last block of a chunk
      iv_with(0x00000000000000FF, max - 124),  // ... on the first block of the next
      iv_with(0x12FFFFFFFFFFFFFF, max - 3),    // the carry runs on through the high half's bytes
      iv_with(max, max - 300),                 // the whole counter wraps to zero
      iv_with(max, max),
      iv_with(0xA500112233445566, 0x778899AABBFFFFC0),
  };
  // Each row adds up to 500 blocks, which makes the result comparable with want; the first row
  // also makes three calls for no blocks at all.
  const std::size_t splits[][4] = {{500, 0, 0, 0}, {1, 123, 124, 252}, {124, 124, 124, 128}, {7, 3, 290, 200}};
  for (const Block& iv : ivs) {
    const auto want = bytewise_blocks(iv, 500);
    EXPECT_EQ(filled(iv, 500), want);
    for (const auto& split : splits) {
      std::vector<std::uint8_t> got(500 * 16, 0xCC);
      // One counter serves the whole row, because its position has to survive from one fill to the
      // next. A fresh one per call would restart at the IV.
      zolt::CtrCounter counter(iv);
      std::size_t at = 0;
      for (std::size_t blocks : split) {
        counter.fill(got.data() + at * 16, blocks);
        at += blocks;
      }
      EXPECT_EQ(got, want) << "split " << split[0] << "," << split[1] << "," << split[2] << "," << split[3];
    }
  }
}

// One expected frame. A nonzero key_index, negative ones included, selects the 36-byte header, and
// zero the 48-byte header with the key in it. counters is in bytes, length is header plus
// counters, and body is length less 16: for index 5 and 1984 bytes, 36 + 1984 = 2020 and 2004.
struct FrameCase {
  int key_index;
  std::size_t counters;
  std::size_t length;
  std::uint32_t word, body;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << "key index " << c.key_index << ", " << c.counters; }

class CtrFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CtrFrame, HeaderKeyAndCountersStandWhereTheCardReadsThem) {
  const FrameCase c = GetParam();
  std::array<std::uint8_t, 2048> frame;
  frame.fill(0xCC);  // a previous answer's bytes must not leak into the header
  Block key;
  std::iota(key.begin(), key.end(), std::uint8_t{0xA0});
  // The last two bytes FF F0 overflow after 16 blocks, so the longer cases also carry into the
  // 0x31 before them within one frame.
  const Block iv = block_ending({0xFF, 0xF0}, 0x31);
  const std::vector<std::uint8_t> counters = bytewise_blocks(iv, c.counters / 16);
  zolt::CtrCounter counter(iv);
  const std::size_t len = zolt::build_ctr_frame(frame, c.key_index, key.data(), counter, c.counters);
  ASSERT_EQ(len, c.length);
  const zolt::ConstBytes f(frame.data(), len);
  // Both headers end in 16 zero bytes: 16 + 4 bytes of index + 16 is 36, and 16 + 16 bytes of key
  // + 16 is 48.
  const std::size_t header = c.key_index ? 36 : 48;
  EXPECT_TRUE(std::all_of(f.begin(), f.begin() + 8, [](auto v) { return v == 0; }));
  EXPECT_EQ(zolt::command_word(f), c.word);
  EXPECT_EQ(zolt::body_length(f), c.body);
  EXPECT_EQ(len, zolt::body_length(f) + 16);
  if (c.key_index) {
    // The index is stored big-endian, a negative one as its two's complement: -7 is expected as FF
    // FF FF F9.
    EXPECT_EQ(zolt::load_be32(f, 16), static_cast<std::uint32_t>(c.key_index));
  } else {
    EXPECT_TRUE(std::equal(key.begin(), key.end(), f.begin() + 16));
  }
  const std::size_t zero_from = c.key_index ? 20 : 32;
  EXPECT_TRUE(std::all_of(f.begin() + zero_from, f.begin() + header, [](auto v) { return v == 0; }));
  EXPECT_TRUE(std::equal(counters.begin(), counters.end(), f.begin() + header));
}

INSTANTIATE_TEST_SUITE_P(BothKeyForms, CtrFrame,
                         ::testing::Values(FrameCase{5, 1984, 2020, 0x0E009000, 2004},
                                           FrameCase{0, 1984, 2032, 0x00009000, 2016},
                                           FrameCase{5, 16, 52, 0x0E009000, 36},  // the serial job's tail frames
                                           FrameCase{0, 16, 64, 0x00009000, 48},
                                           FrameCase{-7, 1968, 2004, 0x0E009000, 1988}));

TEST(CtrXor, CombinesExactlyCountBytesAlsoInPlace) {
  // Counts of zero and below must change nothing. Many of the others lie on or next to multiples
  // of 4, 8, 16 and 64, where a loop working in wider units would hand over to its tail.
  for (int count : {-1, 0, 1, 3, 4, 5, 8, 9, 15, 16, 17, 28, 63, 64, 65, 100, 1983, 1984}) {
    std::vector<std::uint8_t> data(2000), key(2000), out(2000, 0x77);
    std::iota(data.begin(), data.end(), std::uint8_t{3});
    std::iota(key.begin(), key.end(), std::uint8_t{200});
    std::vector<std::uint8_t> in_place = data;
    zolt::xorbuff(count, data.data(), key.data(), out.data());
    zolt::xorbuff(count, in_place.data(), key.data(), in_place.data());
    for (int i = 0; i < 2000; ++i) {
      const bool combined = i < count;
      const auto want = static_cast<std::uint8_t>(data[i] ^ key[i]);
      ASSERT_EQ(out[i], combined ? want : 0x77) << count << " at " << i;
      ASSERT_EQ(in_place[i], combined ? want : data[i]) << count << " at " << i;
    }
  }
}

TEST(CtrAnswer, TooShortForItsKeystreamIsAFrameLengthError) {
  zolt::test::LogCapture log(1);
  const struct {
    std::size_t count, used;
    int result;
  } cases[] = {{2032, 1984, 0},
               {2031, 1984, ZOLT_ERR_FRAME_LEN},
               {49, 1, 0},
               {48, 1, ZOLT_ERR_FRAME_LEN},
               {16, 1, ZOLT_ERR_FRAME_LEN},
               {2048, 1984, 0}};
  for (const auto& c : cases) EXPECT_EQ(zolt::check_answer_length("f", c.count, c.used), c.result) << c.count;
  EXPECT_TRUE(log.has("f", "read ctr command from zolt pcie hsm too short, read 2031 bytes, need 2032"));
}

// The dump as the log writes it: "%02x " per byte.
std::string hex_of(zolt::ConstBytes bytes) {
  std::string s;
  char b[4];
  // The comma operator formats into b first and then yields b to be appended. Two digits, a space
  // and the terminator fill its four bytes exactly.
  for (auto v : bytes) s += (std::snprintf(b, sizeof b, "%02x ", v), b);
  return s;
}

TEST(CtrTrace, KeyInBodyFramesAreTracedWithTheKeyZeroed) {
  Block key;
  std::iota(key.begin(), key.end(), std::uint8_t{0xB1});
  const Block counters = block_ending({0x42});
  for (int key_index : {0, 9}) {
    zolt::test::LogCapture log(3);
    std::array<std::uint8_t, 2048> frame{};
    zolt::CtrCounter counter(counters);
    const std::size_t len = zolt::build_ctr_frame(frame, key_index, key.data(), counter, counters.size());
    const std::vector<std::uint8_t> sent(frame.begin(), frame.begin() + len);
    zolt::trace_ctr_write("f", std::span(frame).first(len));
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), frame.begin())) << "the frame itself is left as built";
    const std::string text = log.text();
    EXPECT_TRUE(log.has("f", "write ctr command to zolt pcie hsm"));
    EXPECT_NE(text.find("trace [write content] length " + std::to_string(len)), std::string::npos);
    EXPECT_EQ(text.find("b1 b2 b3 b4"), std::string::npos) << text;
    std::vector<std::uint8_t> expected = sent;
    if (key_index == 0) std::fill_n(expected.begin() + 16, 16, 0);
    // Second dump line holds bytes 16 to 31: the key's place.
    const std::string row =
        hex_of(zolt::ConstBytes(expected).subspan(16, 8)) + "  " + hex_of(zolt::ConstBytes(expected).subspan(24, 8));
    EXPECT_NE(text.find(row), std::string::npos) << text;
    EXPECT_NE(text.find("5a 5a 5a 42"), std::string::npos) << "the counters are traced as sent";
  }
}

TEST(CtrTrace, NothingIsWrittenBelowLevelThree) {
  zolt::test::LogCapture log(2);
  std::array<std::uint8_t, 2048> frame{};
  const Block key{};
  zolt::CtrCounter counter(Block{});
  const std::size_t len = zolt::build_ctr_frame(frame, 0, key.data(), counter, 16);
  zolt::trace_ctr_write("f", std::span(frame).first(len));
  EXPECT_EQ(log.text(), "");
}

}  // namespace

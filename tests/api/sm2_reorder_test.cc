// SM2 data reordering, request and answer side.
#include <gtest/gtest.h>

#include <initializer_list>
#include <numeric>
#include <utility>
#include <vector>

#include "api/card_state.h"
#include "api/sm2_reorder.h"
#include "sm2_model.h"

namespace {

// Sets the global card kind for one scope and puts the old one back at the end, even when an
// ASSERT returns early. The member is initialised before the constructor body runs, so it takes
// the old kind and not the new one.
struct CardKind {
  explicit CardKind(int kind) : saved(zolt::g_card_info.kind) { zolt::g_card_info.kind = kind; }
  ~CardKind() { zolt::g_card_info.kind = saved; }
  int saved;
};

// Byte i holds i modulo 256, so a moved byte tells where it came from. Past 256 bytes the values
// repeat: byte 256 holds 0 again.
std::vector<std::uint8_t> iota_frame(std::size_t n) {
  std::vector<std::uint8_t> f(n);
  std::iota(f.begin(), f.end(), std::uint8_t{0});
  return f;
}

// The worked example of the card's documentation, a region of 70 bytes r0..r69,
// at every reordered place of the card's table, through the library and
// through the tests' own model of it.
std::vector<std::uint8_t> worked_example(std::size_t from, std::initializer_list<std::pair<int, int>> runs) {
  // Bytes before the region must come through unmoved, so the expected frame opens with them as
  // they were. Each run then names region bytes, first and last included: with `from` 16, the run
  // {64, 69} appends the values 80 to 85.
  std::vector<std::uint8_t> want = iota_frame(from);
  for (auto [first, last] : runs)
    for (int i = first; i <= last; ++i) want.push_back(static_cast<std::uint8_t>(from + static_cast<std::size_t>(i)));
  return want;
}

TEST(Sm2Reorder, WorkedExampleOfSeventyBytesAtEveryPlace) {
  CardKind kind(ZOLT_CARD_ORDINARY);
  for (const auto& row : zolt::test::kSm2Rows) {
    // A row whose request_from is 0 has only its answer side checked.
    if (row.request_from != 0) {
      const auto want = worked_example(row.request_from, {{38, 69}, {6, 37}, {0, 5}});
      auto f = iota_frame(row.request_from + 70);
      // The model returns its result and is asked first, while f is still in its original order;
      // the library then reorders f in place.
      EXPECT_EQ(zolt::test::model_input(row.index, f), want) << row.name;
      zolt::sm2_trans_input(row.index, f);
      EXPECT_EQ(f, want) << row.name;
    }
    const auto want = worked_example(row.answer_from, {{64, 69}, {32, 63}, {0, 31}});
    auto g = iota_frame(row.answer_from + 70);
    EXPECT_EQ(zolt::test::model_output(row.index, g), want) << row.name;
    zolt::sm2_trans_output(row.index, g);
    EXPECT_EQ(g, want) << row.name;
  }
}

// Moves `region` to `offset` in a fresh frame, reorders it there, and returns the region.
template <typename Reorder>
std::vector<std::uint8_t> reorder_region(const std::vector<std::uint8_t>& region, std::size_t offset, Reorder reorder) {
  std::vector<std::uint8_t> frame(offset, 0);
  frame.insert(frame.end(), region.begin(), region.end());
  reorder(std::span(frame));
  // Only the region is returned, so it can go to another offset for the opposite step.
  return {frame.begin() + static_cast<std::ptrdiff_t>(offset), frame.end()};
}

TEST(Sm2Reorder, InputAndOutputUndoEachOtherForEveryLength) {
  CardKind kind(ZOLT_CARD_ORDINARY);
  auto out16 = [](std::span<std::uint8_t> f) { zolt::sm2_trans_output(5, f); };  // answers from 16
  auto in20 = [](std::span<std::uint8_t> f) { zolt::sm2_trans_input(22, f); };   // requests from 20
  // The lengths cover a region shorter than a 32-byte block, whole blocks, and blocks with a tail.
  // For 70 bytes the answer side gives r64..r69, r32..r63, r0..r31; the request side takes blocks
  // from the end, r0..r31 then r32..r63, and puts the leading six last, which restores the region.
  for (std::size_t len = 1; len <= 300; ++len) {
    const auto region = iota_frame(len);
    EXPECT_EQ(reorder_region(reorder_region(region, 16, out16), 20, in20), region) << len;
    EXPECT_EQ(reorder_region(reorder_region(region, 20, in20), 16, out16), region) << len;
  }
}

struct Unchanged {
  int kind;
  std::uint32_t index;
  std::size_t len;
  bool request_side;
};

TEST(Sm2Reorder, FramesLeftAlone) {
  const Unchanged cases[] = {
      {ZOLT_CARD_KX40, 4, 400, true},      {ZOLT_CARD_KX40, 5, 400, false},     {ZOLT_CARD_ORDINARY, 6, 400, true},
      {ZOLT_CARD_ORDINARY, 24, 400, true}, {ZOLT_CARD_ORDINARY, 4, 80, true},   {ZOLT_CARD_ORDINARY, 4, 111, true},
      {ZOLT_CARD_ORDINARY, 5, 16, false},  {ZOLT_CARD_ORDINARY, 89, 400, true}, {ZOLT_CARD_ORDINARY, 89, 400, false},
      {ZOLT_CARD_ORDINARY, 9, 400, false},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so the global kind is restored before the next case saves it.
    CardKind kind(c.kind);
    auto f = iota_frame(c.len);
    const auto original = f;
    c.request_side ? zolt::sm2_trans_input(c.index, f) : zolt::sm2_trans_output(c.index, f);
    EXPECT_EQ(f, original) << "kind " << c.kind << " index " << c.index << " len " << c.len;
  }
}

TEST(Sm2Reorder, TwoBlocksChangePlacesAndAShortTailLeadsTheAnswer) {
  CardKind kind(ZOLT_CARD_ORDINARY);
  auto f = iota_frame(20 + 64);  // index 22: two blocks swap, nothing else moves
  zolt::sm2_trans_input(22, f);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(f[20 + i], 52 + i);
    EXPECT_EQ(f[52 + i], 20 + i);
  }
  auto g = iota_frame(112 + 40);  // index 4 answer: last 8 bytes move to 112, the block follows
  zolt::sm2_trans_output(4, g);
  // The region of 40 bytes is one block at 112..143 and a tail at 144..151; the tail goes to
  // 112..119 and the block to 120..151.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g[112 + i], 144 + i);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(g[120 + i], 112 + i);
}

TEST(Sm2Reorder, AnswerLongerThanAFrameStaysInsideItsBuffer) {
  CardKind kind(ZOLT_CARD_ORDINARY);
  const std::size_t len = 16 + 32 * 100 + 7;  // 3223 bytes, more than 2048
  // The 64 bytes of 0xEE after the data are a guard: the span passed below ends at len, so a write
  // past it shows up here.
  std::vector<std::uint8_t> buf(len + 64, 0xEE);
  for (std::size_t i = 0; i < len; ++i) buf[i] = static_cast<std::uint8_t>(i * 7);
  const auto original = buf;
  zolt::sm2_trans_output(6, std::span(buf).first(len));
  for (std::size_t i = len; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(buf[16 + i], original[len - 7 + i]);
  // Behind the 7 tail bytes at 16..22 the hundred blocks stand in reverse order. For b = 0, bytes
  // 23..54 must equal the original's last whole block, 3184..3215.
  for (int b = 0; b < 100; ++b)
    EXPECT_TRUE(
        std::equal(buf.begin() + 23 + 32 * b, buf.begin() + 23 + 32 * (b + 1), original.begin() + 16 + 32 * (99 - b)));
}

}  // namespace

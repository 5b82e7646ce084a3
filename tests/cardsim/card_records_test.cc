// The card's record of frames and control requests: the newest kept up to
// the limit, in one sequence, slots reused after a clear; nothing at limit 0.
#include <gtest/gtest.h>

#include "zolt_cardsim/model/card_records.h"

namespace zolt::cardsim {
namespace {

// Tells which records survived by their sequence numbers: the filter accepts every frame and
// SIZE_MAX lifts the cap on how many are returned.
std::vector<std::uint64_t> frame_seqs(Records& r) {
  std::vector<std::uint64_t> out;
  for (const auto& f : r.frames([](const FrameRecord&) { return true; }, SIZE_MAX)) out.push_back(f.seq);
  return out;
}

TEST(CardRecords, KeepsTheNewestInOneSequence) {
  Records r(3);
  const Bytes bytes{1, 2, 3};
  for (int i = 0; i < 5; ++i) r.frame(7, 0, 3, bytes);  // seq 1..5
  r.ioctl(IoctlRecord{0, 7, 0, 0x800A, 0, 0});          // seq 6
  // With a limit of 3, frames 1 and 2 have gone. The control request took number 6 but pushed out
  // no frame.
  EXPECT_EQ(frame_seqs(r), (std::vector<std::uint64_t>{3, 4, 5}));
  auto ioctls = r.ioctls([](const IoctlRecord&) { return true; });
  ASSERT_EQ(ioctls.size(), 1u);
  EXPECT_EQ(ioctls[0].seq, 6u) << "frames and control requests share the sequence";
  r.frame(8, 1, -16, Bytes{9});
  // The new frame gets 7 and displaces frame 3, leaving a gap where the control request was
  // numbered.
  EXPECT_EQ(frame_seqs(r), (std::vector<std::uint64_t>{4, 5, 7}));
  auto last = r.frames([](const FrameRecord& f) { return f.handle == 8; }, SIZE_MAX);
  ASSERT_EQ(last.size(), 1u);
  // Earlier frames had three bytes, so a slot not cut to the new length would still show their
  // tail.
  EXPECT_EQ(last[0].bytes, Bytes{9}) << "a reused slot holds only the new frame";
  EXPECT_EQ(last[0].result, -16);

  r.clear();
  EXPECT_TRUE(frame_seqs(r).empty());
  r.frame(7, 0, 3, bytes);
  r.frame(7, 0, 3, bytes);
  // Seven numbers were used before the clear, so the next are 8 and 9.
  EXPECT_EQ(frame_seqs(r), (std::vector<std::uint64_t>{8, 9})) << "the sequence goes on after a clear";
}

TEST(CardRecords, LimitZeroRecordsNothing) {
  Records r(0);
  EXPECT_FALSE(r.on());
  r.frame(1, 0, 16, Bytes(16, 0));
  r.ioctl(IoctlRecord{});
  EXPECT_TRUE(frame_seqs(r).empty());
  EXPECT_TRUE(r.ioctls([](const IoctlRecord&) { return true; }).empty());
}

}  // namespace
}  // namespace zolt::cardsim

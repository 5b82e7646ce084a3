// The time rules of the device steps, from a start ten seconds back.
#include <gtest/gtest.h>

#include "api/device_step.h"

namespace {

using zolt::TimeRule;

TEST(DeviceStep, EachTimeRuleComparesItsOwnWay) {
  constexpr std::int64_t kTenSeconds = 10'000'000;
  const struct {
    TimeRule rule;
    std::int64_t limit_us;
    bool time_left;
  } cases[] = {
      {TimeRule::Below, 20'000'000, true},
      {TimeRule::Below, 5'000'000, false},
      {TimeRule::NotExceeded, 20'000'000, true},
      {TimeRule::NotExceeded, 5'000'000, false},
      // The exchanges' limits are 32-bit: one past 2^32 is a limit of a millisecond.
      {TimeRule::Below, (std::int64_t{1} << 32) + 1000, false},
      // The probe's limit is a signed 64-bit number, taken whole.
      {TimeRule::SignedBelow, (std::int64_t{1} << 32) + 1000, true},
      {TimeRule::SignedBelow, 5'000'000, false},
      {TimeRule::SignedBelow, -1, false},
  };
  timeval start = zolt::wall_now();
  start.tv_sec -= kTenSeconds / 1'000'000;
  for (const auto& c : cases) {
    const zolt::Deadline d{.start = start, .limit_us = c.limit_us, .rule = c.rule};
    std::uint32_t elapsed = 0;
    EXPECT_EQ(d.time_left(&elapsed), c.time_left) << static_cast<int>(c.rule) << " " << c.limit_us;
    EXPECT_GE(elapsed, static_cast<std::uint32_t>(kTenSeconds));
  }
}

}  // namespace

// The card run with a short history of closed handles and recording off:
// the runner starts it with --handle-history 3 --record 0.
#include "device_fixture.h"

namespace zolt::cardsim::test {
namespace {

constexpr std::size_t kHistory = 3;

// The listing's closing line: how many closed handles it no longer shows.
std::optional<std::uint64_t> dropped_closed(Client& ctl) {
  auto reply = ctl.command("handles");
  if (!reply.ok || reply.lines.empty()) return std::nullopt;
  const std::string& last = reply.lines.back();
  const std::string prefix = "dropped closed=";
  if (last.rfind(prefix, 0) != 0) return std::nullopt;
  return std::stoull(last.substr(prefix.size()));
}

// The kernel passes a close on to the card a little later.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

TEST_F(DeviceTest, ClosedHandlesBeyondTheHistoryAreDroppedAndCounted) {
  const auto before = dropped_closed(ctl());
  ASSERT_TRUE(before) << "the listing ends with the dropped count";
  std::vector<Fd> kept;
  for (std::size_t i = 0; i < kHistory + 2; ++i) kept.push_back(open_node());
  std::vector<std::uint64_t> closed;
  for (int i = 0; i < 7; ++i) {
    Fd fd = open_node();
    closed.push_back(id_of(fd));
  }
  ASSERT_TRUE(eventually([&] { return dropped_closed(ctl()) == *before + closed.size() - kHistory; }))
      << "dropped " << dropped_closed(ctl()).value_or(0) << ", before " << *before;
  auto mine = ctl().handles("zolt_pci0", ::getpid());
  std::vector<std::uint64_t> open_ids, closed_ids;
  for (const auto& h : mine) (h.open ? open_ids : closed_ids).push_back(h.id);
  EXPECT_EQ(open_ids.size(), kept.size()) << "open handles are never dropped, however many";
  EXPECT_EQ(closed_ids, std::vector<std::uint64_t>(closed.end() - kHistory, closed.end())) << "the newest stay listed";
  // A dropped handle's counts stay in its node's and the card's.
  auto counters = ctl().counters(Target::node("zolt_pci0"));
  EXPECT_EQ(counters["opens"], kept.size() + closed.size());
  EXPECT_EQ(counters["closes"], closed.size());
}

TEST_F(DeviceTest, RecordingOffSaysSoAndTheCardStillAnswers) {
  Fd fd = open_node();
  Bytes frame = make_frame(0x0000C001, Bytes(32, 0x5A), 0x42);
  ASSERT_EQ(write_frame(fd.get(), frame), static_cast<long>(frame.size()));
  auto got = read_answer(fd.get());
  ASSERT_TRUE(got.answer);
  EXPECT_EQ((*got.answer)[0], 0x42);
  ASSERT_EQ(::ioctl(fd.get(), ZOLT_IOCTL_CHANNEL_RESET, 0), 0);
  for (const char* inspection : {"frames", "ioctls"}) {
    auto reply = ctl().command(inspection);
    EXPECT_FALSE(reply.ok) << inspection;
    EXPECT_EQ(reply.error, "recording is off (--record 0)") << inspection;
  }
  EXPECT_EQ(ctl().counters()["writes_accepted"], 1u) << "counters are kept all the same";
}

}  // namespace
}  // namespace zolt::cardsim::test

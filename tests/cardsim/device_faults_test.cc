// The device as the library sees it, one scripted fault per row: what the
// write returns, what the reads return, which answer arrives; and after the
// fault the handle works again.
#include <cstring>

#include "device_fixture.h"

namespace zolt::cardsim::test {
namespace {

constexpr long kWhole = 1000000;   // the write takes the whole frame
constexpr std::size_t kEcho = 36;  // the echo frame's length, and so its answer's

struct FaultRow {
  const char* title;
  const char* fault;  // control line; {scope} becomes handle=ID or node=zolt_pci0
  bool on_handle;
  long write_result;       // kWhole or the count or -errno
  int first_read;          // errno of the first read, 0 when it may hold the answer
  int quiet_ms;            // no answer for this long
  std::size_t answer_len;  // 0: no answer at all
  std::uint32_t status;    // of the answer
  friend void PrintTo(const FaultRow& r, std::ostream* os) { *os << r.title; }
};

const FaultRow kRows[] = {
    {"no_fault", "", false, kWhole, 0, 0, kEcho, 0},
    {"write_ebusy_node", "fault write {scope} errno=EBUSY", false, -EBUSY, EAGAIN, 0, 0, 0},
    {"write_enokey_handle", "fault write {scope} errno=ENOKEY", true, -ENOKEY, EAGAIN, 0, 0, 0},
    {"write_eio_after_one", "fault write {scope} errno=EIO after=1", true, kWhole, 0, 0, kEcho, 0},
    {"write_short", "fault write {scope} short=10", true, 10, EAGAIN, 0, 0, 0},
    {"write_zero", "fault write {scope} short=0", false, 0, EAGAIN, 0, 0, 0},
    {"read_eio", "fault read {scope} errno=EIO", true, kWhole, EIO, 0, kEcho, 0},
    {"read_enodev_node", "fault read {scope} errno=ENODEV", false, kWhole, ENODEV, 0, kEcho, 0},
    {"answer_status", "fault answer {scope} status=0x01020304", true, kWhole, 0, 0, kEcho, 0x01020304},
    {"answer_cut", "fault answer {scope} cut=20", false, kWhole, 0, 0, 20, 0},
    {"answer_delay", "fault answer {scope} delay_ms=800", true, kWhole, EAGAIN, 150, kEcho, 0},
    {"answer_never", "fault answer {scope} never", true, kWhole, EAGAIN, 300, 0, 0},
};

class DeviceFaults : public DeviceTest, public ::testing::WithParamInterface<FaultRow> {};

Bytes echo_frame(std::uint8_t tag) {
  Bytes body(kEcho - 16);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + tag);
  return make_frame(0x0000C114, body, tag);  // any command that is echoed
}

TEST_P(DeviceFaults, WriteReadAndAnswerThenRecovery) {
  const FaultRow& row = GetParam();
  Fd fd = open_node();
  const std::uint64_t id = id_of(fd);
  std::string line = row.fault;
  if (auto at = line.find("{scope}"); at != std::string::npos)
    line.replace(at, 7, row.on_handle ? "handle=" + std::to_string(id) : "node=zolt_pci0");
  if (!line.empty()) {
    ASSERT_TRUE(ctl().command(line).ok) << ctl().last_error();
  }

  Bytes frame = echo_frame(1);
  long expected_write = row.write_result == kWhole ? static_cast<long>(frame.size()) : row.write_result;
  ASSERT_EQ(write_frame(fd.get(), frame), expected_write);
  if (row.quiet_ms) {
    auto quiet = read_answer(fd.get(), std::chrono::milliseconds(row.quiet_ms));
    EXPECT_FALSE(quiet.answer) << "answer too early";
    EXPECT_EQ(quiet.first, row.first_read);
  }
  auto got = read_answer(fd.get(), std::chrono::milliseconds(row.answer_len ? 3000 : 100));
  if (!row.quiet_ms && row.first_read) {
    EXPECT_EQ(got.first, row.first_read);
  }
  if (row.answer_len == 0) {
    EXPECT_FALSE(got.answer);
  } else {
    ASSERT_TRUE(got.answer);
    ASSERT_EQ(got.answer->size(), row.answer_len);
    EXPECT_EQ(load_le32(*got.answer, 8), row.status);
    if (row.answer_len == kEcho) {
      EXPECT_TRUE(std::equal(frame.begin() + 16, frame.end(), got.answer->begin() + 16)) << "body not echoed";
    }
  }
  // Each fault was for one operation: the next exchange is plain.
  Bytes again = echo_frame(2);
  if (std::string(row.title) == "write_eio_after_one") {
    ASSERT_EQ(write_frame(fd.get(), again), -EIO);
  }
  ASSERT_EQ(write_frame(fd.get(), again), static_cast<long>(again.size()));
  auto next = read_answer(fd.get());
  ASSERT_TRUE(next.answer);
  EXPECT_EQ(*next.answer, [&] {
    Bytes e = again;
    store_le32(e, 8, 0);
    return e;
  }());
  // What the device received, as it received it.
  auto frames = ctl().frames(Target::handle(id));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().bytes, frame);
  EXPECT_EQ(frames.front().result, expected_write);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceFaults, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.title); });

TEST_F(DeviceTest, OpenFaultsHitTheOpensNamed) {
  ASSERT_TRUE(ctl().fail_opens("zolt_pci0", ENODEV, 1, 2));
  Fd a = open_node(), b = open_node();
  errno = 0;
  int third = ::open("/dev/zolt_pci0", O_RDWR | O_CLOEXEC);
  int err = errno;
  if (third >= 0) ::close(third);
  EXPECT_EQ(third, -1);
  EXPECT_EQ(err, ENODEV);
  Fd d = open_node();
  auto mine = ctl().handles("zolt_pci0", ::getpid());
  ASSERT_GE(mine.size(), 3u);
  auto last = mine.end() - 3;
  EXPECT_EQ(last[0].id, id_of(a));
  EXPECT_EQ(last[1].id, id_of(b));
  EXPECT_EQ(last[2].id, id_of(d));
  EXPECT_EQ(last[2].seq, last[1].seq + 1) << "the failed open takes no sequence number";
  EXPECT_EQ(ctl().counters(Target::node("zolt_pci0"))["opens_failed"], 1u);
}

TEST_F(DeviceTest, ChannelResetDropsAPendingCommand) {
  Fd fd = open_node();
  const auto id = id_of(fd);
  ASSERT_TRUE(ctl().withhold_answers(Target::handle(id)));
  Bytes frame = make_frame(0x0000C001, Bytes(8, 0x5A));
  ASSERT_EQ(write_frame(fd.get(), frame), 24);
  ASSERT_FALSE(read_answer(fd.get(), std::chrono::milliseconds(50)).answer);
  EXPECT_EQ(ctl().counters()["in_service"], 1u) << "a withheld answer keeps its queue slot";
  EXPECT_EQ(::ioctl(fd.get(), ZOLT_IOCTL_CHANNEL_RESET, 0), 0);
  EXPECT_EQ(ctl().counters()["in_service"], 0u);
  EXPECT_FALSE(read_answer(fd.get(), std::chrono::milliseconds(50)).answer);
  auto ioctls = ctl().ioctls(Target::handle(id));
  ASSERT_EQ(ioctls.size(), 1u);
  EXPECT_EQ(ioctls[0].cmd, unsigned{ZOLT_IOCTL_CHANNEL_RESET});
  EXPECT_EQ(ioctls[0].arg, 0u);
  EXPECT_EQ(::ioctl(fd.get(), 0x1234, 0), -1) << "other control requests are refused";
}

TEST_F(DeviceTest, FullQueueAnswersEbusyUntilASlotFrees) {
  ASSERT_TRUE(ctl().set_queue_depth(2));
  ASSERT_TRUE(ctl().withhold_answers(Target::node("zolt_pci0"), 2));
  Fd a = open_node(), b = open_node(), c = open_node();
  Bytes frame = make_frame(0x0000C001, Bytes(4, 1));
  ASSERT_EQ(write_frame(a.get(), frame), 20);
  ASSERT_EQ(write_frame(b.get(), frame), 20);
  EXPECT_EQ(write_frame(c.get(), frame), -EBUSY);
  EXPECT_EQ(ctl().counters()["busy"], 1u);
  ASSERT_EQ(::ioctl(a.get(), ZOLT_IOCTL_CHANNEL_RESET, 0), 0);
  EXPECT_EQ(write_frame(c.get(), frame), 20);
  EXPECT_TRUE(read_answer(c.get()).answer);
}

struct BadFrameRow {
  const char* title;
  std::size_t length;
  std::uint32_t body_field;
  long write_result;  // 0: the whole frame is taken
  friend void PrintTo(const BadFrameRow& r, std::ostream* os) { *os << r.title; }
};
const BadFrameRow kBadFrames[] = {
    {"body_field_too_small", 32, 12, 0},
    {"body_field_too_large", 32, 20, 0},
    {"shorter_than_a_header", 12, 0, 0},
    {"longer_than_2048", 2049, 2033, -EINVAL},
};

class BadFrames : public DeviceTest, public ::testing::WithParamInterface<BadFrameRow> {};

TEST_P(BadFrames, GetANonZeroStatus) {
  const auto& row = GetParam();
  Bytes frame(row.length, 0);
  store_le32(frame, 8, 0x0000C001);
  if (row.length >= 16) store_le32(frame, 12, row.body_field);
  Fd fd = open_node();
  long w = write_frame(fd.get(), frame);
  if (row.write_result) {
    EXPECT_EQ(w, row.write_result);
    return;
  }
  ASSERT_EQ(w, static_cast<long>(row.length));
  auto got = read_answer(fd.get());
  ASSERT_TRUE(got.answer);
  ASSERT_GE(got.answer->size(), 12u);
  EXPECT_NE(load_le32(*got.answer, 8), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, BadFrames, ::testing::ValuesIn(kBadFrames),
                         [](const auto& row) { return std::string(row.param.title); });

TEST_F(DeviceTest, RandomGenAnswersFreshBytesOfTheBodyLength) {
  Fd fd = open_node();
  Bytes frame = make_frame(0x0000C10D, Bytes(64, 0));
  std::vector<Bytes> bodies;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(write_frame(fd.get(), frame), 80);
    auto got = read_answer(fd.get());
    ASSERT_TRUE(got.answer);
    ASSERT_EQ(got.answer->size(), 80u);
    EXPECT_EQ(load_le32(*got.answer, 8), 0u);
    EXPECT_EQ(load_le32(*got.answer, 12), 64u);
    bodies.emplace_back(got.answer->begin() + 16, got.answer->end());
  }
  EXPECT_NE(bodies[0], Bytes(64, 0));
  EXPECT_NE(bodies[0], bodies[1]);
}

TEST_F(DeviceTest, ReadNeverBlocksWithNothingAsked) {
  Fd fd = open_node("zolt_pci_kx40");
  char buf[64];
  EXPECT_EQ(::read(fd.get(), buf, sizeof buf), -1);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace zolt::cardsim::test

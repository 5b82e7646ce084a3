// zolt_pcie_cmd_write and zolt_pcie_cmd_read on the emulated card, driven as
// a caller that does its own waiting would drive them.
#include <time.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "card_session.h"
#include "sm2_model.h"

namespace zolt::test {
namespace {

constexpr std::uint32_t kRandomGen = 0x0000C10D;  // index 0

int write(unsigned index, const Frame& req) {
  return zolt_pcie_cmd_write(session().fd, index, req.data(), static_cast<int>(req.size()));
}

struct Answer {
  int rc = 0;
  Frame bytes;
  int polls = 0;  // reads that found nothing yet
};

// The caller's loop: read, and while no answer is waiting set the capacity
// back and pause, until `limit` has passed.
Answer read_answer(unsigned index, std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) {
  Answer a;
  Frame buf(2048);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int len = static_cast<int>(buf.size());
    a.rc = zolt_pcie_cmd_read(session().fd, index, buf.data(), &len);
    if (a.rc != 0 || len > 0) {
      if (a.rc == 0) a.bytes.assign(buf.begin(), buf.begin() + len);
      return a;
    }
    if (std::chrono::steady_clock::now() > deadline) return a;
    ++a.polls;
    const timespec pause{0, 50'000};
    ::nanosleep(&pause, nullptr);
  }
}

using SplitDevice = OnCard;

// The caller's request is never touched; the device gets the SM2 data reordered.
TEST_F(SplitDevice, WriteReordersAStagedCopy) {
  // The split write runs no probe: the stored-key forms need their key loaded first.
  ASSERT_TRUE(card().set_key(2, 1, Frame(32, 0x33)));
  ASSERT_EQ(_check_key_exist(fd(), 1'000'000, 2, 1), 0);
  const struct {
    unsigned index;
    std::uint32_t word;
    std::size_t body;
  } rows[] = {
      {4, 0x0000C114, 64 + 70}, {22, 0x0E00C114, 4 + 64}, {5, 0x0000C115, 128 + 40}, {23, 0x0E00C115, 100 + 64}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.index);
    ASSERT_TRUE(card().clear_records());
    Frame req = make_frame(row.word, row.body, Order::kLsbFirst);
    put32(req, 16, 1, Order::kMsbFirst);
    const Frame caller = req;
    ASSERT_EQ(write(row.index, req), 0);
    EXPECT_EQ(req, caller);
    EXPECT_EQ(taken(), std::vector<Frame>{kx40() ? caller : model_input(row.index, caller)});
    EXPECT_EQ(read_answer(row.index).rc, 0);
  }
}

TEST_F(SplitDevice, ReadReordersTheAnswerByIndex) {
  Frame req = make_frame(0x0000C115, 64, Order::kLsbFirst);  // index 5: the request is too short to move
  ASSERT_EQ(write(5, req), 0);
  const Answer a = read_answer(5);
  ASSERT_EQ(a.rc, 0);
  Frame device = req;  // the emulator's echo
  put32(device, 8, 0, Order::kLsbFirst);
  ASSERT_EQ(a.bytes.size(), 80u);
  EXPECT_EQ(a.bytes, kx40() ? device : model_output(5, device));
  if (!kx40()) {  // the two body blocks change places
    EXPECT_TRUE(std::equal(device.begin() + 16, device.begin() + 48, a.bytes.begin() + 48));
  }
}

TEST_F(SplitDevice, WriteRefusals) {
  const struct {
    const char* name;
    std::function<bool()> fault;
    int rc;
    std::string line;  // empty: no failure line (the write was announced, as every checked write is)
  } rows[] = {
      {"busy", [] { return card().fail_writes(mine(), EBUSY); }, EBUSY, ""},
      {"missing key, no probe", [] { return card().fail_writes(mine(), ENOKEY); }, ENOKEY,
       check_line(1191, 0xFFFFFFFF, 0, ENOKEY)},
      {"write error", [] { return card().fail_writes(mine(), EIO); }, EIO, check_line(1191, 0xFFFFFFFF, 0, EIO)},
      {"short write", [] { return card().short_writes(mine(), 5); }, 263, check_line(1192, 5, 20, 263)},
      {"nothing written", [] { return card().short_writes(mine(), 0); }, 263, check_line(1192, 0, 20, 263)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(card().reset());
    ASSERT_TRUE(row.fault());
    const LogMark mark;
    EXPECT_EQ(write(0, make_frame(kRandomGen, 4, Order::kLsbFirst)), row.rc);
    EXPECT_TRUE(mark.has("zolt_pcie_cmd_write", "write command CMD_RANDOM_GEN to zolt pcie hsm"));
    if (row.line.empty()) {
      EXPECT_EQ(mark.since().find("<1>"), std::string::npos) << mark.since();
    } else {
      EXPECT_TRUE(mark.has("zolt_pcie_cmd_write", row.line)) << mark.since();
    }
    EXPECT_EQ(counter("writes"), 1u);  // one device operation: no retry, no probe
    EXPECT_EQ(counter("ioctls"), 0u);
  }
}

TEST_F(SplitDevice, NoAnswerWaiting) {
  Frame buf(2048);
  int len = 2048;
  const LogMark mark;
  ASSERT_EQ(zolt_pcie_cmd_read(fd(), 0, buf.data(), &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(mark.since(), "");
  EXPECT_EQ(counter("reads"), 1u);
  EXPECT_EQ(counter("resets"), 0u);
  // The caller forgot to set the capacity back.
  EXPECT_EQ(zolt_pcie_cmd_read(fd(), 0, buf.data(), &len), 259);
  EXPECT_TRUE(mark.has("zolt_pcie_cmd_read", check_line(1206, 0, 0x800, 259)));
}

TEST_F(SplitDevice, StatusWordLoggedWithoutARequestTrace) {
  ASSERT_TRUE(card().answer_status(mine(), 1));
  ASSERT_EQ(write(0, make_frame(kRandomGen, 4, Order::kLsbFirst)), 0);
  const LogMark mark;
  const Answer a = read_answer(0);
  ASSERT_EQ(a.rc, 0);
  EXPECT_FALSE(a.bytes.empty());
  EXPECT_TRUE(mark.has("zolt_pcie_cmd_read", "read command [CMD_RANDOM_GEN] head32[2] is [00000001]"));
  EXPECT_TRUE(mark.has("zolt_pcie_cmd_read", "read command CMD_RANDOM_GEN from zolt pcie hsm"));
  EXPECT_FALSE(mark.has("zolt_pcie_cmd_read", "trace [write content]"));
}

TEST_F(SplitDevice, ReadErrorResetsTheChannelOnce) {
  ASSERT_TRUE(card().fail_reads(mine(), EIO));
  Frame buf(2048);
  int len = 2048;
  const LogMark mark;
  EXPECT_EQ(zolt_pcie_cmd_read(fd(), 0, buf.data(), &len), EIO);
  EXPECT_EQ(len, 2048);
  EXPECT_EQ(counter("resets"), 1u);
  EXPECT_TRUE(mark.has("zolt_pcie_cmd_read", "read command CMD_RANDOM_GEN from zolt pcie hsm failed, errno is 5"));
}

// Commands that take the card a while: the caller polls, the library answers
// each poll with one read and no wait of its own.
TEST_F(SplitDevice, CallerDrivenLoopUnderLatency) {
  ASSERT_TRUE(card().set_service(std::chrono::microseconds(2000)));
  int polls = 0;
  for (int i = 0; i < 10; ++i) {
    Frame req = make_frame(kRandomGen, 4 + 4 * i, Order::kLsbFirst);
    req[0] = static_cast<std::uint8_t>(i);  // the card hands the reserved bytes back
    int rc;
    while ((rc = write(0, req)) == EBUSY) {
    }
    ASSERT_EQ(rc, 0);
    const Answer a = read_answer(0);
    ASSERT_EQ(a.rc, 0);
    ASSERT_FALSE(a.bytes.empty()) << "no answer within the caller's limit";
    EXPECT_EQ(a.bytes[0], i);  // this command's answer, not an earlier one
    polls += a.polls;
  }
  EXPECT_GT(polls, 0);
  EXPECT_EQ(counter("reads_eagain"), static_cast<std::uint64_t>(polls));
  EXPECT_EQ(counter("resets"), 0u);
}

}  // namespace
}  // namespace zolt::test

// Several handles in flight at once: answers complete in any order and each
// handle gets its own; a client that dies mid-command leaves the card usable.
#include <sys/wait.h>

#include <algorithm>

#include "device_fixture.h"

namespace zolt::cardsim::test {
namespace {

Bytes tagged_echo(std::uint8_t tag) {
  Bytes body(64);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(tag * 31 + i);
  return make_frame(0x0000C115, body, tag);
}

TEST_F(DeviceTest, SixHandlesAnswerInReverseOrderEachItsOwn) {
  constexpr int kHandles = 6;
  std::vector<Fd> fds;
  for (int i = 0; i < kHandles; ++i) {
    fds.push_back(open_node(i % 2 ? "zolt_pci_kx40" : "zolt_pci0"));
    // Later handles answer sooner.
    ASSERT_TRUE(ctl().delay_answers(Target::handle(id_of(fds.back())), std::chrono::milliseconds(40 * (kHandles - i))));
  }
  for (int i = 0; i < kHandles; ++i)
    ASSERT_EQ(write_frame(fds[i].get(), tagged_echo(static_cast<std::uint8_t>(i + 1))), 80);
  std::vector<int> order;
  std::vector<bool> done(kHandles, false);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (order.size() < kHandles && std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < kHandles; ++i) {
      if (done[i]) continue;
      Bytes buf(ZOLT_FRAME_MAX_LEN);
      ssize_t n = ::read(fds[i].get(), buf.data(), buf.size());
      if (n < 0) {
        ASSERT_EQ(errno, EAGAIN);
        continue;
      }
      buf.resize(static_cast<std::size_t>(n));
      Bytes expected = tagged_echo(static_cast<std::uint8_t>(i + 1));
      store_le32(expected, 8, 0);
      EXPECT_EQ(buf, expected) << "handle " << i << " got another handle's answer";
      done[i] = true;
      order.push_back(i);
    }
  }
  ASSERT_EQ(order.size(), std::size_t{kHandles});
  EXPECT_TRUE(std::is_sorted(order.rbegin(), order.rend())) << "answers came as the delays say";
}

TEST_F(DeviceTest, AClientDyingMidCommandLeavesTheCardUsable) {
  ASSERT_TRUE(ctl().withhold_answers(Target::node("zolt_pci0")));
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open("/dev/zolt_pci0", O_RDWR);
    Bytes frame = tagged_echo(9);
    ::_exit(fd >= 0 && ::write(fd, frame.data(), frame.size()) == 80 ? 0 : 1);  // no close, no read
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The daemon hears of the close asynchronously.
  for (int i = 0; i < 500 && ctl().counters()["in_service"] != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ctl().counters()["in_service"], 0u);
  auto theirs = ctl().handles("zolt_pci0", pid);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_FALSE(theirs[0].open);
  Fd fd = open_node();
  ASSERT_EQ(write_frame(fd.get(), tagged_echo(3)), 80);
  EXPECT_TRUE(read_answer(fd.get()).answer);
}

}  // namespace
}  // namespace zolt::cardsim::test

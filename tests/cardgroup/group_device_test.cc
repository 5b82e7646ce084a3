// The card group on the emulator's nodes: one job over every node, faults on
// one node in the middle of a large job (the output is OpenSSL's all the
// same), a node that comes back, all nodes out, threads and forked children.
//
// Under `--nodes` the nodes are doors into one emulated card: faults act on
// one door, while keys and the card's queue are shared.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "group_fixture.h"

namespace zolt::cardgroup_test {
namespace {

using cardsim::Client;
using cardsim::Target;

const std::vector<std::string> kNodes{"zolt_pci0", "zolt_pci1", "zolt_pci2"};
constexpr std::size_t kLarge = 6u << 20;  // three shares of the pipelined job's maximum, and more

TEST_F(GroupDevice, OneLargeJobUsesEveryNode) {
  GroupOwner g;
  std::map<std::string, std::size_t> before;
  // Taken after the group exists, so handles opened while creating it do not count as work done by
  // the jobs below.
  for (const std::string& node : kNodes) before[node] = opened_on(node);
  int count = 0;
  ASSERT_EQ(zolt_cardgroup_card_count(g.get(), &count), 0);
  ASSERT_EQ(count, 3);
  // The extra 1000 bytes are 62 blocks of 16 and 8 bytes more, so the job also ends in a partial
  // block.
  const Bytes in = pattern(kLarge + 1000);
  // Index 0 means the key is given with the call; kKeyIndex makes the cards use the key they
  // store.
  for (int key_index : {0, kKeyIndex}) {
    Bytes out;
    ASSERT_EQ(g.run(in, out, key_index), 0) << zolt_cardgroup_last_error();
    EXPECT_TRUE(out == sm4_ctr(in)) << "key index " << key_index << ": differs from OpenSSL";
  }
  for (const std::string& node : kNodes) {
    EXPECT_GE(opened_on(node, before[node]), 6u) << node << " ran no share";
    EXPECT_EQ(g.card(node).up, 1);
    EXPECT_GE(g.card(node).jobs, 1u);
  }
}

// The group writes to the library's own log (its file, its level), its
// frames traced with the key shown as zeros, as the library traces them.
TEST_F(GroupDevice, LinesGoToTheLibrarysLog) {
  // With one node and 100 bytes the job is a single frame, so the log lines below can be counted
  // exactly.
  GroupOwner g("zolt_pci1");
  zolt::test::LogCapture log(3);
  const Bytes in = pattern(100);
  Bytes out;
  ASSERT_EQ(g.run(in, out), 0) << zolt_cardgroup_last_error();
  EXPECT_TRUE(log.has("zolt_pcie_open_fd_mul", "open fd[")) << log.text().substr(0, 2000);
  EXPECT_EQ(log.count("[zolt_cardgroup_sm4_ctr]: write ctr command to zolt pcie hsm\n"), 1u);
  // The frame is traced at its full 2032 bytes although the data is only 100. In its first row, 00
  // 90 00 00 is the command word 0x00009000, lowest byte first, and e0 07 00 00 is 0x07E0 = 2016,
  // the length without the 16-byte header. The second row is bytes 16 to 31, where the key stands.
  EXPECT_EQ(log.count("[zolt_cardgroup_sm4_ctr]: trace [write content] length 2032\n"
                      "00 00 00 00 00 00 00 00   00 90 00 00 e0 07 00 00 \n"
                      "00 00 00 00 00 00 00 00   00 00 00 00 00 00 00 00 \n"),
            1u)
      << "the key is not shown as zeros: " << log.text().substr(0, 3000);
  // Eight bytes are enough to look for, and a longer string would miss: the trace puts a wider gap
  // after the eighth byte of a row.
  EXPECT_EQ(log.count("01 23 45 67 89 ab cd ef"), 0u) << "the key reached the log";
  EXPECT_TRUE(log.has("zolt_cardgroup_sm4_ctr", "read ctr command from zolt pcie hsm"));
}

TEST_F(GroupDevice, NamedNodesOnly) {
  // A bare name and a full path may be mixed in one list.
  GroupOwner g("zolt_pci2,/dev/zolt_pci0");
  std::map<std::string, std::size_t> before;
  for (const std::string& node : kNodes) before[node] = opened_on(node);
  const Bytes in = pattern(kLarge);
  Bytes out;
  ASSERT_EQ(g.run(in, out), 0) << zolt_cardgroup_last_error();
  EXPECT_TRUE(out == sm4_ctr(in));
  // The node left out must not be opened at all during the job, not even to check on it.
  EXPECT_EQ(opened_on("zolt_pci1", before["zolt_pci1"]), 0u);
  EXPECT_GE(opened_on("zolt_pci0", before["zolt_pci0"]), 6u);
  EXPECT_GE(opened_on("zolt_pci2", before["zolt_pci2"]), 6u);
}

// One row of the fault table: how to break a node, how long the job may wait, and what the group
// should make of it.
struct NodeFault {
  const char* name;
  // Returns false if the emulator did not accept the fault, so that a test cannot pass without
  // one.
  std::function<bool(Client&, const Target&)> arm;
  int timeout_ms;
  // Whether the card must be out after the job. It also decides the expected number of failures
  // and reruns.
  bool taken_out;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would print the
// struct as raw bytes.
void PrintTo(const NodeFault& f, std::ostream* os) { *os << f.name; }

// In the arming calls, 1 << 30 keeps a fault on for the whole test, and the number after it lets
// that many calls through first, so the card fails with work under way. The rows that never answer
// have a short timeout because the job has to wait it out. Late answers come within the timeout,
// so that card must stay up.
const NodeFault kFaults[] = {
    {"every_write_fails_eio", [](Client& c, const Target& t) { return c.fail_writes(t, EIO, 1 << 30, 4); }, kTimeoutMs,
     true},
    {"never_answers", [](Client& c, const Target& t) { return c.withhold_answers(t, 1 << 30, 4); }, 400, true},
    {"answers_late",
     [](Client& c, const Target& t) { return c.delay_answers(t, std::chrono::milliseconds(20), 20, 2); }, kTimeoutMs,
     false},
    {"node_disappears",
     [](Client& c, const Target& t) {
       // Reads and writes fail on handles already open, and opens fail for new ones; all are
       // needed for a node that is gone. fail_opens takes the bare node name, hence the scope
       // without its first five characters.
       return c.fail_reads(t, ENODEV, 1 << 30, 4) && c.fail_writes(t, ENODEV, 1 << 30, 4) &&
              c.fail_opens(t.scope.substr(5), ENOENT, 1 << 30, 6);
     },
     kTimeoutMs, true},
    // A frame refused with ENOKEY makes the job probe the key on that handle:
    // the probe failing on the transport is the card's failure, not an answer.
    {"key_probe_write_fails", [](Client& c, const Target& t) { return c.fail_writes(t, ENOKEY, 1 << 30, 4); },
     kTimeoutMs, true},
    {"key_probe_never_answered",
     [](Client& c, const Target& t) { return c.fail_writes(t, ENOKEY, 1, 4) && c.withhold_answers(t, 1 << 30, 0); },
     400, true},
};

class GroupFaults : public GroupDevice, public ::testing::WithParamInterface<NodeFault> {};

TEST_P(GroupFaults, OutputIsOpenSslsAndTheCardIsTakenOut) {
  const NodeFault& f = GetParam();
  GroupOwner g;
  // A back-off of a minute keeps the card from being tried again during the test, which would
  // change `up` and the failure count.
  ASSERT_EQ(zolt_cardgroup_set_backoff(g.get(), 60'000, 60'000), 0);
  ASSERT_TRUE(f.arm(ctl(), Target::node("zolt_pci1"))) << ctl().last_error();
  // 17 more bytes are one block and a single byte, so the last counter block is used for one byte
  // only.
  const Bytes in = pattern(kLarge + 17, 5);
  Bytes out;
  ASSERT_EQ(g.run(in, out, 0, f.timeout_ms), 0) << zolt_cardgroup_last_error();
  EXPECT_TRUE(out == sm4_ctr(in, kIv)) << "differs from OpenSSL";
  const zolt_cardgroup_card c = g.card("zolt_pci1");
  EXPECT_EQ(c.up, f.taken_out ? 0 : 1);
  EXPECT_EQ(c.failures, f.taken_out ? 1u : 0u);
  EXPECT_EQ(g.card("zolt_pci0").up, 1);
  zolt_cardgroup_counters n{};
  ASSERT_EQ(zolt_cardgroup_get_counters(g.get(), &n), 0);
  // The failed card's work is run again once on another card; that is why the output is still
  // complete. A late answer causes no rerun.
  EXPECT_EQ(n.reruns, f.taken_out ? 1u : 0u);
}

// The name field becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, GroupFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(GroupDevice, CardThatComesBackTakesWorkAgain) {
  GroupOwner g;
  ASSERT_EQ(zolt_cardgroup_set_backoff(g.get(), 200, 400), 0);
  ASSERT_TRUE(ctl().fail_writes(Target::node("zolt_pci0"), EIO, 1 << 30, 0));
  const Bytes in = pattern(kLarge);
  Bytes out;
  ASSERT_EQ(g.run(in, out), 0) << zolt_cardgroup_last_error();
  ASSERT_EQ(g.card("zolt_pci0").up, 0);
  // Cleared before the wait: the group tries the card with a harmless command before giving it
  // work, and that must succeed. The 250 ms then outlast the first back-off of 200 ms.
  ASSERT_TRUE(ctl().clear_faults());
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const std::size_t before = ctl().handles("zolt_pci0", ::getpid()).size();
  ASSERT_EQ(g.run(in, out), 0) << zolt_cardgroup_last_error();
  EXPECT_TRUE(out == sm4_ctr(in));
  EXPECT_EQ(g.card("zolt_pci0").up, 1);
  EXPECT_GE(opened_on("zolt_pci0", before), 1u + 6u) << "the harmless command, then a share";
}

TEST_F(GroupDevice, AllCardsOutIsAnErrorOrSoftwareWhenConfigured) {
  GroupOwner g;
  // The long back-off also keeps all the cards out for the later runs, which otherwise might find
  // one due for another try.
  ASSERT_EQ(zolt_cardgroup_set_backoff(g.get(), 60'000, 60'000), 0);
  for (const std::string& node : kNodes) ASSERT_TRUE(ctl().fail_writes(Target::node(node), EIO, 1 << 30, 0));
  const Bytes in = pattern(100'000);
  Bytes out;
  EXPECT_EQ(g.run(in, out), ZOLT_CARDGROUP_ERR_NO_CARD_UP);
  EXPECT_NE(std::string(zolt_cardgroup_last_error()).find("/dev/zolt_pci2 out"), std::string::npos)
      << zolt_cardgroup_last_error();

  zolt::test::LogCapture log(1);
  ASSERT_EQ(zolt_cardgroup_set_fallback(g.get(), ZOLT_CARDGROUP_FALLBACK_SOFTWARE), 0);
  ASSERT_EQ(g.run(in, out), 0) << zolt_cardgroup_last_error();
  EXPECT_TRUE(out == sm4_ctr(in));
  zolt_cardgroup_counters n{};
  ASSERT_EQ(zolt_cardgroup_get_counters(g.get(), &n), 0);
  // One, not two: the first run came before the fallback was set and ended in an error.
  EXPECT_EQ(n.software_fallback, 1u);
  EXPECT_TRUE(log.has("zolt_cardgroup", "no card is up: sm4-ctr of 100000 bytes at byte 0 runs in software"))
      << log.text();
  EXPECT_EQ(g.run(in, out, kKeyIndex), ZOLT_CARDGROUP_ERR_NO_CARD_UP) << "a stored key never runs in software";
}

TEST_F(GroupDevice, StatusWordIsTheCallersAnswer) {
  GroupOwner g("zolt_pci0,zolt_pci1");
  // Both nodes get the fault, so the job meets the status word whichever of them runs a share. A
  // card that answers with a status is working: it stays up, and its share is not tried elsewhere,
  // as the zero reruns show.
  ASSERT_TRUE(ctl().answer_status(Target::node("zolt_pci0"), 0x00A1B2C3, 1, 3));
  ASSERT_TRUE(ctl().answer_status(Target::node("zolt_pci1"), 0x00A1B2C3, 1, 3));
  Bytes out;
  EXPECT_EQ(g.run(pattern(kLarge), out), ZOLT_ERR_CTR_STATUS);
  EXPECT_EQ(g.card("zolt_pci0").up, 1);
  EXPECT_EQ(g.card("zolt_pci1").up, 1);
  zolt_cardgroup_counters n{};
  ASSERT_EQ(zolt_cardgroup_get_counters(g.get(), &n), 0);
  EXPECT_EQ(n.reruns, 0u);
}

TEST_F(GroupDevice, StoredKeyNoCardHoldsIsTheCardsAnswer) {
  GroupOwner g;
  Bytes out;
  // The index after kKeyIndex is 8, as the message below shows, and no card holds a key there. The
  // result must differ from ZOLT_CARDGROUP_ERR_NO_CARD_UP, because the cards did answer and stay
  // up.
  const int rc = g.run(pattern(5000), out, kKeyIndex + 1);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, ZOLT_CARDGROUP_ERR_NO_CARD_UP);
  EXPECT_NE(std::string(zolt_cardgroup_last_error()).find("no card up holds stored key 8"), std::string::npos)
      << zolt_cardgroup_last_error();
  for (const std::string& node : kNodes) EXPECT_EQ(g.card(node).up, 1) << node;
}

TEST_F(GroupDevice, RandomFromAHealthyCard) {
  GroupOwner g;
  ASSERT_TRUE(ctl().fail_writes(Target::node("zolt_pci0"), EIO, 1 << 30, 0));
  Bytes r(5000, 0);
  ASSERT_EQ(zolt_cardgroup_random(g.get(), kTimeoutMs, r.data(), r.size()), 0) << zolt_cardgroup_last_error();
  // The buffer started as zeros, so anything else in it shows that a card filled it; 5000 random
  // zeros are out of the question.
  EXPECT_NE(std::count(r.begin(), r.end(), 0), 5000);
  // Out after the call, so zolt_pci0 was tried and failed, and the bytes came from another card.
  EXPECT_EQ(g.card("zolt_pci0").up, 0);
}

TEST_F(GroupDevice, ThreadsAndForkedChildrenShareOneGroup) {
  GroupOwner g;
  // A job runs before the fork, so the children inherit a group that has already been used, not a
  // fresh one.
  ASSERT_EQ(run_jobs(g, 1, 1), 0);
  ASSERT_GE(g.card("zolt_pci0").jobs + g.card("zolt_pci1").jobs + g.card("zolt_pci2").jobs, 1u);
  // Children fork while the parent's threads run jobs on the same group.
  EXPECT_EQ(share_between_threads_and_children(g, 6, 2), 0);
  EXPECT_EQ(run_jobs(g, 9, 1), 0) << "the parent's group works on after its children";
}

}  // namespace
}  // namespace zolt::cardgroup_test

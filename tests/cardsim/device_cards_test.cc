// Several cards in one emulator (run with --cards 3 and a key file of its own
// for zolt_pci2): what is set on one card, through node=, leaves the others
// as they were; each keeps its own records, counters, settings and keys.
#include <sched.h>

#include <set>

#include "device_fixture.h"

namespace zolt::cardsim::test {
namespace {

const std::vector<std::string> kCards{"zolt_pci0", "zolt_pci1", "zolt_pci2"};
constexpr std::size_t kEcho = 36;

Bytes echo_frame() { return make_frame(0x0000C114, Bytes(kEcho - 16, 0x5A)); }

// One echoed command on a fresh handle of `node`, as a program sees it.
struct Exchange {
  int open_err = 0;
  long written = 0;
  int first_read = 0;
  std::optional<std::uint32_t> status;  // none: no answer within the wait
  friend bool operator==(const Exchange&, const Exchange&) = default;
  friend void PrintTo(const Exchange& e, std::ostream* os) {
    *os << "open " << e.open_err << " write " << e.written << " read " << e.first_read << " status "
        << (e.status ? std::to_string(*e.status) : "none");
  }
};
const Exchange kFine{0, static_cast<long>(kEcho), 0, 0};

Exchange exchange(const std::string& node) {
  Exchange e;
  Fd fd(::open(("/dev/" + node).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.ok()) return e.open_err = errno, e;
  e.written = write_frame(fd.get(), echo_frame());
  if (e.written < 0) return e;
  auto got = read_answer(fd.get(), std::chrono::milliseconds(300));
  e.first_read = got.first == EAGAIN ? 0 : got.first;  // an answer still on its way is no fault
  if (got.answer && got.answer->size() >= 12) e.status = load_le32(*got.answer, 8);
  return e;
}

struct FaultRow {
  const char* title;
  const char* fault;  // set on zolt_pci1
  Exchange there;     // what an exchange on zolt_pci1 then gives; the other cards give kFine
  friend void PrintTo(const FaultRow& r, std::ostream* os) { *os << r.title; }
};
const FaultRow kFaults[] = {
    {"open_eio", "fault open node=zolt_pci1 errno=EIO", {EIO, 0, 0, std::nullopt}},
    {"write_eio", "fault write node=zolt_pci1 errno=EIO", {0, -EIO, 0, std::nullopt}},
    {"read_enodev", "fault read node=zolt_pci1 errno=ENODEV", {0, static_cast<long>(kEcho), ENODEV, 0}},
    {"answer_status", "fault answer node=zolt_pci1 status=9", {0, static_cast<long>(kEcho), 0, 9}},
    {"answer_never", "fault answer node=zolt_pci1 never", {0, static_cast<long>(kEcho), 0, std::nullopt}},
};

class CardFaults : public DeviceTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(CardFaults, OnlyTheCardNamed) {
  ASSERT_TRUE(ctl().command(GetParam().fault).ok) << ctl().last_error();
  for (const auto& card : kCards) EXPECT_EQ(exchange(card), card == "zolt_pci1" ? GetParam().there : kFine) << card;
  for (const auto& card : kCards) EXPECT_EQ(exchange(card), kFine) << card << ", after the fault";
}

INSTANTIATE_TEST_SUITE_P(Table, CardFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& row) { return std::string(row.param.title); });

using Cards = DeviceTest;

TEST_F(Cards, ListedWithTheirKeyFilesAndEngines) {
  EXPECT_EQ(ctl().nodes(), kCards);
  const auto cards = ctl().cards();
  ASSERT_EQ(cards.size(), kCards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(cards[i].name, kCards[i]);
    EXPECT_EQ(cards[i].nodes, std::vector<std::string>{kCards[i]});
  }
  EXPECT_EQ(cards[0].keys, cards[1].keys);  // shared
  EXPECT_NE(cards[2].keys, cards[0].keys);  // --card-keys
  cpu_set_t set;
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  if (CPU_COUNT(&set) > static_cast<int>(kCards.size()) && cards[0].engine_cpus != "-") {
    std::set<std::string> lists;
    for (const auto& c : cards) lists.insert(c.engine_cpus);
    EXPECT_EQ(lists.size(), kCards.size()) << "each card's engines on CPUs of their own";
  }
}

// Handle ids and sequence numbers are unique across the cards; each card's
// frames and counters are its own, and clearing one card's keeps the others'.
TEST_F(Cards, RecordsAndCountersPerCard) {
  for (std::size_t i = 0; i < kCards.size(); ++i)
    for (std::size_t n = 0; n <= i; ++n) ASSERT_EQ(exchange(kCards[i]), kFine);
  std::set<std::uint64_t> handles;
  std::uint64_t last_seq = 0;
  for (const auto& f : ctl().frames()) {
    EXPECT_GT(f.seq, last_seq) << "one sequence, in order";
    last_seq = f.seq;
    handles.insert(f.handle);
  }
  EXPECT_EQ(handles.size(), 6u);
  EXPECT_EQ(ctl().counters()["writes"], 6u);
  for (std::size_t i = 0; i < kCards.size(); ++i) {
    const auto frames = ctl().frames(Target::node(kCards[i]));
    EXPECT_EQ(frames.size(), i + 1) << kCards[i];
    for (const auto& f : frames) EXPECT_EQ(f.node, kCards[i]);
    auto counters = ctl().counters(Target::node(kCards[i]));
    EXPECT_EQ(counters["writes"], i + 1) << kCards[i];
    EXPECT_EQ(counters.count("in_service"), 1u) << "a node that is a card shows the card's own counters";
  }
  ASSERT_TRUE(ctl().clear_records("zolt_pci1")) << ctl().last_error();
  EXPECT_TRUE(ctl().frames(Target::node("zolt_pci1")).empty());
  EXPECT_EQ(ctl().counters(Target::node("zolt_pci1"))["writes"], 0u);
  EXPECT_EQ(ctl().frames(Target::node("zolt_pci2")).size(), 3u);
  EXPECT_EQ(ctl().counters()["writes"], 4u);
}

// A slow card with a queue of one refuses a second command; the others,
// untouched, take both. A reset of that card leaves the others' settings.
TEST_F(Cards, SettingsPerCard) {
  ASSERT_TRUE(ctl().set_queue_depth(5)) << ctl().last_error();  // every card
  ASSERT_TRUE(ctl().set_queue_depth(1, "zolt_pci1"));
  ASSERT_TRUE(ctl().set_service(std::chrono::microseconds(200000), std::nullopt, "zolt_pci1"));
  for (const auto& card : kCards) {
    Fd a = open_node(card), b = open_node(card);
    ASSERT_EQ(write_frame(a.get(), echo_frame()), static_cast<long>(kEcho)) << card;
    EXPECT_EQ(write_frame(b.get(), echo_frame()), card == "zolt_pci1" ? -EBUSY : static_cast<long>(kEcho)) << card;
  }
  EXPECT_EQ(ctl().settings("zolt_pci1")["queue_depth"], "1");
  EXPECT_EQ(ctl().settings("zolt_pci1")["service_us"], "200000");
  EXPECT_EQ(ctl().settings("zolt_pci0")["service_us"], ctl().settings("zolt_pci2")["service_us"]);
  ASSERT_TRUE(ctl().reset("zolt_pci1"));
  EXPECT_EQ(ctl().settings("zolt_pci1")["queue_depth"], "32");
  EXPECT_EQ(ctl().settings("zolt_pci0")["queue_depth"], "5");
  Reply all = ctl().command("settings");
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(std::count(all.lines.begin(), all.lines.end(), "card zolt_pci2"), 1) << "each card's settings headed";
}

const Bytes kKey = from_hex("0123456789ABCDEFFEDCBA9876543210");
const Bytes kOwnKey = from_hex("00112233445566778899AABBCCDDEEFF");
constexpr int kIndex = 7;

// SM4 of one block (the shared key's bytes) with a stored key, or with `key`
// in the frame; the encrypted block, or nullopt with *write_result set.
std::optional<Bytes> sm4(const std::string& node, std::optional<Bytes> key, long* write_result = nullptr) {
  Bytes body;
  if (key) {
    body = *key;
    body.resize(32, 0);
  } else {
    body.resize(20, 0);
    store_be32(body, 0, kIndex);
  }
  body.insert(body.end(), kKey.begin(), kKey.end());
  Fd fd(::open(("/dev/" + node).c_str(), O_RDWR | O_CLOEXEC));
  const long n = write_frame(fd.get(), make_frame(key ? 0x00009000 : 0x0E009000, body));
  if (write_result) *write_result = n;
  if (n < 0) return std::nullopt;
  auto got = read_answer(fd.get());
  if (!got.answer || got.answer->size() != 64) return std::nullopt;
  return Bytes(got.answer->begin() + 48, got.answer->end());
}

bool probe(const std::string& node) {
  Fd fd(::open(("/dev/" + node).c_str(), O_RDWR | O_CLOEXEC));
  if (write_frame(fd.get(), probe_frame(0, kIndex)) < 0) return false;
  auto got = read_answer(fd.get());
  return got.answer && got.answer->size() >= 12 && load_le32(*got.answer, 8) == 0;
}

// The shared key file on zolt_pci0 and zolt_pci1, a file of its own on
// zolt_pci2: one index, two keys. A probe loads a key on its own card only.
TEST_F(Cards, KeysPerCard) {
  ASSERT_TRUE(ctl().set_key(0, kIndex, kKey)) << ctl().last_error();
  ASSERT_TRUE(ctl().set_key(0, kIndex, kOwnKey, "own", "zolt_pci2")) << ctl().last_error();
  ASSERT_TRUE(probe("zolt_pci0"));
  EXPECT_EQ(ctl().loaded_keys("zolt_pci0"), (std::vector<std::pair<int, int>>{{0, kIndex}}));
  EXPECT_TRUE(ctl().loaded_keys("zolt_pci1").empty());
  long refused = 0;
  EXPECT_FALSE(sm4("zolt_pci1", std::nullopt, &refused));
  EXPECT_EQ(refused, -ENOKEY) << "not probed on this card";

  for (const auto& card : kCards) ASSERT_TRUE(probe(card)) << card;
  const auto shared = sm4("zolt_pci0", kKey), own = sm4("zolt_pci0", kOwnKey);
  ASSERT_TRUE(shared && own);
  EXPECT_EQ(sm4("zolt_pci0", std::nullopt), shared);
  EXPECT_EQ(sm4("zolt_pci1", std::nullopt), shared);
  EXPECT_EQ(sm4("zolt_pci2", std::nullopt), own);

  // Deleted from zolt_pci2's file: gone there, still on the cards of the shared file.
  ASSERT_TRUE(ctl().delete_key(0, kIndex, "zolt_pci2")) << ctl().last_error();
  EXPECT_FALSE(sm4("zolt_pci2", std::nullopt, &refused));
  EXPECT_EQ(refused, -ENOKEY);
  EXPECT_EQ(sm4("zolt_pci1", std::nullopt), shared);
}

}  // namespace
}  // namespace zolt::cardsim::test

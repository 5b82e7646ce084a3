// The card group on independent emulated cards (zolt-cardsim run --cards 3,
// zolt_pci2 with a key file of its own): a card that fails in the middle of a
// large job in each way a card fails, while the others go on untouched; a
// card that comes back; a stored key on some cards only, and a key index that
// holds different keys on two cards.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "group_fixture.h"

namespace zolt::cardgroup_test {
namespace {

using cardsim::Client;
using cardsim::Target;

const std::vector<std::string> kCards{"zolt_pci0", "zolt_pci1", "zolt_pci2"};
constexpr char kOwnKeys[] = "zolt_pci2";  // the card with a key file of its own
constexpr std::size_t kLarge = 8u << 20;
const ctr_test::Block kOtherKey{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};

class GroupCards : public GroupDevice {
 protected:
  void SetUp() override {
    GroupDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(ctl().cards().size(), kCards.size()) << "not run under --cards 3";
    ctl().delete_key(0, kKeyIndex, kOwnKeys);  // from an earlier case; absent is fine
  }
  // Counter-mode frames the card of `node` took (refused ones not counted).
  std::size_t ctr_frames(const std::string& node) {
    std::size_t n = 0;
    for (const auto& f : ctl().frames(Target::node(node)))
      n += f.result > 0 && f.bytes.size() > 11 && f.bytes[8] == 0x00 && f.bytes[9] == 0x90 ? 1 : 0;
    return n;
  }
};

struct CardFault {
  const char* name;
  std::function<bool(Client&, const std::string& node)> arm;
  int timeout_ms;
  bool taken_out;
};

void PrintTo(const CardFault& f, std::ostream* os) { *os << f.name; }

// Each lets the card's first frames through, so that it fails in the middle of its share.
const CardFault kFaults[] = {
    {"every_write_fails_eio",
     [](Client& c, const std::string& n) { return c.fail_writes(Target::node(n), EIO, 1 << 30, 20); }, kTimeoutMs,
     true},
    {"never_answers", [](Client& c, const std::string& n) { return c.withhold_answers(Target::node(n), 1 << 30, 20); },
     500, true},
    {"answers_late",
     [](Client& c, const std::string& n) {
       return c.delay_answers(Target::node(n), std::chrono::milliseconds(30), 30, 10);
     },
     kTimeoutMs, false},
    {"node_disappears",
     [](Client& c, const std::string& n) {
       return c.fail_reads(Target::node(n), ENODEV, 1 << 30, 20) &&
              c.fail_writes(Target::node(n), ENODEV, 1 << 30, 20) && c.fail_opens(n, ENOENT, 1 << 30, 0);
     },
     kTimeoutMs, true},
};

class CardFaults : public GroupCards, public ::testing::WithParamInterface<CardFault> {};

TEST_P(CardFaults, OutputIsOpenSslsAndOnlyThatCardIsOut) {
  const CardFault& f = GetParam();
  GroupOwner g;
  ASSERT_EQ(zolt_cardgroup_set_backoff(g.get(), 60'000, 60'000), 0);
  ASSERT_TRUE(f.arm(ctl(), "zolt_pci1")) << ctl().last_error();
  for (int key_index : {0, kKeyIndex}) {
    const Bytes in = pattern(kLarge + 1001, 6);
    Bytes out;
    ASSERT_EQ(g.run(in, out, key_index, f.timeout_ms), 0) << zolt_cardgroup_last_error();
    EXPECT_TRUE(out == sm4_ctr(in)) << "key index " << key_index << ": differs from OpenSSL";
  }
  EXPECT_EQ(g.card("zolt_pci1").up, f.taken_out ? 0 : 1);
  EXPECT_EQ(g.card("zolt_pci1").failures, f.taken_out ? 1u : 0u);
  for (const char* other : {"zolt_pci0", "zolt_pci2"}) {
    EXPECT_EQ(g.card(other).up, 1) << other;
    // Its first stored-key frame is refused for a key not loaded yet: that is no fault.
    auto counters = ctl().counters(Target::node(other));
    EXPECT_EQ(counters["writes_failed"] - counters["nokey"] + counters["reads_failed"], 0u)
        << other << " saw the fault";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CardFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(GroupCards, CardThatComesBackTakesWorkAgain) {
  GroupOwner g;
  ASSERT_EQ(zolt_cardgroup_set_backoff(g.get(), 200, 400), 0);
  ASSERT_TRUE(ctl().fail_writes(Target::node("zolt_pci2"), EIO, 1 << 30, 0));
  const Bytes in = pattern(kLarge);
  Bytes out;
  ASSERT_EQ(g.run(in, out), 0) << zolt_cardgroup_last_error();
  ASSERT_EQ(g.card("zolt_pci2").up, 0);
  ASSERT_TRUE(ctl().clear_faults());
  // Past its back-off, which a retry during the first job (on a slow machine) may have doubled.
  std::this_thread::sleep_for(std::chrono::milliseconds(g.card("zolt_pci2").retry_in_ms + 50));
  const std::size_t frames = ctr_frames("zolt_pci2");
  ASSERT_EQ(g.run(in, out), 0) << zolt_cardgroup_last_error();
  EXPECT_TRUE(out == sm4_ctr(in));
  EXPECT_EQ(g.card("zolt_pci2").up, 1);
  EXPECT_GT(ctr_frames("zolt_pci2"), frames) << "the card that came back took no share";
}

TEST_F(GroupCards, AllCardsOutIsAnErrorOrSoftware) {
  GroupOwner g;
  ASSERT_EQ(zolt_cardgroup_set_backoff(g.get(), 60'000, 60'000), 0);
  for (const std::string& card : kCards) ASSERT_TRUE(ctl().withhold_answers(Target::node(card), 1 << 30, 0));
  const Bytes in = pattern(300'000);
  Bytes out;
  EXPECT_EQ(g.run(in, out, 0, 300), ZOLT_CARDGROUP_ERR_NO_CARD_UP) << zolt_cardgroup_last_error();
  ASSERT_EQ(zolt_cardgroup_set_fallback(g.get(), ZOLT_CARDGROUP_FALLBACK_SOFTWARE), 0);
  ASSERT_EQ(g.run(in, out, 0, 300), 0) << zolt_cardgroup_last_error();
  EXPECT_TRUE(out == sm4_ctr(in));
  EXPECT_EQ(g.run(in, out, kKeyIndex, 300), ZOLT_CARDGROUP_ERR_NO_CARD_UP);
}

TEST_F(GroupCards, StoredKeyRunsOnlyOnTheCardsThatHoldIt) {
  GroupOwner g;
  const Bytes in = pattern(kLarge, 8);
  Bytes out;
  ASSERT_EQ(g.run(in, out, kKeyIndex), 0) << zolt_cardgroup_last_error();
  EXPECT_TRUE(out == sm4_ctr(in));
  EXPECT_GT(ctr_frames("zolt_pci0"), 100u);
  EXPECT_GT(ctr_frames("zolt_pci1"), 100u);
  EXPECT_EQ(ctr_frames(kOwnKeys), 0u) << "the card without the key took a frame";
  EXPECT_EQ(g.card(kOwnKeys).up, 1) << "lacking a key is an answer, not a failure";
  // A key given runs on every card.
  ASSERT_EQ(g.run(in, out), 0) << zolt_cardgroup_last_error();
  EXPECT_GT(ctr_frames(kOwnKeys), 100u);
}

TEST_F(GroupCards, KeyIndexWithDifferentKeysIsRefusedNamingBoth) {
  ASSERT_TRUE(ctl().set_key(0, kKeyIndex, Bytes(kOtherKey.begin(), kOtherKey.end()), "other", kOwnKeys))
      << ctl().last_error();
  GroupOwner g;
  Bytes out;
  EXPECT_EQ(g.run(pattern(kLarge), out, kKeyIndex), ZOLT_CARDGROUP_ERR_KEY_DIFFERS);
  const std::string text = zolt_cardgroup_last_error();
  EXPECT_NE(text.find("/dev/zolt_pci2"), std::string::npos) << text;
  EXPECT_TRUE(text.find("/dev/zolt_pci0") != std::string::npos || text.find("/dev/zolt_pci1") != std::string::npos)
      << text;
  EXPECT_EQ(ctr_frames(kOwnKeys), 1u) << "only the key check ran on the card that differs";
  // Named alone, the card with the other key is one card: no mixing, no refusal.
  GroupOwner alone("zolt_pci2");
  const Bytes in = pattern(50'000);
  ASSERT_EQ(alone.run(in, out, kKeyIndex), 0) << zolt_cardgroup_last_error();
  Bytes expected(in.size());
  // Its output is the other key's.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* sm4 = EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr);
  int n = 0;
  ASSERT_TRUE(EVP_EncryptInit_ex2(ctx, sm4, kOtherKey.data(), kIv.data(), nullptr) == 1 &&
              EVP_EncryptUpdate(ctx, expected.data(), &n, in.data(), static_cast<int>(in.size())) == 1);
  EVP_CIPHER_free(sm4);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(out == expected);
}

TEST_F(GroupCards, ThreadsAndForkedChildrenShareOneGroupWhileACardFails) {
  GroupOwner g;
  ASSERT_EQ(zolt_cardgroup_set_backoff(g.get(), 50, 200), 0);
  ASSERT_EQ(run_jobs(g, 1, 1), 0);
  ASSERT_TRUE(ctl().fail_writes(Target::node("zolt_pci1"), EIO, 40, 30));
  EXPECT_EQ(share_between_threads_and_children(g, 6, 2), 0);
  EXPECT_EQ(run_jobs(g, 9, 1), 0);
}

}  // namespace
}  // namespace zolt::cardgroup_test

// The group's logic over cards in software: placement, splitting, failures
// and back-off, stored keys and their check values, and the software fallback.
#include <chrono>
#include <thread>

#include "fake_cards.h"
#include "group.h"

namespace zolt::cardgroup::test {
namespace {

// Drives a Group over FakeCards. A test sets faults and stored keys for a node through io_[node]
// and sends jobs with run(). It then checks the share counts and lengths the fake recorded, the
// group's own view from card() and counters(), and the output against reference(). The group is
// built at the first call to group(), so settings_ can be adjusted before that, and several tests
// depend on the order in which idle cards take turns, starting at card 0.
const std::vector<std::string> kNodes{"/dev/zolt_pci0", "/dev/zolt_pci1", "/dev/zolt_pci2", "/dev/zolt_pci3"};
constexpr int kTimeoutMs = 5000;
constexpr std::size_t kChunk = ZOLT_CTR_CHUNK;

class GroupTest : public ::testing::Test {
 protected:
  // cards must not exceed the four names in kNodes. The short back-off lets a test sleep through
  // it: the first wait is 100 ms, the second 200, and 400 is the cap.
  explicit GroupTest(std::size_t cards = 4)
      : nodes_(kNodes.begin(), kNodes.begin() + static_cast<long>(cards)), io_(nodes_) {
    settings_.backoff_first_ms = 100;
    settings_.backoff_max_ms = 400;
  }
  // The check for an existing group takes no lock, so a test that uses threads calls this once
  // before starting them.
  Group& group() {
    if (!group_) group_ = std::make_unique<Group>(nodes_, io_, settings_);
    return *group_;
  }
  // Runs one job with the caller's key (or a stored key) over `in`; the result and the output.
  std::pair<std::optional<Failed>, Bytes> run(const Bytes& in, int key_index = 0) {
    // The 0xEE fill makes bytes the group never wrote show up as a mismatch with the reference.
    Bytes out(in.size(), 0xEE);
    // A nonzero key_index leaves key null, so the job can succeed only with the key stored under
    // that index.
    const CtrJob job{.timeout_ms = kTimeoutMs,
                     .key_index = key_index,
                     .key = key_index ? nullptr : kKey.data(),
                     .iv = kIv,
                     .in = in.data(),
                     .length = in.size(),
                     .out = out.data()};
    auto f = group().sm4_ctr(job);
    return {std::move(f), std::move(out)};
  }
  zolt_cardgroup_card card(std::size_t i) { return group().card(i); }

  // Declaration order matters: io_ is constructed from nodes_, and group_ comes last so that it is
  // destroyed before the nodes, cards and settings it was built from.
  std::vector<std::string> nodes_;
  FakeCards io_;
  Settings settings_;
  std::unique_ptr<Group> group_;
};

TEST_F(GroupTest, LargeJobIsSplitByWholeChunksOverEveryCard) {
  // Lengths around the share boundaries: one chunk, a ragged end, several shares a card.
  for (std::size_t n : {std::size_t{1}, kChunk * 32 * 4 + 5, std::size_t{ZOLT_CTR_MAX_LEN} * 9 + 17}) {
    const Bytes in = pattern(n);
    auto [failed, out] = run(in);
    ASSERT_FALSE(failed) << failed->text;
    EXPECT_TRUE(out == reference(in)) << n << " bytes differ from OpenSSL";
  }
  for (const std::string& node : nodes_) {
    EXPECT_GT(io_[node].shares, 0) << node << " took no share";
    for (std::size_t len : io_[node].lengths) {
      EXPECT_LE(len, std::size_t{ZOLT_CTR_MAX_LEN});
    }
  }
  // Every share but a job's last is whole chunks.
  std::size_t ragged = 0;
  for (const std::string& node : nodes_)
    for (std::size_t len : io_[node].lengths) ragged += len % kChunk != 0 ? 1 : 0;
  // Three jobs ran, and each may have one share that is not whole chunks, its last. A fourth would
  // mean a job was cut inside a chunk.
  EXPECT_LE(ragged, 3u);
}

TEST_F(GroupTest, JobOfMoreSharesThanCardsGivesEachCardAsMany) {
  // 8 MiB is a little more than four whole-job shares: not five (one card's
  // share more, the others idle meanwhile), but two for each of the four cards.
  const Bytes in = pattern(std::size_t{8} << 20);
  auto [failed, out] = run(in);
  ASSERT_FALSE(failed) << failed->text;
  EXPECT_TRUE(out == reference(in));
  std::size_t shares = 0;
  for (const std::string& node : nodes_) shares += io_[node].lengths.size();
  EXPECT_EQ(shares, 2 * nodes_.size());
}

TEST_F(GroupTest, JobGoesToTheCardWithLeastWorkInFlight) {
  group();
  // The hold is set before the thread starts, so the 100-byte job, the first one placed, stops on
  // card 0 and keeps its bytes in flight while the other jobs are placed.
  io_.hold(kNodes[0]);
  std::thread busy([&] { EXPECT_FALSE(run(pattern(100)).first); });
  io_.wait_held();
  EXPECT_EQ(card(0).bytes_in_flight, 100u);
  // These jobs run one after another, so cards 1 to 3 are level at zero bytes each time. Six jobs
  // over three cards show that ties rotate; always choosing the lowest index would leave cards 2
  // and 3 without a share.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(run(pattern(200)).first);
  EXPECT_EQ(io_[kNodes[0]].shares, 1) << "the busy card took another job";
  for (std::size_t i = 1; i < nodes_.size(); ++i) EXPECT_GE(io_[kNodes[i]].shares, 1) << "idle cards by turns";
  // The release must come before the join, because the thread is still waiting inside the held
  // share.
  io_.release();
  busy.join();
  EXPECT_EQ(card(0).bytes_in_flight, 0u);
  EXPECT_EQ(card(0).jobs, 1u);
}

TEST_F(GroupTest, TransportFailureTakesTheCardOutAndRerunsItsShare) {
  settings_.backoff_first_ms = 60'000;  // out for the whole test
  settings_.backoff_max_ms = 60'000;
  io_[kNodes[2]].fail_shares = -1;
  const Bytes in = pattern(std::size_t{ZOLT_CTR_MAX_LEN} * 3);
  auto [failed, out] = run(in);
  ASSERT_FALSE(failed) << failed->text;
  EXPECT_TRUE(out == reference(in));
  EXPECT_EQ(card(2).up, 0);
  EXPECT_EQ(card(2).failures, 1u);
  EXPECT_GE(group().counters().reruns, 1u);
  // Out, it takes no work until its back-off has passed.
  const int before = io_[kNodes[2]].shares;
  EXPECT_FALSE(run(pattern(kChunk * 200)).first);
  // The fake counts shares it fails too, so the comparison is with the count after the first job,
  // not with zero.
  EXPECT_EQ(io_[kNodes[2]].shares, before);
}

TEST_F(GroupTest, CardIsTriedAfterItsBackOffAndTakesWorkAgain) {
  io_[kNodes[0]].fail_shares = 1;
  io_[kNodes[0]].random_fails = true;
  EXPECT_FALSE(run(pattern(10)).first);  // fails on card 0, reruns on card 1
  EXPECT_EQ(card(0).up, 0);
  EXPECT_EQ(io_[kNodes[1]].shares, 1);
  // Just past the first wait of 100 ms, so the next job finds card 0 due for a trial.
  std::this_thread::sleep_for(std::chrono::milliseconds(110));
  // Due: tried with the harmless command, which fails: out again, the wait doubled.
  EXPECT_FALSE(run(pattern(10)).first);
  EXPECT_EQ(io_[kNodes[0]].randoms, 1);
  EXPECT_EQ(card(0).up, 0);
  EXPECT_EQ(card(0).failures, 2u);
  // Read straight after the second failure, the remaining wait is close to 200 ms. A wait that had
  // stayed at 100 could not exceed 100.
  EXPECT_GT(card(0).retry_in_ms, 100) << "the wait doubled";
  io_[kNodes[0]].random_fails = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(210));
  // One job for each card, so the turn reaches card 0 wherever the rotation stands.
  for (std::size_t i = 0; i < nodes_.size(); ++i) EXPECT_FALSE(run(pattern(10)).first);
  EXPECT_EQ(card(0).up, 1);
  // The two are the share that failed at the start and one from this round; the trial in between
  // used the random command and added none.
  EXPECT_EQ(io_[kNodes[0]].shares, 2) << "the card that came back took its turn";
}

TEST_F(GroupTest, StatusWordGoesToTheCallerAndIsNeverRetried) {
  // Every card is set to answer with a status, so a rerun on another card would show as a second
  // share below.
  for (const std::string& n : nodes_) io_[n].status_shares = 1;
  auto [failed, out] = run(pattern(100));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->rc, ZOLT_ERR_CTR_STATUS);
  EXPECT_NE(failed->text.find(kNodes[0]), std::string::npos) << failed->text;
  int shares = 0;
  for (const std::string& n : nodes_) shares += io_[n].shares;
  EXPECT_EQ(shares, 1);
  EXPECT_EQ(card(0).up, 1);
  EXPECT_EQ(card(0).failures, 0u);
  EXPECT_EQ(group().counters().reruns, 0u);
}

TEST_F(GroupTest, AllCardsOutIsAClearErrorUnlessSoftwareIsConfigured) {
  // With the random command failing as well, a card whose 100 ms back-off runs out during the test
  // still fails its trial and stays out.
  for (const std::string& n : nodes_) io_[n].fail_shares = -1, io_[n].random_fails = true;
  const Bytes in = pattern(kChunk * 40);
  auto [failed, out] = run(in);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->rc, ZOLT_CARDGROUP_ERR_NO_CARD_UP);
  EXPECT_NE(failed->text.find("/dev/zolt_pci3 out"), std::string::npos) << failed->text;
  EXPECT_NE(failed->text.find("software fallback is off"), std::string::npos) << failed->text;
  EXPECT_EQ(group().counters().software_fallback, 0u);

  // The group already exists here and is not rebuilt, so this works only because it reads
  // settings_ as they are now, not as they were when it was made.
  settings_.fallback = ZOLT_CARDGROUP_FALLBACK_SOFTWARE;
  auto [again, soft] = run(in);
  ASSERT_FALSE(again) << again->text;
  EXPECT_TRUE(soft == reference(in));
  EXPECT_GE(group().counters().software_fallback, 1u);
  // Never for a stored key.
  auto [stored, unused] = run(in, 7);
  // The job carries no key bytes, only an index, so the host has nothing to compute with even
  // while the fallback is on.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->rc, ZOLT_CARDGROUP_ERR_NO_CARD_UP);
}

TEST_F(GroupTest, SoftwareBelowRunsSmallExplicitKeyJobsOnTheHost) {
  // The bound is exclusive: 4095 bytes run on the host and 4096 go to a card.
  settings_.software_below = 4096;
  for (const std::string& n : nodes_) io_[n].stored[3] = kKey;
  const Bytes small = pattern(4095), large = pattern(4096);
  EXPECT_TRUE(run(small).second == reference(small));
  EXPECT_TRUE(run(large).second == reference(large));
  EXPECT_TRUE(run(small, 3).second == reference(small)) << "a stored key runs on a card whatever its size";
  EXPECT_EQ(group().counters().software_below, 1u);
  int shares = 0;
  for (const std::string& n : nodes_) shares += io_[n].shares;
  EXPECT_EQ(shares, 1 + 4 + 1) << "the large job and the stored-key job (after one key check a card)";
}

TEST_F(GroupTest, StoredKeyRunsOnlyOnTheCardsThatHoldIt) {
  io_[kNodes[1]].stored[5] = kKey;
  io_[kNodes[3]].stored[5] = kKey;
  const Bytes in = pattern(std::size_t{ZOLT_CTR_MAX_LEN} * 2);
  auto [failed, out] = run(in, 5);
  ASSERT_FALSE(failed) << failed->text;
  EXPECT_TRUE(out == reference(in));
  EXPECT_EQ(io_[kNodes[0]].shares, 1) << "only the key check";
  EXPECT_EQ(io_[kNodes[2]].shares, 1) << "only the key check";
  // More than one means the key check plus at least one share of the job itself.
  EXPECT_GT(io_[kNodes[1]].shares, 1);
  EXPECT_GT(io_[kNodes[3]].shares, 1);
  EXPECT_EQ(card(0).up, 1) << "lacking a key is an answer, not a failure";
  // No card holds it: the card's answer.
  auto [none, unused] = run(in, 6);
  ASSERT_TRUE(none);
  // All cards are up, so the caller gets the cards' no-key answer and not the error for having no
  // card up.
  EXPECT_EQ(none->rc, kNoKeyAnswer);
}

TEST_F(GroupTest, KeyIndexWithDifferentKeysIsRefusedNamingBothCards) {
  io_[kNodes[0]].stored[9] = kKey;
  io_[kNodes[2]].stored[9] = kOtherKey;
  auto [failed, out] = run(pattern(kChunk * 100), 9);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->rc, ZOLT_CARDGROUP_ERR_KEY_DIFFERS);
  EXPECT_NE(failed->text.find(kNodes[0]), std::string::npos) << failed->text;
  EXPECT_NE(failed->text.find(kNodes[2]), std::string::npos) << failed->text;
  // The keys are compared before any data is sent, so a job never comes out partly under one key
  // and partly under the other.
  EXPECT_EQ(io_[kNodes[0]].shares + io_[kNodes[2]].shares, 2) << "nothing but the two key checks ran";
}

TEST_F(GroupTest, RandomComesFromAHealthyCard) {
  io_[kNodes[0]].random_fails = true;
  std::array<std::uint8_t, 40> out{};
  EXPECT_FALSE(group().random(kTimeoutMs, out));
  // The last of the 40 bytes: card 1 filled the whole buffer after card 0 had failed.
  EXPECT_EQ(out[39], 0x5A);
  EXPECT_EQ(card(0).up, 0);
  EXPECT_EQ(io_[kNodes[1]].randoms, 1);
  for (const std::string& n : nodes_) io_[n].random_fails = true;
  const auto f = group().random(kTimeoutMs, out);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rc, ZOLT_CARDGROUP_ERR_NO_CARD_UP);
}

TEST_F(GroupTest, ThreadsShareOneGroup) {
  // Three failures on card 1 make shares rerun while the other threads are placing theirs.
  io_[kNodes[1]].fail_shares = 3;
  group();  // made before the threads share it
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Sizes run from 64 chunks for thread 0 to 512 chunks and 7 bytes for thread 7, so split
      // jobs of different lengths overlap.
      const Bytes in = pattern(kChunk * 64 * static_cast<std::size_t>(t + 1) + static_cast<std::size_t>(t));
      for (int i = 0; i < 3; ++i) {
        auto [failed, out] = run(in);
        if (failed || out != reference(in)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Failed shares must give their bytes back too; a leftover would make placement treat the card
  // as busy for good.
  for (std::size_t i = 0; i < nodes_.size(); ++i) EXPECT_EQ(card(i).bytes_in_flight, 0u);
}

}  // namespace
}  // namespace zolt::cardgroup::test

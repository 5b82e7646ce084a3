// Counter mode over the group: the cards a stored key may use, a job cut
// into shares of whole chunks over the cards, and the software fallback.
#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "group.h"
#include "log.h"
#include "zolt_cardops/counter.h"
#include "zolt_pcie_api.h"

namespace zolt::cardgroup {
namespace {

constexpr const char* kFunc = kLogName;
constexpr std::size_t kChunk = ZOLT_CTR_CHUNK;
constexpr std::size_t kBlocksPerChunk = kChunk / 16;
// A share is one pipelined job: whole chunks, at most the job's maximum.
constexpr std::size_t kMaxShareChunks = ZOLT_CTR_MAX_LEN / kChunk;
// A job is split over several cards only into shares of at least this many
// chunks (62 KiB): below that a share costs more to hand out than it saves.
constexpr std::size_t kMinSplitChunks = 32;

}  // namespace

std::optional<Failed> Group::run_software(const CtrJob& job, const char* why, std::atomic<std::uint64_t>& counter) {
  const int rc = software_sm4_ctr(job.key, job.iv, job.in, job.length, job.out);
  if (rc != 0) return Failed{rc, std::string("sm4-ctr in software (") + why + ") failed: " + std::strerror(rc)};
  counter.fetch_add(1, std::memory_order_relaxed);
  return std::nullopt;
}

std::optional<Failed> Group::stored_key_cards(int key_index, int timeout_ms, KeyNeed& need) {
  std::lock_guard checking(key_checks_);
  try_due_cards(timeout_ms);
  need.key_index = key_index;
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    {
      std::lock_guard lock(m_);
      if (!cards_[i].up || cards_[i].keys.contains(key_index)) continue;
    }
    // The key's check value: its encryption of a zero block, on the card.
    const Block zero{};
    std::array<std::uint8_t, 16> block{};
    const IoEnd end = io_.sm4_ctr(cards_[i].node, {.timeout_ms = timeout_ms,
                                                   .key_index = key_index,
                                                   .key = nullptr,
                                                   .iv = zero,
                                                   .in = block.data(),
                                                   .length = block.size(),
                                                   .out = block.data()});
    if (end.outcome == Outcome::Host)
      return Failed{end.rc, "the check value of stored key " + std::to_string(key_index) + ": " + describe(end)};
    std::lock_guard lock(m_);
    Card& c = cards_[i];
    if (end.outcome == Outcome::Transport) {
      take_out(c, end, "the key check");
      continue;
    }
    KeyCheck& k = c.keys[key_index];
    k.held = end.outcome == Outcome::Ok;
    k.rc = end.rc;
    std::copy_n(block.begin(), k.value.size(), k.value.begin());
  }
  return compare_check_values(key_index, need);
}

std::optional<Failed> Group::compare_check_values(int key_index, KeyNeed& need) {
  std::lock_guard lock(m_);
  const Card* first = nullptr;
  const Card* lacking = nullptr;
  for (const Card& c : cards_) {
    if (!c.up) continue;
    const auto k = c.keys.find(key_index);
    if (k == c.keys.end()) continue;
    if (!k->second.held) {
      lacking = lacking ? lacking : &c;
      continue;
    }
    if (first == nullptr) {
      first = &c;
      need.value = k->second.value;
    } else if (k->second.value != need.value) {
      return Failed{ZOLT_CARDGROUP_ERR_KEY_DIFFERS,
                    "stored key " + std::to_string(key_index) + " differs between " + first->node + " and " + c.node +
                        " (their check values disagree): the cards are not mixed for it"};
    }
  }
  if (first != nullptr) return std::nullopt;
  if (lacking != nullptr)
    return Failed{lacking->keys.at(key_index).rc,
                  "no card up holds stored key " + std::to_string(key_index) + " (" + lacking->node +
                      " answered with " + describe({lacking->keys.at(key_index).rc, Outcome::Answer}) + ")"};
  return Failed{ZOLT_CARDGROUP_ERR_NO_CARD_UP,
                "no card is up for stored key " + std::to_string(key_index) + " (" + states() + ")"};
}

// One job cut into shares of whole chunks, run by up to one thread a card:
// each takes the next share, the least busy card that fits, and puts the
// share back when the card fails on transport.
class SplitJob {
 public:
  SplitJob(Group& g, const CtrJob& job, const KeyNeed& need, std::size_t shares) : g_(g), job_(job), need_(need) {
    const std::size_t chunks = (job.length + kChunk - 1) / kChunk;
    per_share_ = (chunks + shares - 1) / shares;
    for (std::size_t first = 0; first < chunks; first += per_share_) queue_.push_back(first);
  }

  std::optional<Failed> run(std::size_t runners) {
    std::vector<std::thread> helpers;
    const std::size_t threads = std::min(runners, queue_.size());  // before the first helper takes a share
    try {
      for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back([this] { runner(); });
    } catch (const std::exception&) {
      // fewer threads than cards: the shares still get done
    }
    runner();
    for (auto& t : helpers) t.join();
    return failed_;
  }

 private:
  void runner() {
    for (;;) {
      std::size_t first = 0;
      {
        std::lock_guard lock(m_);
        if (failed_ || queue_.empty()) return;
        first = queue_.back();
        queue_.pop_back();
      }
      if (auto f = run_share(first)) {
        std::lock_guard lock(m_);
        if (!failed_) failed_ = std::move(f);
        return;
      }
    }
  }

  std::optional<Failed> run_share(std::size_t first_chunk) {
    const std::size_t offset = first_chunk * kChunk;
    CtrShare s{.timeout_ms = job_.timeout_ms,
               .key_index = job_.key_index,
               .key = job_.key,
               .iv = job_.iv,
               .in = job_.in + offset,
               .length = std::min(per_share_ * kChunk, job_.length - offset),
               .out = job_.out + offset};
    cardops::counter_add(s.iv, first_chunk * kBlocksPerChunk);
    for (;;) {
      const std::optional<std::size_t> i = g_.take(need_, s.length, job_.timeout_ms);
      if (!i) return no_card(s, offset);
      const IoEnd end = g_.io_.sm4_ctr(g_.cards_[*i].node, s);
      g_.give_back(*i, s.length, end, "a share of sm4-ctr");
      switch (end.outcome) {
        case Outcome::Ok: return std::nullopt;
        case Outcome::Answer:
          return Failed{end.rc, g_.cards_[*i].node + " answered sm4-ctr at byte " + std::to_string(offset) + " with " +
                                    describe(end)};
        case Outcome::Host: return Failed{end.rc, "sm4-ctr at byte " + std::to_string(offset) + ": " + describe(end)};
        case Outcome::Transport: g_.reruns_.fetch_add(1, std::memory_order_relaxed); break;  // again, elsewhere
      }
    }
  }

  std::optional<Failed> no_card(const CtrShare& s, std::size_t offset) {
    if (job_.key_index == 0 && g_.settings_.fallback.load() == ZOLT_CARDGROUP_FALLBACK_SOFTWARE) {
      _log_error(kFunc, 1, "no card is up: sm4-ctr of %zu bytes at byte %zu runs in software", s.length, offset);
      return g_.run_software(s, "no card up", g_.software_fallback_);
    }
    std::lock_guard lock(g_.m_);
    std::string text = "no card is up for sm4-ctr";
    if (job_.key_index != 0) text += " with stored key " + std::to_string(job_.key_index);
    text += " (" + g_.states() + ")";
    if (job_.key_index == 0) text += "; software fallback is off";
    return Failed{ZOLT_CARDGROUP_ERR_NO_CARD_UP, text};
  }

  Group& g_;
  const CtrJob& job_;
  const KeyNeed& need_;
  std::size_t per_share_ = 0;
  std::mutex m_;
  std::vector<std::size_t> queue_;  // the first chunk of each share still to run, the last one first
  std::optional<Failed> failed_;
};

std::optional<Failed> Group::sm4_ctr(const CtrJob& job) {
  const std::uint64_t below = settings_.software_below.load();
  if (job.key_index == 0 && below > 0 && job.length < below) {
    _log_error(kFunc, 3, "sm4-ctr of %zu bytes runs in software (below %llu)", job.length,
               static_cast<unsigned long long>(below));
    return run_software(job, "software-below", software_below_);
  }
  KeyNeed need;
  if (job.key_index != 0) {
    if (auto f = stored_key_cards(job.key_index, job.timeout_ms, need)) return f;
  }
  // A job spreads over its share of the cards: alone, over all of them; with
  // other jobs running, the cards are busy already, and more threads polling
  // them would only take CPU from those jobs.
  struct Running {
    std::atomic<std::size_t>& n;
    explicit Running(std::atomic<std::size_t>& count) : n(count) { n.fetch_add(1); }
    ~Running() { n.fetch_sub(1); }
  } running(jobs_running_);
  std::size_t usable = 0;
  {
    std::lock_guard lock(m_);
    for (const Card& c : cards_) usable += fits(c, need) ? 1 : 0;
  }
  const std::size_t cards = std::max<std::size_t>(usable / std::max<std::size_t>(jobs_running_.load(), 1), 1);
  const std::size_t chunks = (job.length + kChunk - 1) / kChunk;
  const std::size_t at_least = (chunks + kMaxShareChunks - 1) / kMaxShareChunks;
  const std::size_t spread = std::min(cards, std::max<std::size_t>(chunks / kMinSplitChunks, 1));
  // More shares than cards: as many for each card, so that no card runs one
  // share more while the others wait (8 MiB is five 2 MiB shares, made eight).
  std::size_t shares = std::max(at_least, spread);
  if (shares > cards) shares = (shares + cards - 1) / cards * cards;
  SplitJob split(*this, job, need, shares);
  return split.run(cards);
}

}  // namespace zolt::cardgroup

// The cards of a group: which takes a request, what a failure does to it,
// when it is tried again, and what the group tells of them.
#include "group.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log.h"
#include "zolt_pcie_api.h"

namespace zolt::cardgroup {
namespace {

constexpr const char* kFunc = kLogName;
// A card taken out is tried with the harmless command under at most this limit.
constexpr int kTryLimitMs = 1000;
constexpr std::size_t kTryBytes = 16;

std::int64_t clock_ms(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}
// Back-off times use this clock, which setting the system's time does not move; wall_ms() only
// dates a card's last change of state.
std::int64_t steady_ms() { return clock_ms(CLOCK_MONOTONIC); }
std::int64_t wall_ms() { return clock_ms(CLOCK_REALTIME); }

}  // namespace

std::string describe(const IoEnd& end) {
  if (end.rc == ZOLT_ERR_TIMEOUT) return "no answer within the time limit (265)";
  if (end.rc == ZOLT_ERR_CTR_STATUS) return "an answer with a non-zero status word (256)";
  if (end.rc > 0 && end.rc < 256) return std::string(std::strerror(end.rc)) + " (" + std::to_string(end.rc) + ")";
  return "result " + std::to_string(end.rc);
}

// Cards start as up without being tried; the first failed request finds a dead one. The group
// keeps references to io and settings, so both must outlive it.
Group::Group(std::vector<std::string> nodes, CardIo& io, const Settings& settings) : io_(io), settings_(settings) {
  const std::int64_t now = wall_ms();
  for (auto& n : nodes) {
    Card c;
    c.node = std::move(n);
    c.since_ms = now;
    cards_.push_back(std::move(c));
  }
}

// Key index 0 means the key comes with the request, so being up is enough. For a stored key, a
// card without a recorded check value does not fit.
bool Group::fits(const Card& c, const KeyNeed& need) {
  if (!c.up) return false;
  if (need.key_index == 0) return true;
  const auto k = c.keys.find(need.key_index);
  return k != c.keys.end() && k->second.held && k->second.value == need.value;
}

std::optional<std::size_t> Group::take(const KeyNeed& need, std::uint64_t bytes, int timeout_ms) {
  // Must come before the lock: it takes m_ itself, and a std::mutex cannot be locked twice by one
  // thread.
  try_due_cards(timeout_ms);
  std::lock_guard lock(m_);
  // Among cards with equally little work, by turns: one job after another
  // spreads over the cards too.
  const std::size_t first = turn_++;
  std::optional<std::size_t> best;
  for (std::size_t k = 0; k < cards_.size(); ++k) {
    const std::size_t i = (first + k) % cards_.size();
    if (!fits(cards_[i], need)) continue;
    // The strict comparison keeps the first card found among equals. With three idle cards and
    // first at 4, the order is 1, 2, 0 and card 1 is taken.
    if (!best || cards_[i].in_flight < cards_[*best].in_flight) best = i;
  }
  // Added under the same lock as the choice, so the next caller sees this load. Each successful
  // take() needs one give_back() with the same bytes, or the card looks busy for good.
  if (best) cards_[*best].in_flight += bytes;
  return best;
}

// A status word from the card still counts as a job done; a host failure counts neither as a job
// nor against the card.
void Group::give_back(std::size_t i, std::uint64_t bytes, const IoEnd& end, const char* what) {
  std::lock_guard lock(m_);
  Card& c = cards_[i];
  c.in_flight -= bytes;
  if (end.outcome == Outcome::Transport) {
    take_out(c, end, what);
  } else if (end.outcome != Outcome::Host) {
    ++c.jobs;
  }
}

// Each card whose back-off has passed is tried by one thread, outside the lock.
void Group::try_due_cards(int timeout_ms) {
  std::vector<std::size_t> due;
  {
    std::lock_guard lock(m_);
    const std::int64_t now = steady_ms();
    for (std::size_t i = 0; i < cards_.size(); ++i) {
      Card& c = cards_[i];
      if (c.up || c.trying || c.retry_at_ms > now) continue;
      // Set under the lock, so no second thread picks the same card; try_card() clears it.
      c.trying = true;
      due.push_back(i);
    }
  }
  // One after another, so the caller waits for the sum of the tries.
  for (std::size_t i : due) try_card(i, timeout_ms);
}

// The caller must have set the card's trying flag. Returns whether the card answered.
bool Group::try_card(std::size_t i, int timeout_ms) {
  std::array<std::uint8_t, kTryBytes> scratch{};
  const IoEnd end = io_.random(cards_[i].node, std::min(timeout_ms, kTryLimitMs), scratch);
  std::lock_guard lock(m_);
  Card& c = cards_[i];
  c.trying = false;
  // Any answer, a status word too, shows the card's transport works again.
  if (end.outcome != Outcome::Transport) {
    // A card that was up keeps its start time and its key check values.
    if (!c.up) bring_up(c);
    return true;
  }
  take_out(c, end, "the harmless command");
  return false;
}

// Also reached for a card already out, when several jobs on it fail: each failure counts and
// lengthens the wait, but since_ms keeps the time it first went out.
void Group::take_out(Card& c, const IoEnd& end, const char* what) {
  ++c.failures;
  const unsigned most = settings_.backoff_max_ms.load();
  // The wait doubles up to the maximum: with a first wait of 100 and a maximum of 300, failures in
  // a row wait 100, 200, 300, 300. The cap is applied again here, so a lowered maximum holds from
  // the next failure.
  const unsigned wait = std::min(c.backoff_ms == 0 ? settings_.backoff_first_ms.load() : c.backoff_ms, most);
  c.retry_at_ms = steady_ms() + wait;
  c.backoff_ms = std::min(wait * 2, most);
  if (c.up) {
    c.up = false;
    c.since_ms = wall_ms();
  }
  c.keys.clear();  // a card that comes back has its check values computed again
  _log_error(kFunc, 1, "card %s taken out: %s failed with %s; tried again in %u ms", c.node.c_str(), what,
             describe(end).c_str(), wait);
}

void Group::bring_up(Card& c) {
  c.up = true;
  c.since_ms = wall_ms();
  c.backoff_ms = 0;  // the first wait again after its next failure
  _log_error(kFunc, 2, "card %s is up again", c.node.c_str());
}

std::string Group::states() const {
  std::string s;
  for (const Card& c : cards_) {
    if (!s.empty()) s += ", ";
    s += c.node + (c.up ? " up" : " out");
  }
  return s;
}

zolt_cardgroup_card Group::card(std::size_t i) const {
  std::lock_guard lock(m_);
  const Card& c = cards_[i];
  zolt_cardgroup_card out{};
  std::snprintf(out.node, sizeof out.node, "%s", c.node.c_str());
  out.up = c.up ? 1 : 0;
  out.since_ms = c.since_ms;
  // A retry time already past reads as 0, since the card is only tried when a request or a check
  // comes.
  out.retry_in_ms = c.up ? 0 : std::max<std::int64_t>(0, c.retry_at_ms - steady_ms());
  out.jobs = c.jobs;
  out.failures = c.failures;
  out.bytes_in_flight = c.in_flight;
  return out;
}

// Read one by one without the lock, so the three values may belong to slightly different moments.
zolt_cardgroup_counters Group::counters() const {
  return {.software_fallback = software_fallback_.load(),
          .software_below = software_below_.load(),
          .reruns = reruns_.load()};
}

// Tries cards that are up as well as those out, without waiting for a back-off to pass.
int Group::check(int timeout_ms) {
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    {
      std::lock_guard lock(m_);
      // Another thread is trying this card; its result may come too late for the count below.
      if (cards_[i].trying) continue;
      cards_[i].trying = true;
    }
    try_card(i, timeout_ms);
  }
  std::lock_guard lock(m_);
  return static_cast<int>(std::count_if(cards_.begin(), cards_.end(), [](const Card& c) { return c.up; }));
}

// Moves to another card only after a transport failure; an answer with an error status or a host
// failure ends the call.
std::optional<Failed> Group::random(int timeout_ms, std::span<std::uint8_t> out) {
  for (;;) {
    const std::optional<std::size_t> i = take({}, out.size(), timeout_ms);
    if (!i) {
      std::lock_guard lock(m_);
      return Failed{ZOLT_CARDGROUP_ERR_NO_CARD_UP, "no card is up for random bytes (" + states() + ")"};
    }
    const IoEnd end = io_.random(cards_[*i].node, timeout_ms, out);
    // Comes before the switch so that every outcome releases the bytes, and a failed card is
    // already out when the loop calls take() again.
    give_back(*i, out.size(), end, "random bytes");
    switch (end.outcome) {
      case Outcome::Ok: return std::nullopt;
      case Outcome::Answer:
        return Failed{end.rc, cards_[*i].node + " answered the random request with " + describe(end)};
      case Outcome::Host: return Failed{end.rc, "random bytes: " + describe(end)};
      case Outcome::Transport: break;  // another card
    }
  }
}

}  // namespace zolt::cardgroup

// The card group's logic: which card takes which share, what a failure does
// to a card, when a card is tried again, and when software may step in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "card_io.h"
#include "zolt_cardgroup.h"

namespace zolt::cardgroup {

// The settings a caller may change at any time; shared by a group and the
// one a forked child builds in its place.
struct Settings {
  std::atomic<int> fallback{ZOLT_CARDGROUP_FALLBACK_NONE};
  std::atomic<std::uint64_t> software_below{0};
  std::atomic<unsigned> backoff_first_ms{ZOLT_CARDGROUP_BACKOFF_FIRST_MS};
  std::atomic<unsigned> backoff_max_ms{ZOLT_CARDGROUP_BACKOFF_MAX_MS};
};

// One request of the caller's, checked: length 1 or more, key 16 bytes when
// key_index is 0. It has the form of a share, and runs as one or several.
using CtrJob = CtrShare;

// The name the group's own lines carry in the library's log.
inline constexpr char kLogName[] = "zolt_cardgroup";

// What one request needs of a card: for a stored key, that the card holds
// the key index with the check value the other cards of the job have.
struct KeyNeed {
  int key_index = 0;
  std::array<std::uint8_t, ZOLT_CARDGROUP_CHECK_VALUE_LEN> value{};
};

// A card's failure or answer in words, for the log and the caller.
std::string describe(const IoEnd& end);

// The failure of a group call: its result and the words for it.
struct Failed {
  int rc;
  std::string text;
};

class Group {
 public:
  Group(std::vector<std::string> nodes, CardIo& io, const Settings& settings);
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  std::optional<Failed> sm4_ctr(const CtrJob& job);
  std::optional<Failed> random(int timeout_ms, std::span<std::uint8_t> out);
  int check(int timeout_ms);  // the number of cards up afterwards

  std::size_t size() const { return cards_.size(); }
  zolt_cardgroup_card card(std::size_t i) const;
  zolt_cardgroup_counters counters() const;

 private:
  struct KeyCheck {
    bool held = false;
    std::array<std::uint8_t, ZOLT_CARDGROUP_CHECK_VALUE_LEN> value{};
    int rc = 0;  // !held: the card's answer
  };
  struct Card {
    std::string node;
    bool up = true;
    bool trying = false;           // a thread is trying it with the harmless command
    std::int64_t since_ms = 0;     // wall clock
    std::int64_t retry_at_ms = 0;  // steady clock
    unsigned backoff_ms = 0;       // the wait after its next failure; 0: the first wait
    std::uint64_t jobs = 0, failures = 0, in_flight = 0;
    std::map<int, KeyCheck> keys;  // stored-key check values seen on it since it last came up
  };
  friend class SplitJob;
  // REQUIRES: m_ held. The card is up and, for a stored key, holds it with the job's check value.
  static bool fits(const Card& c, const KeyNeed& need);
  // Takes the card that fits with the least work in flight and adds `bytes`
  // to it, trying first (outside the lock) any card whose back-off has
  // passed. nullopt: no card that fits is up.
  std::optional<std::size_t> take(const KeyNeed& need, std::uint64_t bytes, int timeout_ms);
  // The card's work of `bytes` is over with `end`; a transport failure takes it out.
  void give_back(std::size_t card, std::uint64_t bytes, const IoEnd& end, const char* what);
  void try_due_cards(int timeout_ms);
  bool try_card(std::size_t card, int timeout_ms);
  void take_out(Card& c, const IoEnd& end, const char* what);  // REQUIRES: m_ held
  void bring_up(Card& c);                                      // REQUIRES: m_ held

  // The check value of `key_index` on every card up that has none yet, then
  // compared: `need` gets the index and the value the cards agree on.
  std::optional<Failed> stored_key_cards(int key_index, int timeout_ms, KeyNeed& need);
  std::optional<Failed> compare_check_values(int key_index, KeyNeed& need);
  std::optional<Failed> run_software(const CtrJob& job, const char* why, std::atomic<std::uint64_t>& counter);
  std::string states() const;  // REQUIRES: m_ held

  CardIo& io_;
  const Settings& settings_;
  mutable std::mutex m_;
  std::vector<Card> cards_;
  std::size_t turn_ = 0;   // where take() starts looking; moves on each time
  std::mutex key_checks_;  // one thread computes the check values of a key index at a time
  std::atomic<std::uint64_t> software_fallback_{0}, software_below_{0}, reruns_{0};
  std::atomic<std::size_t> jobs_running_{0};  // counter-mode jobs in their split now
};

}  // namespace zolt::cardgroup

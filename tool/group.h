// The card group from the command line: -d all, or -d NODE,NODE,... .
#pragma once

#include <cstdint>
#include <string>

#include "zolt_cardgroup.h"

namespace zolt::tool {

// A device option that names a group: "all", or names with a comma between.
// One plain name stays one card, as before.
bool names_group(const std::string& device);

struct GroupSettings {
  int fallback = ZOLT_CARDGROUP_FALLBACK_NONE;
  std::uint64_t software_below = 0;
};

// The --fallback operand: "none" or "software".
int parse_fallback(const char* text);

// Owns one group, made from the device option; failing to make it is a Failure.
class CardGroup {
 public:
  explicit CardGroup(const std::string& devices, const GroupSettings& settings = {});
  ~CardGroup() { zolt_cardgroup_close(g_); }
  CardGroup(const CardGroup&) = delete;
  CardGroup& operator=(const CardGroup&) = delete;

  zolt_cardgroup* get() const { return g_; }
  int size() const;
  zolt_cardgroup_card card(int i) const;

 private:
  zolt_cardgroup* g_ = nullptr;
};

// A group call that did not return 0: a Failure with the group's own words.
[[noreturn]] void group_failed(const std::string& what, int result);

// "up since 16:57:10, jobs 3, failures 0" or "out since ... (tried again in 800 ms), ...".
std::string describe_card_state(const zolt_cardgroup_card& c);

}  // namespace zolt::tool

/*
 * Wraps the C interface of the card group: the constructor opens and configures it, and the
 * destructor closes it. Calls that report an error go through group_failed, which does not return,
 * so the code after such a check runs only on success.
 */
#include "group.h"

#include <time.h>

#include <cstdio>

#include "card.h"
#include "cli.h"
#include "codes.h"
#include "zolt_cardops/results.h"

namespace zolt::tool {

bool names_group(const std::string& device) {
  // A comma anywhere is enough, so "zolt_pci0," names a group as well, while "zolt_pci0" means one
  // card.
  return device == ZOLT_CARDGROUP_ALL || device.find(',') != std::string::npos;
}

int parse_fallback(const char* text) {
  const std::string t = text;
  if (t == ZOLT_CARDGROUP_FALLBACK_NONE_NAME) return ZOLT_CARDGROUP_FALLBACK_NONE;
  if (t == ZOLT_CARDGROUP_FALLBACK_SOFTWARE_NAME) return ZOLT_CARDGROUP_FALLBACK_SOFTWARE;
  throw UsageError("--fallback is none or software, not '" + t + "'");
}

CardGroup::CardGroup(const std::string& devices, const GroupSettings& settings) {
  if (int rc = zolt_cardgroup_open(devices.c_str(), &g_))
    group_failed("cannot make the card group '" + devices + "'", rc);
  if (int rc = zolt_cardgroup_set_fallback(g_, settings.fallback)) group_failed("--fallback", rc);
  if (int rc = zolt_cardgroup_set_software_below(g_, settings.software_below)) group_failed("--software-below", rc);
}

int CardGroup::size() const {
  int n = 0;
  zolt_cardgroup_card_count(g_, &n);
  return n;
}

zolt_cardgroup_card CardGroup::card(int i) const {
  zolt_cardgroup_card c{};
  if (int rc = zolt_cardgroup_card_info(g_, i, &c)) group_failed("card " + std::to_string(i), rc);
  return c;
}

void group_failed(const std::string& what, int result) {
  // Fetched first, before other calls are made. When the code is one of the group's own, these
  // words suffice; otherwise the library's description follows in brackets, or stands alone if
  // there are no words.
  const std::string words = zolt_cardgroup_last_error();
  // The group's own words name the cards; the library's results get their names too.
  if (cardops::group_result(result) != nullptr) throw Failure(what + ": " + words);
  throw Failure(what + ": " + (words.empty() ? describe_result(result) : words + " [" + describe_result(result) + "]"));
}

std::string describe_card_state(const zolt_cardgroup_card& c) {
  // Milliseconds to whole seconds, as localtime_r needs: 1500 becomes 1.
  const time_t since = static_cast<time_t>(c.since_ms / 1000);
  tm local{};
  ::localtime_r(&since, &local);
  char when[32];
  ::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  std::string s = std::string(c.up ? "up" : "out") + " since " + when;
  // The retry time is added only for a card that is out.
  if (!c.up) s += " (tried again in " + std::to_string(c.retry_in_ms) + " ms)";
  return s + ", jobs " + std::to_string(c.jobs) + ", failures " + std::to_string(c.failures);
}

}  // namespace zolt::tool

// The one rule for explaining a number the card's software reports, and the
// status words it names.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zolt_cardops/card_status.h"
#include "zolt_cardops/explain.h"

namespace zolt::cardops {
namespace {

std::vector<std::string> readings(std::int64_t code) {
  std::vector<std::string> out;
  for (const CodeReading& r : explain_code(code)) out.push_back(std::string(kind_label(r.kind)) + " " + r.name);
  return out;
}

TEST(Explain, EveryReadingOfACodeMostLikelyFirst) {
  const struct {
    std::int64_t code;
    std::vector<std::string> want;
  } rows[] = {
      {0, {"library result ZOLT_OK"}},
      {265, {"library result ZOLT_ERR_TIMEOUT"}},
      {2, {"errno ENOENT", "card status CARD_NO_KEY"}},
      {-1, {"close result -1"}},
      {0x02000000, {"key probe result CARD_NO_KEY"}},
      {0x04000000, {"key probe result CARD_BLOCKS"}},
      {0x0C000006, {"control library ZOLT_CTL_ERR_AUTH"}},
      {257, {}},
      {0x06000000, {}},  // a status word the card never sends
  };
  for (const auto& row : rows) EXPECT_EQ(readings(row.code), row.want) << row.code;
}

TEST(Explain, ALibraryResultHasOneReading) {
  EXPECT_EQ(explain_result(2).kind, CodeKind::kErrno);  // from a library call 2 is ENOENT, never a status word
  const CodeReading probe = explain_result(kProbeNoKey);
  EXPECT_EQ(probe.kind, CodeKind::kProbeResult);
  EXPECT_STREQ(probe.name, "CARD_NO_KEY");
  EXPECT_EQ(probe.status, CARD_NO_KEY);
  char buf[200];
  EXPECT_STREQ(reading_meaning(probe, buf, sizeof buf), "the card's status 2 read big-endian: no such key");
  // Any other number above the library's codes is a probe's status word without a row.
  const CodeReading other = explain_result(0x06000000);
  EXPECT_EQ(other.kind, CodeKind::kProbeResult);
  EXPECT_EQ(other.name, nullptr);
  EXPECT_EQ(other.status, 6u);
  EXPECT_NE(std::string(reading_meaning(other, buf, sizeof buf)).find("0x00000006"), std::string::npos);
  EXPECT_EQ(explain_result(257).kind, CodeKind::kUnknown);
  EXPECT_EQ(explain_result(0x0C000006).kind, CodeKind::kProbeResult);  // a library call never returns those
}

TEST(Explain, TheProbeResultIsTheStatusWordByteSwapped) {
  EXPECT_EQ(kProbeNoKey, 0x02000000);
  EXPECT_EQ(probe_result(0x11223344u), 0x44332211u);
  EXPECT_EQ(probe_result(probe_result(CARD_BLOCKS)), CARD_BLOCKS);
}

}  // namespace
}  // namespace zolt::cardops

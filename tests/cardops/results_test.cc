// The kit names every code its headers define: a code added to the library or
// the control library without a row here would be explained as unknown.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "zolt_cardops/results.h"

namespace zolt::cardops {
namespace {

std::set<std::string> names_in(const char* path, const std::regex& pattern) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

std::set<std::string> names_of(std::span<const NamedCode> rows) {
  std::set<std::string> out;
  for (const NamedCode& r : rows) out.insert(r.name);
  return out;
}

TEST(Results, EveryCodeOfTheHeadersHasARow) {
  const auto library = names_in(ZOLT_API_HEADER, std::regex(R"(\b(ZOLT_(?:OK|ERR_\w+)) = )"));
  const auto control = names_in(ZOLT_CTL_HEADER, std::regex(R"(#define (ZOLT_CTL_ERR_\w+) )"));
  EXPECT_EQ(library.size(), 10u);
  EXPECT_EQ(control.size(), 14u);
  EXPECT_EQ(names_of(kLibraryResults), library);
  EXPECT_EQ(names_of(kControlResults), control);
}

TEST(Results, LooksUpByNumber) {
  EXPECT_STREQ(library_result(265)->name, "ZOLT_ERR_TIMEOUT");
  EXPECT_EQ(library_result(257), nullptr);  // not used by the library
  EXPECT_STREQ(control_result(0x0C000006)->name, "ZOLT_CTL_ERR_AUTH");
  EXPECT_EQ(control_result(0x0C000000), nullptr);
  EXPECT_EQ(control_result(265), nullptr);
}

}  // namespace
}  // namespace zolt::cardops

// Commands as a user names them on the tool's command line, and the index the
// trace reader shows for a management exchange's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tool/command_names.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"

namespace zolt::tool {
namespace {

TEST(ToolCommandNames, EveryNameInEveryForm) {
  for (unsigned i = 0; i < ZOLT_CMD_COUNT; ++i) {
    const std::string name = zolt_cmd_name(i);
    SCOPED_TRACE(name);
    std::string lower = name.substr(4);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(command_by_name(name), i);
    EXPECT_EQ(command_by_name(name.substr(4)), i);
    EXPECT_EQ(command_by_name(lower), i);
  }
  for (const char* unknown : {"CMD_NO_SUCH", "", "CMD_", "RANDOM"})
    EXPECT_EQ(command_by_name(unknown), std::nullopt) << unknown;
}

TEST(ToolCommandNames, ACodeNamesItsFirstIndex) {
  struct Row {
    std::uint32_t code;
    std::optional<unsigned> index;
  };
  const Row rows[] = {
      {.code = 0xC10D, .index = ZOLT_CMD_RANDOM_GEN},
      {.code = 0xC112, .index = ZOLT_CMD_SM2_SIGN},  // shared with CMD_PKI_SM2_SIGN
      {.code = 0x9020, .index = ZOLT_CMD_SM4_CTR},   // and the two CFB encryptions
      {.code = 0x0F01C10E, .index = ZOLT_CMD_PART_GEN},
      {.code = ZOLT_CODE_PROBE, .index = std::nullopt},  // the key probe is not in the list
  };
  for (const Row& r : rows) EXPECT_EQ(command_by_code(r.code), r.index) << std::hex << r.code;
}

}  // namespace
}  // namespace zolt::tool

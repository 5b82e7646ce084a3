// The tool builds request headers from the public header's command codes; they
// must match the library's table.
#include <gtest/gtest.h>

#include "command_names.h"
#include "command_table.h"

TEST(ToolCommandCodes, MatchTheLibrarysTable) {
  for (unsigned i = 0; i < zolt::kCommandCount; ++i) {
    SCOPED_TRACE(zolt::st_cmdliststr[i].name);
    EXPECT_EQ(zolt::tool::command_code(i), zolt::st_cmdlist[i].code);
    EXPECT_STREQ(zolt::tool::command_name(i), zolt::st_cmdliststr[i].name);
    EXPECT_EQ(zolt::tool::command_by_name(zolt::st_cmdliststr[i].name), i);
  }
  EXPECT_EQ(zolt::tool::command_by_name("random_gen"), 0u);
  EXPECT_EQ(zolt::tool::command_by_name("CMD_NO_SUCH"), std::nullopt);
}

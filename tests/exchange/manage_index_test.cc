// The SM2 reordering a management frame gets follows from its command word alone.
#include <gtest/gtest.h>

#include "api/manage_index.h"

namespace {

TEST(ManageSm2Index, FromTheCommandWord) {
  const struct {
    std::uint32_t word, index;
  } rows[] = {
      {0x0E00C114, 22}, {0x0000C114, 4},  {0x0E01C114, 4},  {0x0100C114, 4},  {0x0E00C115, 23},
      {0x0000C115, 5},  {0x0E00C117, 24}, {0x0000C117, 6},  {0xFFFFC117, 6},  {0x0E00C112, 89},
      {0x0E00C10D, 89}, {0xC1140E00, 89}, {0x0F01C10E, 89}, {0x00000000, 89},
  };
  for (const auto& r : rows) EXPECT_EQ(zolt::manage_sm2_index(r.word), r.index) << std::hex << r.word;
}

}  // namespace

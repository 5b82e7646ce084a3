// The 89 commands the library knows, by command index.
#pragma once

#include <array>
#include <cstdint>

#include "zolt_pcie_cmd.h"

namespace zolt {

struct CommandRow {
  std::uint32_t index;
  std::uint32_t code;     // compared with the frame's 16-bit command code, unmasked
  std::uint32_t poll_ns;  // pause before each read while waiting for the answer
};

struct CommandName {
  std::uint32_t index;
  const char* name;
};

// One row per command of the public header's list: the row's index, its
// command code and its poll interval, and its name apart.
#define ZOLT_ROW(name, index, code, poll_ns) CommandRow{index, code, poll_ns},
inline constexpr std::array<CommandRow, ZOLT_CMD_COUNT> st_cmdlist{{ZOLT_COMMANDS(ZOLT_ROW)}};
#undef ZOLT_ROW
#define ZOLT_ROW(name, index, code, poll_ns) CommandName{index, #name},
inline constexpr std::array<CommandName, ZOLT_CMD_COUNT> st_cmdliststr{{ZOLT_COMMANDS(ZOLT_ROW)}};
#undef ZOLT_ROW

// Every row's index is its position, and the list has exactly 89 rows.
static_assert([] {
  for (std::size_t i = 0; i < ZOLT_CMD_COUNT; ++i)
    if (st_cmdlist[i].index != i || st_cmdliststr[i].index != i) return false;
  return true;
}());

// The frame's command-code field matches row `index`; the caller has checked
// index < 89. Rows 41 to 44 hold codes wider than 16 bits, so no frame ever
// matches them.
constexpr bool code_matches(std::uint32_t index, std::uint32_t frame_code16) {
  return st_cmdlist[index].code == frame_code16;
}

}  // namespace zolt

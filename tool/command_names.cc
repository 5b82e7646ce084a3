/*
 * Finds a command's index in the public header's list, from a name upper-cased before the lookup
 * or from a code searched from index 0 up; nullopt means no match.
 */
#include "command_names.h"

#include <cctype>
#include <string>

#include "zolt_pcie_cmd.h"

namespace zolt::tool {

std::optional<unsigned> command_by_name(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const int index = zolt_cmd_find(upper.c_str());
  if (index < 0) return std::nullopt;
  return static_cast<unsigned>(index);
}

std::optional<unsigned> command_by_code(std::uint32_t code) {
  for (unsigned i = 0; i < ZOLT_CMD_COUNT; ++i)
    if (zolt_cmd_code(i) == code) return i;
  return std::nullopt;
}

}  // namespace zolt::tool

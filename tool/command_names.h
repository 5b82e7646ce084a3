// The library's command table as the tool shows it: index, name, code.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zolt::tool {

// "CMD_RANDOM_GEN", "RANDOM_GEN" or "random_gen" (any case).
std::optional<unsigned> command_by_name(std::string_view text);
// The table's name of an index, or nullptr beyond the table.
const char* command_name(unsigned index);
// The command code the library expects in bytes 8-9 for the index.
std::uint32_t command_code(unsigned index);
// The first index whose code is `code` (several rows share codes), if any.
std::optional<unsigned> command_by_code(std::uint32_t code);

}  // namespace zolt::tool

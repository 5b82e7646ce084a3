// Commands as a user names them: the command list's names in any case, with
// or without "CMD_", and the index of a code. The names and codes themselves
// are the public header's (zolt_cmd_name, zolt_cmd_code).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zolt::tool {

// "CMD_RANDOM_GEN", "RANDOM_GEN" or "random_gen" (any case).
std::optional<unsigned> command_by_name(std::string_view text);
// The first index whose code is `code` (several rows share codes), if any.
std::optional<unsigned> command_by_code(std::uint32_t code);

}  // namespace zolt::tool

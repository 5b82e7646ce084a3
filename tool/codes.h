// Names and meanings of the numbers the card's software reports: the
// library's result codes, errno values, the card's status words and the
// control library's codes (which cardconsole prints).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::tool {

struct CodeMeaning {
  std::string kind;     // "library result", "errno", "card status", ...
  std::string name;     // e.g. ZOLT_ERR_TIMEOUT, ENOKEY
  std::string meaning;  // one line
};

// Every reading of `code` that the tool knows, most likely first.
std::vector<CodeMeaning> explain_code(std::int64_t code);
// A name (ZOLT_ERR_TIMEOUT, ENOKEY, ZOLT_CTL_ERR_AUTH, ...) back to its number.
bool code_by_name(std::string_view name, std::int64_t* code);

// One line for what the library returned: "265 ZOLT_ERR_TIMEOUT: the time limit was reached".
std::string describe_result(int result);
// One line for an answer's status word (as the card sends it, read least significant byte first).
std::string describe_status(std::uint32_t status);
// Short: "0x00000002 CARD_NO_KEY".
std::string status_name(std::uint32_t status);

}  // namespace zolt::tool

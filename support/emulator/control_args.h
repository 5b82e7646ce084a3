// Words of one control line: positional words and key=value options.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::cardsim {

struct ControlArgs {
  std::vector<std::string> words;            // the command and its positional words
  std::map<std::string, std::string> opts;   // key=value words

  static ControlArgs parse(std::string_view line);
  bool has(const std::string& key) const { return opts.count(key) != 0; }
  // A number (decimal, or hexadecimal with 0x); nullopt when absent; *bad when malformed.
  std::optional<std::uint64_t> number(const std::string& key, bool* bad) const;
  std::string unknown_options(std::initializer_list<std::string_view> known) const;
};

std::optional<std::uint64_t> parse_number(std::string_view text);

}  // namespace zolt::cardsim

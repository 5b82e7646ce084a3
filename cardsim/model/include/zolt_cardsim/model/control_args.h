// Words of one control line: positional words and key=value options.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zolt_cardsim/result.h"

namespace zolt::cardsim {
using zolt::support::Error;
using zolt::support::Status;

struct ControlArgs {
  std::vector<std::string> words;           // the command and its positional words
  std::map<std::string, std::string> opts;  // key=value words
  std::string repeated;                     // the first key given twice, else empty

  static ControlArgs parse(std::string_view line);
  bool has(const std::string& key) const { return opts.count(key) != 0; }
  // The option's number (decimal, or hexadecimal with 0x); nullopt when absent.
  // A malformed value, or one above `max`, sets *error (when still empty) to a
  // message naming the option, and gives nullopt.
  std::optional<std::uint64_t> number(const std::string& key, std::uint64_t max, std::string* error) const;
  // The first option not in `known`, or empty.
  std::string unknown_options(std::initializer_list<std::string_view> known) const;
  // An error naming the first positional word past the first `count`.
  Status extra_words(std::size_t count) const;
};

std::optional<std::uint64_t> parse_number(std::string_view text);

}  // namespace zolt::cardsim

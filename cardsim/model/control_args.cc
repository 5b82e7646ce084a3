/*
 * Splits a control line into plain words and key=value options, then lets the caller check them.
 * Parsing itself never fails: a repeated key keeps its first value and is noted in repeated for
 * the caller to judge.
 */
#include "zolt_cardsim/model/control_args.h"

#include <algorithm>
#include <charconv>

namespace zolt::cardsim {

ControlArgs ControlArgs::parse(std::string_view line) {
  ControlArgs args;
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  for (std::size_t at = line.find_first_not_of(kBlanks); at != std::string_view::npos;
       at = line.find_first_not_of(kBlanks, at)) {
    std::size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
    std::string word(line.substr(at, end - at));
    at = end;
    // Only the first '=' splits, so "a=b=c" is key "a" with value "b=c"; "=x" has no key and stays
    // a plain word.
    auto eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
      args.words.push_back(std::move(word));
      continue;
    }
    std::string key = word.substr(0, eq);
    if (!args.opts.emplace(key, word.substr(eq + 1)).second && args.repeated.empty()) args.repeated = key;
  }
  return args;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // The whole text must be used up: "12x" fails, and so does "0x", which is too short for the
  // prefix and stops at the 'x' in decimal.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Nothing is returned both for an absent key and for a bad value; only *error tells them apart. It
// keeps the first message, so several options can be read before it is checked.
std::optional<std::uint64_t> ControlArgs::number(const std::string& key, std::uint64_t max, std::string* error) const {
  auto it = opts.find(key);
  if (it == opts.end()) return std::nullopt;
  auto v = parse_number(it->second);
  const std::string word = key + "=" + it->second;
  if (!v || *v > max) {
    if (error->empty())
      *error = v ? word + " is too large (at most " + std::to_string(max) + ")" : "bad number " + word;
    return std::nullopt;
  }
  return v;
}

std::string ControlArgs::unknown_options(std::initializer_list<std::string_view> known) const {
  for (const auto& [k, v] : opts)
    if (std::find(known.begin(), known.end(), k) == known.end()) return k;
  return "";
}

Status ControlArgs::extra_words(std::size_t count) const {
  if (words.size() <= count) return {};
  return Error{"unexpected word " + words[count]};
}

}  // namespace zolt::cardsim

#include "control_args.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace zolt::cardsim {

ControlArgs ControlArgs::parse(std::string_view line) {
  ControlArgs args;
  std::istringstream in{std::string(line)};
  std::string word;
  while (in >> word) {
    auto eq = word.find('=');
    if (eq != std::string::npos && eq > 0)
      args.opts[word.substr(0, eq)] = word.substr(eq + 1);
    else
      args.words.push_back(word);
  }
  return args;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  int base = 10;
  // A bare "0x" stays decimal and is refused at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // The whole text must be used, so "12k" is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> ControlArgs::number(const std::string& key, bool* bad) const {
  auto it = opts.find(key);
  if (it == opts.end()) return std::nullopt;
  auto v = parse_number(it->second);
  if (!v) *bad = true;
  return v;
}

std::string ControlArgs::unknown_options(std::initializer_list<std::string_view> known) const {
  // The map is sorted, so this is the first by key order, not as typed.
  for (const auto& [k, v] : opts)
    if (std::find(known.begin(), known.end(), k) == known.end()) return k;
  return "";
}

}  // namespace zolt::cardsim

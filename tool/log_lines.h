// The line syntax of the library's log: the header of each line, its time,
// the numbers in its messages, the hex dump after a trace line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "hex.h"

namespace zolt::tool {

class Input;

constexpr std::size_t kMaxDump = 4096;  // no frame is longer than 2048 bytes
constexpr std::size_t kMaxLine = std::size_t{64} * 1024;

bool starts(std::string_view s, std::string_view prefix);
bool ends(std::string_view s, std::string_view suffix);

// The decimal number after `key` in `s`, when it fits an int.
std::optional<int> number_after(std::string_view s, std::string_view key);

struct Header {
  std::string_view time, thread, func, message;
};
// "<L> TIME [thread-N] [FUNC]: MESSAGE"
std::optional<Header> parse_header(std::string_view line);

// "2024-03-05T14:07:09.042+0800" as milliseconds since the epoch.
std::optional<long long> time_ms(std::string_view text);

// A dump line, "xx xx xx ...": its bytes appended to `out` while `left` lasts
// (keeping at most kMaxDump). False when the line is no dump line.
bool dump_line(std::string_view line, Bytes* out, std::size_t* left);

// Every line of `in`, without its newline; longer lines are cut at kMaxLine,
// so that no line of a hostile file takes more memory than that.
void read_lines(Input& in, const std::function<void(std::string_view)>& line);

}  // namespace zolt::tool

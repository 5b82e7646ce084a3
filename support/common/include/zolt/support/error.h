// The error convention of the programs and helpers around the library: an
// operation that can fail returns an Error, empty on success, else the message
// to show. errno is read once, right after the call that set it, and passed in.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zolt::support {

using Error = std::optional<std::string>;

// "WHAT: <text of err>". Pass errno itself as `err` only when `what` is built
// before the failed call (arguments are evaluated in no fixed order).
inline std::string errno_message(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

}  // namespace zolt::support

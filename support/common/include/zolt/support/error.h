// The error convention of the programs and helpers around the library: an
// operation that can fail returns an Error, empty on success, else the message
// to show. errno is read once, right after the call that set it, and passed in.
#pragma once

#include <cstring>
#include <optional>
#include <string>

namespace zolt::support {

using Error = std::optional<std::string>;

// "WHAT: <text of err>".
inline std::string errno_message(const std::string& what, int err) { return what + ": " + std::strerror(err); }

}  // namespace zolt::support

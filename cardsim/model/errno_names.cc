/*
 * Converts between errno names and numbers through one table, falling back to decimal for values
 * the table lacks, which parse_errno reads back if they lie in 1 to 4095.
 */
#include "zolt_cardsim/model/errno_names.h"

#include <array>
#include <cerrno>
#include <charconv>

namespace zolt::cardsim {
namespace {

struct Name {
  std::string_view name;
  int value;
};
constexpr std::array<Name, 20> kNames{{
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},         {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EBADF", EBADF},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},
    {"EACCES", EACCES}, {"EFAULT", EFAULT}, {"EBUSY", EBUSY},         {"ENODEV", ENODEV},
    {"EINVAL", EINVAL}, {"EMFILE", EMFILE}, {"ENOSPC", ENOSPC},       {"ENOTTY", ENOTTY},
    {"EPIPE", EPIPE},   {"ENOKEY", ENOKEY}, {"ETIMEDOUT", ETIMEDOUT}, {"ECANCELED", ECANCELED},
}};

}  // namespace

std::optional<int> parse_errno(std::string_view text) {
  for (const auto& n : kNames)
    if (n.name == text) return n.value;
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Refuses trailing characters, overflow, zero and negatives, so "5" gives 5 while "5x", "0" and
  // "-5" give nothing.
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0 || v > 4095) return std::nullopt;
  return v;
}

// The first match in the table wins, so a value with two names, such as EAGAIN and EWOULDBLOCK on
// Linux, prints as the listed one.
std::string errno_name(int err) {
  for (const auto& n : kNames)
    if (n.value == err) return std::string(n.name);
  return std::to_string(err);
}

}  // namespace zolt::cardsim

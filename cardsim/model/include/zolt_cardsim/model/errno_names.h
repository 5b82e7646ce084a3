// errno values by name for the control protocol ("EBUSY" or "16").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zolt::cardsim {

std::optional<int> parse_errno(std::string_view text);
std::string errno_name(int err);

}  // namespace zolt::cardsim

// Owns a file descriptor: closed when the owner goes. The shipped kit's owner.
#pragma once

#include "zolt_cardops/unique_fd.h"

namespace zolt::support {

using cardops::UniqueFd;

}  // namespace zolt::support

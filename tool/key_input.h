// An SM4 key read from a file or standard input, never from the command line
// (where every user of the machine can read it).
#pragma once

#include <string>

#include "zolt_cardops/wiped.h"

namespace zolt::tool {

using cardops::Secret;
using cardops::SecretKey;

// The file holds exactly 16 bytes, the key itself, or 32 hex digits with
// blanks or a newline around them. Anything else is a UsageError, and so is a
// key file of another user or one that group or others may open.
void read_key(const std::string& path, SecretKey& key);

}  // namespace zolt::tool

// The secret of `zolt-cardsim ctl key set`: never a word of the command line,
// where every user of the machine reads it (/proc/PID/cmdline) and a shell's
// history keeps it, but hexadecimal text on standard input or in a file.
#pragma once

#include <string>
#include <vector>

#include "zolt_cardsim/result.h"

namespace zolt::cardsim {

// `words`: the control command as given. For `key set ALG INDEX - ...` the
// "-" is replaced by the secret, read from `secret_file` or, when that is
// empty, from standard input: hex digits with blanks or a newline around them
// (nothing: no secret). A secret file must be a regular file of this user
// that group and others cannot open, as zoltcard takes key files. Refused,
// before anything is read: a secret given as a word, and --secret-file for any
// other command. The caller wipes the words once they are sent.
support::Status fill_key_secret(std::vector<std::string>& words, const std::string& secret_file);

}  // namespace zolt::cardsim

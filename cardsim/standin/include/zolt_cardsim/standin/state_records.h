// The card's state as key-store records, and back with every field checked.
#pragma once

#include <optional>
#include <string>

#include "zolt_cardsim/standin/card_state.h"

namespace zolt::ctl {

KeyList to_records(const CardState& s);
// Empty on success, else what is wrong with the records.
std::optional<std::string> from_records(const KeyList& records, CardState* s);
// The checks a key password record passes, in the state file and in images.
std::optional<std::string> key_password_of(const keystore::Key& r, KeyPassword* out);
// The checks of a stored key (sizes by algorithm, label), in the key store and in images.
std::optional<std::string> stored_key_error(const keystore::Key& k);

}  // namespace zolt::ctl

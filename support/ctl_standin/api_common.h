// Steps shared by the exported functions.
#pragma once

#include <optional>
#include <string>

#include "card_state.h"
#include "session.h"

namespace zolt::ctl {

inline constexpr std::size_t kCipherLen = ZOLT_CTL_CIPHER_LEN;

Card the_card();
// ZOLT_CTL_OK while the handle's login is valid for the card's current credential.
int session_ok(const Device& d, const CardState& s);
// Loads the state for a handle that is logged in.
int logged_in_state(const Device& d, Card& card, CardState* s);
// For the administrator's own operations: the state (and, when asked, the keys)
// of a logged-in handle whose cipher carries the administrator's password.
int admin_snapshot(const Device& d, const std::uint8_t* cipher, CardState* s, KeyList* keys);
// The SM3 password hash inside a password-hash cipher, when the card can open it.
std::optional<Bytes> open_pwd_cipher(const CardState& s, const std::uint8_t* cipher);
// ZOLT_CTL_OK when the cipher carries the administrator's password.
int check_admin(const CardState& s, const std::uint8_t* cipher);
// Copies `src` out under the length-word rule.
int put_bytes(ByteView src, std::uint8_t* dst, std::uint32_t* len);
bool label_ok(const char* label, std::uint32_t len);
inline ByteView view(const std::uint8_t* p, std::uint32_t n) { return p ? ByteView(p, n) : ByteView(); }

// Returns rc after writing the trace line.
int traced(const char* function, const std::string& detail, int rc);

}  // namespace zolt::ctl

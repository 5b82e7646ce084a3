// Steps shared by the exported functions.
#pragma once

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "zolt_cardsim/standin/card_state.h"
#include "zolt_cardsim/standin/session.h"

namespace zolt::ctl {

// ZOLT_CTL_OK while the handle's login is valid for the card's current credential.
int session_ok(const Device& d, const CardState& s);
// Loads the state for a handle that is logged in.
int logged_in_state(const Device& d, Card& card, CardState* s);
// ZOLT_CTL_OK while the handle's login is valid and the card holds keys (it is not just formatted).
int keys_allowed(const Device& d, const CardState& s);
// Stores a key new to the card. The login and the card's state are checked
// again inside the change: a format since the caller's own check refuses it.
int store_new_key(const Device& d, keystore::Key key);
// For the administrator's own operations: the state (and, when asked, the keys)
// of a logged-in handle whose cipher carries the administrator's password.
int admin_snapshot(const Device& d, const std::uint8_t* cipher, CardState* s, std::shared_ptr<const KeyList>* keys);
// The SM3 password hash inside a password-hash cipher, when the card can open it.
std::optional<Bytes> open_pwd_cipher(const CardState& s, const std::uint8_t* cipher);
// ZOLT_CTL_OK when the cipher carries the administrator's password;
// ZOLT_CTL_ERR_STATE while the administrator is locked out.
int check_admin(const CardState& s, const std::uint8_t* cipher);
bool locked_out(const CardState& s);
// Copies `src` out under the length-word rule.
int put_bytes(ByteView src, std::uint8_t* dst, std::uint32_t* len);
bool label_ok(const char* label, std::uint32_t len);
inline ByteView view(const std::uint8_t* p, std::uint32_t n) { return p ? ByteView(p, n) : ByteView(); }

// "alg=A index=I", the trace detail of the calls on one key.
std::string key_detail(int alg, long long index);
// Writes the call's trace line; never throws.
void traced(const char* function, const std::string& detail, int rc) noexcept;

// The whole of an exported function: `detail()` (the arguments as passed in)
// and `body()` run here, and an exception becomes ZOLT_CTL_ERR_STORAGE (the
// card's memory failed: mostly std::bad_alloc), so none reaches a C caller.
template <class Detail, class Body>
int exported(const char* function, Detail&& detail, Body&& body) noexcept {
  int rc = ZOLT_CTL_ERR_STORAGE;
  std::string said;
  try {
    said = detail();
    rc = body();
  } catch (const std::exception& e) {
    rc = ZOLT_CTL_ERR_STORAGE;
    std::fprintf(stderr, "zoltctl: %s: %s\n", function, e.what());
  } catch (...) {
    rc = ZOLT_CTL_ERR_STORAGE;
    std::fprintf(stderr, "zoltctl: %s: unexpected exception\n", function);
  }
  traced(function, said, rc);
  return rc;
}

}  // namespace zolt::ctl

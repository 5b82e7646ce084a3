#include "zolt_cardsim/standin/api_common.h"

#include <algorithm>
#include <cstring>

#include "zolt_cardsim/standin/settings.h"

namespace zolt::ctl {

int session_ok(const Device& d, const CardState& s) {
  return d.logged_in && d.epoch == s.epoch ? ZOLT_CTL_OK : ZOLT_CTL_ERR_NOT_LOGGED_IN;
}

int logged_in_state(const Device& d, Card& card, CardState* s) {
  if (!d.logged_in) return ZOLT_CTL_ERR_NOT_LOGGED_IN;
  if (int rc = card.load(s); rc != ZOLT_CTL_OK) return rc;
  return session_ok(d, *s);
}

int keys_allowed(const Device& d, const CardState& s) {
  if (int rc = session_ok(d, s); rc != ZOLT_CTL_OK) return rc;
  return s.life == Lifecycle::kFormatted ? ZOLT_CTL_ERR_STATE : ZOLT_CTL_OK;
}

int store_new_key(const Device& d, keystore::Key key) {
  return Card().update_all([&](CardState& s, KeyList& keys) {
    if (int rc = keys_allowed(d, s); rc != ZOLT_CTL_OK) return rc;
    if (keystore::find(keys, key.alg, key.index)) return ZOLT_CTL_ERR_KEY_EXISTS;
    keys.push_back(std::move(key));
    return ZOLT_CTL_OK;
  });
}

int admin_snapshot(const Device& d, const std::uint8_t* cipher, CardState* s, std::shared_ptr<const KeyList>* keys) {
  Card card;
  if (int rc = logged_in_state(d, card, s); rc != ZOLT_CTL_OK) return rc;
  if (int rc = check_admin(*s, cipher); rc != ZOLT_CTL_OK) return rc;
  return keys ? card.load_keys(keys) : ZOLT_CTL_OK;
}

std::optional<Bytes> open_pwd_cipher(const CardState& s, const std::uint8_t* cipher) {
  if (!cipher) return std::nullopt;
  auto hash = sm2_decrypt(s.enc_priv, ByteView(cipher, ZOLT_CTL_CIPHER_LEN));
  if (hash && hash->size() != kSm3Len) {
    wipe(*hash);
    return std::nullopt;
  }
  return hash;
}

bool locked_out(const CardState& s) { return s.failed_logins >= s.login_limit; }

int check_admin(const CardState& s, const std::uint8_t* cipher) {
  if (!cipher) return ZOLT_CTL_ERR_ARGUMENT;
  if (locked_out(s)) return ZOLT_CTL_ERR_STATE;
  auto hash = open_pwd_cipher(s, cipher);
  bool ok = hash && credential_matches(s.admin, *hash);
  if (hash) wipe(*hash);
  return ok ? ZOLT_CTL_OK : ZOLT_CTL_ERR_AUTH;
}

int put_bytes(ByteView src, std::uint8_t* dst, std::uint32_t* len) {
  if (!len || (!dst && !src.empty())) return ZOLT_CTL_ERR_ARGUMENT;
  if (*len < src.size()) {
    *len = static_cast<std::uint32_t>(src.size());
    return ZOLT_CTL_ERR_BUFFER_TOO_SMALL;
  }
  if (dst != nullptr && !src.empty()) std::memcpy(dst, src.data(), src.size());
  *len = static_cast<std::uint32_t>(src.size());
  return ZOLT_CTL_OK;
}

// A label goes into the key store as one blank-free word of at most 128 characters.
bool label_ok(const char* label, std::uint32_t len) {
  if (len == 0) return true;
  if (!label || len > 128) return false;
  return std::all_of(label, label + len, [](char c) { return c > ' ' && c < 0x7f; });
}

std::string key_detail(int alg, long long index) {
  return "alg=" + std::to_string(alg) + " index=" + std::to_string(index);
}

void traced(const char* function, const std::string& detail, int rc) noexcept {
  try {
    trace(function, detail, rc);
  } catch (...) {  // a lost trace line must not change the call's result
  }
}

}  // namespace zolt::ctl

// Exported: discovery, handles, administrators and login.
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zolt_cardops/unique_fd.h"
#include "zolt_cardsim/standin/api_common.h"
#include "zolt_cardsim/standin/settings.h"

using namespace zolt::ctl;
namespace cardops = zolt::cardops;
namespace keystore = zolt::keystore;

namespace {

// A buffer too small for the whole list gets the names that fit, whole, and the closing empty name.
int scan(char* names, std::uint32_t* len) {
  if (!len) return ZOLT_CTL_ERR_ARGUMENT;
  std::string list, fitting;
  for (const auto& n : card_names()) {
    list += n + '\0';
    if (list.size() < *len) fitting = list;
  }
  list += '\0';
  const auto needed = static_cast<std::uint32_t>(list.size());
  if (!names || *len >= needed) {
    if (names) std::copy(list.begin(), list.end(), names);
    *len = needed;
    return ZOLT_CTL_OK;
  }
  if (*len > 0) {
    fitting += '\0';
    std::copy(fitting.begin(), fitting.end(), names);
  }
  *len = needed;
  return ZOLT_CTL_ERR_BUFFER_TOO_SMALL;
}

int open_device(const char* name, ZoltDevHandle* h) {
  if (!name || !h) return ZOLT_CTL_ERR_ARGUMENT;
  auto names = card_names();
  if (std::find(names.begin(), names.end(), name) == names.end()) return ZOLT_CTL_ERR_NO_DEVICE;
  CardState s;
  if (int rc = Card().load(&s); rc != ZOLT_CTL_OK) return rc;  // makes a new card's state on first use
  *h = open_handle(name);
  return ZOLT_CTL_OK;
}

int list_admin(ZoltDevHandle h, ZoltAdminInfo* admins, std::uint32_t* len) {
  return with_device(h, [&](Device&) {
    if (!len) return ZOLT_CTL_ERR_ARGUMENT;
    ZoltAdminInfo admin{};
    admin.type = ZO_DEV_ADMIN;
    std::strcpy(admin.name, "admin");
    if (!admins) {
      *len = sizeof admin;
      return ZOLT_CTL_OK;
    }
    return put_bytes({reinterpret_cast<const std::uint8_t*>(&admin), sizeof admin},
                     reinterpret_cast<std::uint8_t*>(admins), len);
  });
}

int enc_key(ZoltDevHandle h, std::uint8_t* key) {
  return with_device(h, [&](Device&) {
    if (!key) return ZOLT_CTL_ERR_ARGUMENT;
    CardState s;
    if (int rc = Card().load(&s); rc != ZOLT_CTL_OK) return rc;
    if (s.enc_pub.size() != kEcPointLen) return ZOLT_CTL_ERR_STORAGE;  // the load checked it; the copy relies on it
    std::memset(key, 0, ZOLT_CTL_ENC_KEY_LEN);
    std::copy(s.enc_pub.begin(), s.enc_pub.end(), key);
    return ZOLT_CTL_OK;
  });
}

int encrypt_pwd(ZoltDevHandle h, const std::uint8_t* key, const char* pwd, std::uint8_t* cipher) {
  return with_device(h, [&](Device&) {
    if (!key || !pwd || !cipher) return ZOLT_CTL_ERR_ARGUMENT;
    Bytes hash = sm3({reinterpret_cast<const std::uint8_t*>(pwd), std::strlen(pwd)});
    auto c = sm2_encrypt(ByteView(key, kEcPointLen), hash);
    wipe(hash);
    if (!c) return ZOLT_CTL_ERR_ARGUMENT;  // encKey is not a point of the curve
    if (c->size() != ZOLT_CTL_CIPHER_LEN) return ZOLT_CTL_ERR_CRYPTO;
    std::copy(c->begin(), c->end(), cipher);
    return ZOLT_CTL_OK;
  });
}

// A login is counted as failed, and the count stored, before the password is
// looked at: a card whose memory cannot take the count refuses the login, so a
// full disk neither opens unlimited guessing nor tells the right password from
// a wrong one. A right password then clears the count. At the card's limit
// every login is refused, without looking at the password, until the card is reset.
//
// Logins at once: a counted attempt holds "logins.lock" shared until its
// outcome is stored (one that crashed lets go with its count kept: a failure).
// A login that finds the count at the limit while attempts are in flight waits
// for them instead of refusing, since their right passwords take their counts
// back. A right password clears the whole count only when no other attempt is
// in flight, else only its own, so every attempt in flight keeps a count: no
// more guesses are ever in flight than the limit leaves.
constexpr const char* kLoginsName = "logins";

// REQUIRES: the card locked for a change, and the caller's own attempt let go.
// `lock` is the login lock held shared; it may be let go.
int others_in_flight(const keystore::Dir& dir, const cardops::UniqueFd& lock, bool* others) {
  *others = ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0;
  const int err = errno;
  if (*others && err != EWOULDBLOCK && err != EINTR)
    return storage_error(dir.path + "/" + kLoginsName + ".lock: " + std::strerror(err));
  return ZOLT_CTL_OK;
}

int count_attempt(Card& card, CardState* seen, cardops::UniqueFd* in_flight) {
  for (;;) {
    cardops::UniqueFd wait_for;  // set: the count is at the limit with attempts in flight
    int rc = card.update_in([&](CardState& s, const keystore::Dir& dir) {
      auto lock = keystore::lock_file(dir, kLoginsName, LOCK_SH);
      if (!lock) return storage_error(lock.error());
      if (!locked_out(s)) {
        ++s.failed_logins;
        *seen = s;
        *in_flight = std::move(*lock);
        return ZOLT_CTL_OK;
      }
      bool others = false;
      if (int r = others_in_flight(dir, *lock, &others); r != ZOLT_CTL_OK) return r;
      if (others) wait_for = std::move(*lock);
      return ZOLT_CTL_ERR_STATE;
    });
    if (!wait_for.ok()) return rc;
    while (::flock(wait_for.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

// After a right password: the count taken back, and a verifier of fewer
// iterations than the setting made anew. Lets go of the attempt.
int clear_attempts(Card& card, const CardState& seen, ByteView hash, cardops::UniqueFd* in_flight) {
  return card.update_in([&](CardState& s, const keystore::Dir& dir) {
    // Reset meanwhile; a verifier only made anew by another right login is the same password.
    if (s.epoch != seen.epoch || (s.admin.verifier != seen.admin.verifier && !credential_matches(s.admin, hash)))
      return ZOLT_CTL_ERR_AUTH;
    in_flight->reset();
    auto lock = keystore::lock_file(dir, kLoginsName, LOCK_SH);
    if (!lock) return storage_error(lock.error());
    bool others = false;
    if (int r = others_in_flight(dir, *lock, &others); r != ZOLT_CTL_OK) return r;
    s.failed_logins = others && s.failed_logins > 0 ? s.failed_logins - 1 : 0;
    if (s.admin.iterations < pbkdf2_iterations()) {
      Credential stronger = make_credential(hash);
      if (!stronger.verifier.empty()) s.admin = std::move(stronger);
    }
    return ZOLT_CTL_OK;
  });
}

int login(ZoltDevHandle h, const char* name, const std::uint8_t* cipher) {
  return with_device(h, [&](Device& d) {
    if (!name || !cipher) return ZOLT_CTL_ERR_ARGUMENT;
    d.logged_in = false;
    Card card;
    CardState seen;
    cardops::UniqueFd in_flight;  // held until the outcome is stored
    if (int rc = count_attempt(card, &seen, &in_flight); rc != ZOLT_CTL_OK) return rc;
    auto hash = std::strcmp(name, "admin") == 0 ? open_pwd_cipher(seen, cipher) : std::nullopt;
    const bool ok = hash && credential_matches(seen.admin, *hash);
    int rc = ok ? clear_attempts(card, seen, *hash, &in_flight) : ZOLT_CTL_ERR_AUTH;
    if (hash) wipe(*hash);
    if (rc != ZOLT_CTL_OK) return rc;
    d.logged_in = true;
    d.epoch = seen.epoch;
    return ZOLT_CTL_OK;
  });
}

std::string len_detail(const std::uint32_t* len) { return len ? "len=" + std::to_string(*len) : ""; }

}  // namespace

// Each exported function is one call of exported(), which catches everything:
// the interface header declares them without noexcept, so they cannot say it.
extern "C" {

int32_t ZoltCtlScanDevice(char* names, uint32_t* namesLen) {
  return exported(
      "ZoltCtlScanDevice", [&] { return len_detail(namesLen); }, [&] { return scan(names, namesLen); });
}

int32_t ZoltCtlOpenDevice(const char* name, ZoltDevHandle* hDev) {
  return exported(
      "ZoltCtlOpenDevice", [&] { return std::string(name ? name : ""); }, [&] { return open_device(name, hDev); });
}

int32_t ZoltCtlCloseDevice(ZoltDevHandle hDev) {
  return exported(
      "ZoltCtlCloseDevice", [] { return std::string(); },
      [&] { return close_handle(hDev) ? ZOLT_CTL_OK : ZOLT_CTL_ERR_HANDLE; });
}

int32_t ZoltCtlListAdmin(ZoltDevHandle hDev, ZoltAdminInfo* admins, uint32_t* adminsLen) {
  return exported(
      "ZoltCtlListAdmin", [&] { return len_detail(adminsLen); }, [&] { return list_admin(hDev, admins, adminsLen); });
}

int32_t ZoltCtlRequestPwdHashEncPublicKey(ZoltDevHandle hDev, uint8_t encKey[128]) {
  return exported(
      "ZoltCtlRequestPwdHashEncPublicKey", [] { return std::string(); }, [&] { return enc_key(hDev, encKey); });
}

int32_t ZoltCtlEncryptPwdHash(ZoltDevHandle hDev, const uint8_t encKey[128], const char* password,
                              uint8_t pwdHashCipher[128]) {
  return exported(
      "ZoltCtlEncryptPwdHash", [] { return std::string(); },
      [&] { return encrypt_pwd(hDev, encKey, password, pwdHashCipher); });
}

int32_t ZoltCtlLogin(ZoltDevHandle hDev, const char* adminName, const uint8_t pwdHashCipher[128]) {
  return exported(
      "ZoltCtlLogin", [] { return std::string(); }, [&] { return login(hDev, adminName, pwdHashCipher); });
}

int32_t ZoltCtlLogout(ZoltDevHandle hDev) {
  return exported(
      "ZoltCtlLogout", [] { return std::string(); },
      [&] {
        return with_device(hDev, [](Device& d) {
          d.logged_in = false;
          return ZOLT_CTL_OK;
        });
      });
}

}  // extern "C"

// Exported: discovery, handles, administrators and login.
#include <algorithm>
#include <cstring>

#include "api_common.h"
#include "settings.h"

using namespace zolt::ctl;

namespace {

// A buffer too small for the whole list gets the names that fit, whole, and the closing empty name.
int scan(char* names, std::uint32_t* len) {
  // The length word is both input, the buffer's size, and output, the size needed, so nothing can
  // be done without it.
  if (!len) return ZOLT_CTL_ERR_ARGUMENT;
  std::string list, fitting;
  for (const auto& n : card_names()) {
    list += n + '\0';
    // Strictly less, to keep one byte for the closing empty name. With two names of 3 bytes each,
    // NUL included, and a buffer of 5, the first fits (3 < 5) and the second does not (6 < 5
    // fails): 4 bytes are written and *len becomes 7.
    if (list.size() < *len) fitting = list;
  }
  list += '\0';
  const auto needed = static_cast<std::uint32_t>(list.size());
  // A null buffer is a size query and succeeds. With no cards the list is the single closing NUL,
  // so 1 byte is needed.
  if (!names || *len >= needed) {
    if (names) std::memcpy(names, list.data(), list.size());
    *len = needed;
    return ZOLT_CTL_OK;
  }
  if (*len > 0) {
    fitting += '\0';
    std::memcpy(names, fitting.data(), fitting.size());
  }
  *len = needed;
  return ZOLT_CTL_ERR_BUFFER_TOO_SMALL;
}

// The name is checked against the current card list and the state is loaded before the handle is
// made, so a failure leaves *h untouched.
int open_device(const char* name, ZoltDevHandle* h) {
  if (!name || !h) return ZOLT_CTL_ERR_ARGUMENT;
  auto names = card_names();
  if (std::find(names.begin(), names.end(), name) == names.end()) return ZOLT_CTL_ERR_NO_DEVICE;
  Card card = the_card();
  CardState s;
  if (int rc = card.load(&s); rc != ZOLT_CTL_OK) return rc;  // makes a new card's state on first use
  *h = open_handle(name);
  return ZOLT_CTL_OK;
}

// Lengths are in bytes, not records. There is one administrator, so a query with a null buffer
// reports the size of one record.
int list_admin(ZoltDevHandle h, ZoltAdminInfo* admins, std::uint32_t* len) {
  return with_device(h, [&](Device&) {
    if (!len) return ZOLT_CTL_ERR_ARGUMENT;
    // Zeroed first, because the whole struct is copied out, including the bytes after the name.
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
    Card card = the_card();
    CardState s;
    if (int rc = card.load(&s); rc != ZOLT_CTL_OK) return rc;
    // Clears the caller's whole field first, so bytes beyond the public key are zero and not
    // leftovers.
    std::memset(key, 0, ZOLT_CTL_ENC_KEY_LEN);
    std::copy(s.enc_pub.begin(), s.enc_pub.end(), key);
    return ZOLT_CTL_OK;
  });
}

// The handle only has to be valid; no login is needed, as this step comes before one. Just the
// first kEcPointLen bytes of `key` are used.
int encrypt_pwd(ZoltDevHandle h, const std::uint8_t* key, const char* pwd, std::uint8_t* cipher) {
  return with_device(h, [&](Device&) {
    if (!key || !pwd || !cipher) return ZOLT_CTL_ERR_ARGUMENT;
    Bytes hash = sm3({reinterpret_cast<const std::uint8_t*>(pwd), std::strlen(pwd)});
    auto c = sm2_encrypt(ByteView(key, kEcPointLen), hash);
    // Wiped before the result is looked at, so the error returns below cannot leave the password
    // hash in memory.
    wipe(hash);
    if (!c) return ZOLT_CTL_ERR_ARGUMENT;  // encKey is not a point of the curve
    // The caller's buffer has a fixed size, so any other length is refused before the copy.
    if (c->size() != kCipherLen) return ZOLT_CTL_ERR_CRYPTO;
    std::copy(c->begin(), c->end(), cipher);
    return ZOLT_CTL_OK;
  });
}

int login(ZoltDevHandle h, const char* name, const std::uint8_t* cipher) {
  return with_device(h, [&](Device& d) {
    if (!name || !cipher) return ZOLT_CTL_ERR_ARGUMENT;
    Card card = the_card();
    CardState s;
    if (int rc = card.load(&s); rc != ZOLT_CTL_OK) return rc;
    // Dropped before the name and password are checked, so a failed attempt also ends an earlier
    // login on this handle. Null arguments or a failed load return sooner and leave that login
    // alone.
    d.logged_in = false;
    if (std::strcmp(name, "admin") != 0) return ZOLT_CTL_ERR_AUTH;
    if (int rc = check_admin(s, cipher); rc != ZOLT_CTL_OK) return rc;
    d.logged_in = true;
    // Ties the login to the state its password was checked against.
    d.epoch = s.epoch;
    return ZOLT_CTL_OK;
  });
}

}  // namespace

extern "C" {

// The detail is built in a statement of its own because scan overwrites *namesLen, and function
// arguments are evaluated in no fixed order.
int32_t ZoltCtlScanDevice(char* names, uint32_t* namesLen) {
  const std::string detail = namesLen ? "len=" + std::to_string(*namesLen) : "";  // as passed in
  return traced("ZoltCtlScanDevice", detail, scan(names, namesLen));
}

int32_t ZoltCtlOpenDevice(const char* name, ZoltDevHandle* hDev) {
  // A null name is traced as empty text, since a std::string cannot be made from a null pointer;
  // open_device still sees the null and refuses it.
  return traced("ZoltCtlOpenDevice", name ? name : "", open_device(name, hDev));
}

int32_t ZoltCtlCloseDevice(ZoltDevHandle hDev) {
  return traced("ZoltCtlCloseDevice", "", close_handle(hDev) ? ZOLT_CTL_OK : ZOLT_CTL_ERR_HANDLE);
}

int32_t ZoltCtlListAdmin(ZoltDevHandle hDev, ZoltAdminInfo* admins, uint32_t* adminsLen) {
  const std::string detail = adminsLen ? "len=" + std::to_string(*adminsLen) : "";  // as passed in
  return traced("ZoltCtlListAdmin", detail,
                list_admin(hDev, admins, adminsLen));
}

int32_t ZoltCtlRequestPwdHashEncPublicKey(ZoltDevHandle hDev, uint8_t encKey[128]) {
  return traced("ZoltCtlRequestPwdHashEncPublicKey", "", enc_key(hDev, encKey));
}

int32_t ZoltCtlEncryptPwdHash(ZoltDevHandle hDev, const uint8_t encKey[128], const char* password,
                              uint8_t pwdHashCipher[128]) {
  return traced("ZoltCtlEncryptPwdHash", "", encrypt_pwd(hDev, encKey, password, pwdHashCipher));
}

int32_t ZoltCtlLogin(ZoltDevHandle hDev, const char* adminName, const uint8_t pwdHashCipher[128]) {
  return traced("ZoltCtlLogin", "", login(hDev, adminName, pwdHashCipher));
}

// Succeeds on any valid handle, logged in or not. The handle stays open and can log in again.
int32_t ZoltCtlLogout(ZoltDevHandle hDev) {
  return traced("ZoltCtlLogout", "", with_device(hDev, [](Device& d) {
                  d.logged_in = false;
                  return ZOLT_CTL_OK;
                }));
}

}  // extern "C"

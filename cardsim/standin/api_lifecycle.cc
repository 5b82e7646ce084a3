// Exported: format, initialisation, backup and recovery.
#include <algorithm>

#include "zolt_cardsim/standin/api_common.h"
#include "zolt_cardsim/standin/backup_image.h"
#include "zolt_cardsim/standin/settings.h"

using namespace zolt::ctl;

namespace {

constexpr std::uint32_t kMaxInitSeconds = 3600;

bool init_args_ok(const std::uint8_t* param, std::uint32_t seconds) {
  return param && param[0] == 0 && seconds >= 1 && seconds <= kMaxInitSeconds;
}

Credential default_credential() {
  std::string pwd = default_password();
  Bytes hash = sm3({reinterpret_cast<const std::uint8_t*>(pwd.data()), pwd.size()});
  std::fill(pwd.begin(), pwd.end(), '\0');
  Credential c = make_credential(hash);
  wipe(hash);
  return c;
}

int format(Device& d, const std::uint8_t* cipher) {
  int rc = Card().update_all([&](CardState& s, KeyList& keys) {
    if (int r = session_ok(d, s); r != ZOLT_CTL_OK) return r;
    if (int r = check_admin(s, cipher); r != ZOLT_CTL_OK) return r;
    Credential fresh = default_credential();
    if (fresh.verifier.empty()) return ZOLT_CTL_ERR_CRYPTO;
    keys.clear();
    s.key_passwords.clear();
    s.kek.clear();
    s.kek_cv.clear();
    s.admin = std::move(fresh);
    ++s.epoch;
    s.life = Lifecycle::kFormatted;
    return ZOLT_CTL_OK;
  });
  if (rc == ZOLT_CTL_OK) d.logged_in = false;
  return rc;
}

int init_factory(Device& d, const std::uint8_t* param, std::uint32_t seconds) {
  if (!init_args_ok(param, seconds)) return ZOLT_CTL_ERR_ARGUMENT;
  return Card().update([&](CardState& s) {
    if (int r = session_ok(d, s); r != ZOLT_CTL_OK) return r;
    if (s.life != Lifecycle::kFormatted) return ZOLT_CTL_ERR_STATE;
    s.life = Lifecycle::kFactory;
    return ZOLT_CTL_OK;
  });
}

int init_production(Device& d, const std::uint8_t* cipher, std::uint32_t reserved, const std::uint8_t* param,
                    std::uint32_t seconds, std::uint8_t* kek_cv) {
  if (reserved != 0 || !init_args_ok(param, seconds) || !cipher || !kek_cv) return ZOLT_CTL_ERR_ARGUMENT;
  Bytes cv;
  int rc = Card().update([&](CardState& s) {
    if (int r = session_ok(d, s); r != ZOLT_CTL_OK) return r;
    if (s.life != Lifecycle::kFormatted) return ZOLT_CTL_ERR_STATE;
    auto hash = open_pwd_cipher(s, cipher);
    if (!hash) return ZOLT_CTL_ERR_AUTH;
    s.admin = make_credential(*hash);
    wipe(*hash);
    static constexpr std::uint8_t kZero[kSm4Len] = {};
    s.kek = random_bytes(kSm4Len);
    s.kek_cv = sm4_ecb_block(s.kek, kZero);
    if (s.admin.verifier.empty() || s.kek_cv.size() != ZOLT_CTL_KEK_CV_LEN) return ZOLT_CTL_ERR_CRYPTO;
    d.epoch = ++s.epoch;  // other logins lapse; this one set the new password
    s.life = Lifecycle::kProduction;
    cv = s.kek_cv;
    return ZOLT_CTL_OK;
  });
  if (rc == ZOLT_CTL_OK) std::copy(cv.begin(), cv.end(), kek_cv);
  return rc;
}

// The image records the card's generation; making it is a change of its own
// (the newest image), so a later image always carries a higher one.
int backup(Device& d, std::uint32_t flags, const std::uint8_t* cipher, std::uint8_t* image, std::uint32_t* len) {
  if (flags != 0) return ZOLT_CTL_ERR_UNSUPPORTED;
  if (!len) return ZOLT_CTL_ERR_ARGUMENT;
  Bytes sealed;
  int rc = Card().update_all([&](CardState& s, KeyList& keys) {
    if (int r = session_ok(d, s); r != ZOLT_CTL_OK) return r;
    if (int r = check_admin(s, cipher); r != ZOLT_CTL_OK) return r;
    sealed = seal_image(s, keys);
    if (sealed.empty()) return ZOLT_CTL_ERR_CRYPTO;
    s.newest_image = std::max(s.newest_image, s.generation);
    return ZOLT_CTL_OK;
  });
  if (rc != ZOLT_CTL_OK) return rc;
  return put_bytes(sealed, image, len);
}

int check_image(Device& d, const std::uint8_t* cipher, const std::uint8_t* image, std::uint32_t len) {
  if (!image) return ZOLT_CTL_ERR_ARGUMENT;
  CardState s;
  if (int rc = admin_snapshot(d, cipher, &s, nullptr); rc != ZOLT_CTL_OK) return rc;
  ImageContent content;
  return open_image(s, ByteView(image, len), &content);
}

int recover(Device& d, const std::uint8_t* cipher, const std::uint8_t* image, std::uint32_t len) {
  if (!image) return ZOLT_CTL_ERR_ARGUMENT;
  return Card().update_all([&](CardState& s, KeyList& keys) {
    if (int r = session_ok(d, s); r != ZOLT_CTL_OK) return r;
    if (int r = check_admin(s, cipher); r != ZOLT_CTL_OK) return r;
    if (s.life != Lifecycle::kFormatted) return ZOLT_CTL_ERR_STATE;
    ImageContent content;
    if (int r = open_image(s, ByteView(image, len), &content); r != ZOLT_CTL_OK) return r;
    keys = std::move(content.keys);
    s.kek = std::move(content.kek);
    s.kek_cv = std::move(content.kek_cv);
    s.key_passwords = std::move(content.key_passwords);
    s.life = content.life;
    s.newest_image = std::max(s.newest_image, content.generation);
    s.generation = std::max(s.generation, content.generation);
    return ZOLT_CTL_OK;
  });
}

}  // namespace

extern "C" {

int32_t ZoltCtlDeviceFormat(ZoltDevHandle hDev, const uint8_t pwdHashCipher[128]) {
  return exported(
      "ZoltCtlDeviceFormat", [] { return std::string(); },
      [&] { return with_device(hDev, [&](Device& d) { return format(d, pwdHashCipher); }); });
}

int32_t ZoltCtlDeviceInitRestoreFactory(ZoltDevHandle hDev, const uint8_t initParam[4], uint32_t timeoutSec) {
  return exported(
      "ZoltCtlDeviceInitRestoreFactory", [] { return std::string(); },
      [&] { return with_device(hDev, [&](Device& d) { return init_factory(d, initParam, timeoutSec); }); });
}

int32_t ZoltCtlDeviceInit(ZoltDevHandle hDev, const uint8_t newPwdHashCipher[128], uint32_t reserved,
                          const uint8_t initParam[4], uint32_t timeoutSec, uint8_t kekCv[16]) {
  return exported(
      "ZoltCtlDeviceInit", [] { return std::string(); },
      [&] {
        return with_device(hDev, [&](Device& d) {
          return init_production(d, newPwdHashCipher, reserved, initParam, timeoutSec, kekCv);
        });
      });
}

int32_t ZoltCtlBackup(ZoltDevHandle hDev, uint32_t flags, const uint8_t pwdHashCipher[128], uint8_t* image,
                      uint32_t* imageLen) {
  return exported(
      "ZoltCtlBackup", [&] { return imageLen ? "len=" + std::to_string(*imageLen) : std::string(); },
      [&] { return with_device(hDev, [&](Device& d) { return backup(d, flags, pwdHashCipher, image, imageLen); }); });
}

int32_t ZoltCtlCheckBackupInfoValid(ZoltDevHandle hDev, const uint8_t pwdHashCipher[128], const uint8_t* image,
                                    uint32_t imageLen) {
  return exported(
      "ZoltCtlCheckBackupInfoValid", [&] { return "len=" + std::to_string(imageLen); },
      [&] { return with_device(hDev, [&](Device& d) { return check_image(d, pwdHashCipher, image, imageLen); }); });
}

int32_t ZoltCtlRecover(ZoltDevHandle hDev, const uint8_t pwdHashCipher[128], const uint8_t* image, uint32_t imageLen) {
  return exported(
      "ZoltCtlRecover", [&] { return "len=" + std::to_string(imageLen); },
      [&] { return with_device(hDev, [&](Device& d) { return recover(d, pwdHashCipher, image, imageLen); }); });
}

}  // extern "C"

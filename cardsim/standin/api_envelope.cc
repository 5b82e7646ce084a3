// Exported: key pairs in and out under an SM2 protecting key, and private-key access passwords.
#include <algorithm>

#include "zolt_cardsim/standin/api_common.h"
#include "zolt_cardsim/standin/key_material.h"

using namespace zolt::ctl;
namespace keystore = zolt::keystore;

namespace {

const keystore::Key* find_pair(const KeyList& keys, int alg, std::uint32_t index) {
  if (index > INT32_MAX) return nullptr;
  return keystore::find(keys, alg, static_cast<int>(index));
}

// The private key inside an envelope: keyCipher opens to the SM4 key that wraps skCipher.
int open_envelope(const std::uint8_t* protect_sk, ByteView key_cipher, ByteView sk_cipher, Bytes* sk) {
  auto wrap_key = sm2_decrypt(ByteView(protect_sk, kEcScalarLen), key_cipher);
  if (!wrap_key || wrap_key->size() != kSm4Len) return ZOLT_CTL_ERR_BAD_KEY;
  auto plain = sm4_cbc(*wrap_key, sk_cipher, false);
  wipe(*wrap_key);
  if (!plain) return ZOLT_CTL_ERR_BAD_KEY;
  *sk = std::move(*plain);
  return ZOLT_CTL_OK;
}

int import_wrapped(Device& d, const std::uint8_t* protect_sk, int alg, std::uint32_t index, const char* label,
                   std::uint32_t label_len, ByteView key_cipher, ByteView pk, ByteView sk_cipher) {
  if (!protect_sk || index > INT32_MAX || !label_ok(label, label_len)) return ZOLT_CTL_ERR_ARGUMENT;
  if (!alg_asymmetric(alg)) return ZOLT_CTL_ERR_UNSUPPORTED;
  Card card;
  CardState s;
  if (int rc = logged_in_state(d, card, &s); rc != ZOLT_CTL_OK) return rc;
  if (int rc = keys_allowed(d, s); rc != ZOLT_CTL_OK) return rc;  // store_new_key() checks again
  Bytes sk;
  if (int rc = open_envelope(protect_sk, key_cipher, sk_cipher, &sk); rc != ZOLT_CTL_OK) return rc;
  Material m;
  int rc = accept_material(alg, sk, pk, &m);
  wipe(sk);
  if (rc != ZOLT_CTL_OK) return rc;
  return store_new_key(d, {alg, static_cast<int>(index), std::move(m.secret), std::move(m.pub),
                           std::string(label ? label : "", label_len)});
}

struct ExportOut {
  std::uint8_t* key_cipher;
  std::uint32_t* key_cipher_len;
  std::uint8_t* pk;
  std::uint32_t* pk_len;
  std::uint8_t* sk_cipher;
  std::uint32_t* sk_cipher_len;
};

int export_wrapped(Device& d, const std::uint8_t* protect_pk, int alg, std::uint32_t index, const std::uint8_t* cipher,
                   const ExportOut& out) {
  if (!protect_pk || !out.key_cipher_len || !out.pk_len || !out.sk_cipher_len) return ZOLT_CTL_ERR_ARGUMENT;
  if (!alg_asymmetric(alg)) return ZOLT_CTL_ERR_UNSUPPORTED;
  CardState s;
  std::shared_ptr<const KeyList> keys;
  if (int rc = admin_snapshot(d, cipher, &s, &keys); rc != ZOLT_CTL_OK) return rc;
  const keystore::Key* k = find_pair(*keys, alg, index);
  if (!k) return ZOLT_CTL_ERR_NO_KEY;
  Bytes wrap_key = random_bytes(kSm4Len);
  auto key_cipher = sm2_encrypt(ByteView(protect_pk, kEcPointLen), wrap_key);
  auto sk_cipher = sm4_cbc(wrap_key, k->secret, true);
  wipe(wrap_key);
  if (!key_cipher) return ZOLT_CTL_ERR_BAD_KEY;  // not a point of the SM2 curve
  if (!sk_cipher) return ZOLT_CTL_ERR_CRYPTO;
  if (*out.key_cipher_len < key_cipher->size() || *out.pk_len < k->pub.size() ||
      *out.sk_cipher_len < sk_cipher->size()) {
    *out.key_cipher_len = static_cast<std::uint32_t>(key_cipher->size());
    *out.pk_len = static_cast<std::uint32_t>(k->pub.size());
    *out.sk_cipher_len = static_cast<std::uint32_t>(sk_cipher->size());
    return ZOLT_CTL_ERR_BUFFER_TOO_SMALL;
  }
  int rc = put_bytes(*key_cipher, out.key_cipher, out.key_cipher_len);
  if (rc == ZOLT_CTL_OK) rc = put_bytes(k->pub, out.pk, out.pk_len);
  if (rc == ZOLT_CTL_OK) rc = put_bytes(*sk_cipher, out.sk_cipher, out.sk_cipher_len);
  return rc;
}

int change_access(Device& d, int alg, std::uint32_t index, ByteView pwd) {
  if (pwd.empty()) return ZOLT_CTL_ERR_ARGUMENT;
  if (!alg_asymmetric(alg)) return ZOLT_CTL_ERR_UNSUPPORTED;
  Bytes hash = sm3(pwd);
  Credential cred = make_credential(hash);
  wipe(hash);
  if (cred.verifier.empty()) return ZOLT_CTL_ERR_CRYPTO;
  return Card().update_all([&](CardState& s, KeyList& keys) {
    if (int rc = session_ok(d, s); rc != ZOLT_CTL_OK) return rc;
    if (!find_pair(keys, alg, index)) return ZOLT_CTL_ERR_NO_KEY;
    std::erase_if(s.key_passwords,
                  [&](const KeyPassword& kp) { return kp.alg == alg && kp.index == static_cast<int>(index); });
    s.key_passwords.push_back({alg, static_cast<int>(index), cred});
    return ZOLT_CTL_OK;
  });
}

}  // namespace

extern "C" {

int32_t ZoltCtlImportKey(ZoltDevHandle hDev, const uint8_t* protectSk, ZoltAlg alg, uint32_t index, const char* label,
                         uint32_t labelLen, const uint8_t* keyCipher, uint32_t keyCipherLen, const uint8_t* pk,
                         uint32_t pkLen, const uint8_t* skCipher, uint32_t skCipherLen) {
  return exported(
      "ZoltCtlImportKey", [&] { return key_detail(alg, index); },
      [&] {
        return with_device(hDev, [&](Device& d) {
          return import_wrapped(d, protectSk, alg, index, label, labelLen, view(keyCipher, keyCipherLen),
                                view(pk, pkLen), view(skCipher, skCipherLen));
        });
      });
}

int32_t ZoltCtlExportKey(ZoltDevHandle hDev, const uint8_t* protectPk, ZoltAlg alg, uint32_t index,
                         const uint8_t pwdHashCipher[128], uint8_t* keyCipher, uint32_t* keyCipherLen, uint8_t* pk,
                         uint32_t* pkLen, uint8_t* skCipher, uint32_t* skCipherLen) {
  return exported(
      "ZoltCtlExportKey", [&] { return key_detail(alg, index); },
      [&] {
        ExportOut out{keyCipher, keyCipherLen, pk, pkLen, skCipher, skCipherLen};
        return with_device(hDev,
                           [&](Device& d) { return export_wrapped(d, protectPk, alg, index, pwdHashCipher, out); });
      });
}

int32_t ZoltCtlChangePrivateKeyAccessRight(ZoltDevHandle hDev, ZoltAlg alg, uint32_t index, const uint8_t* password,
                                           uint32_t passwordLen) {
  return exported(
      "ZoltCtlChangePrivateKeyAccessRight", [&] { return key_detail(alg, index); },
      [&] {
        return with_device(hDev, [&](Device& d) { return change_access(d, alg, index, view(password, passwordLen)); });
      });
}

}  // extern "C"

// Exported: stored keys. Secrets and private keys never leave in the clear.
#include <algorithm>
#include <climits>
#include <cstring>

#include "zolt_cardsim/standin/api_common.h"
#include "zolt_cardsim/standin/key_material.h"

using namespace zolt::ctl;
namespace keystore = zolt::keystore;

namespace {

// A quick refusal before the key is made; store_new_key() checks again.
int key_card_state(const Device& d, Card& card, CardState* s) {
  if (int rc = logged_in_state(d, card, s); rc != ZOLT_CTL_OK) return rc;
  return keys_allowed(d, *s);
}

int store_new(const Device& d, int alg, int index, Material m, std::string label) {
  return store_new_key(d, {alg, index, std::move(m.secret), std::move(m.pub), std::move(label)});
}

// A key without a public part or label copies nothing: an empty vector's data() may be null.
void fill_record(const keystore::Key& k, ZoltKeyInfo* r) {
  std::memset(r, 0, sizeof *r);
  r->alg = static_cast<ZoltAlg>(k.alg);
  r->index = k.index;
  std::copy_n(k.label.begin(), std::min(k.label.size(), sizeof r->label - 1), r->label);
  r->pk_kcvLen = static_cast<std::uint32_t>(std::min(k.pub.size(), sizeof r->pk_kcv));
  std::copy_n(k.pub.begin(), r->pk_kcvLen, r->pk_kcv);
}

int list_keys(Device& d, int alg, ZoltKeyInfo* out, std::uint32_t* len) {
  if (!len || !alg_known(alg)) return ZOLT_CTL_ERR_ARGUMENT;
  Card card;
  CardState s;
  std::shared_ptr<const KeyList> keys;
  if (int rc = logged_in_state(d, card, &s); rc != ZOLT_CTL_OK) return rc;
  if (int rc = card.load_keys(&keys); rc != ZOLT_CTL_OK) return rc;
  std::vector<const keystore::Key*> chosen;
  for (const auto& k : *keys)
    if (k.alg == alg) chosen.push_back(&k);
  std::uint64_t needed = chosen.size() * sizeof(ZoltKeyInfo);
  if (needed > UINT32_MAX) return ZOLT_CTL_ERR_UNSUPPORTED;
  if (out && *len < needed) {
    *len = static_cast<std::uint32_t>(needed);
    return ZOLT_CTL_ERR_BUFFER_TOO_SMALL;
  }
  for (std::size_t i = 0; out && i < chosen.size(); ++i) fill_record(*chosen[i], &out[i]);
  *len = static_cast<std::uint32_t>(needed);
  return ZOLT_CTL_OK;
}

int generate(Device& d, int alg, std::uint32_t bits, std::int32_t index, const char* label, std::uint32_t label_len,
             std::uint32_t* sk_len, std::uint8_t* pk, std::uint32_t* pk_len) {
  if (index < 0 || !sk_len || !pk || !pk_len || !label_ok(label, label_len)) return ZOLT_CTL_ERR_ARGUMENT;
  Card card;
  CardState s;
  if (int rc = key_card_state(d, card, &s); rc != ZOLT_CTL_OK) return rc;
  Material m;
  if (int rc = generate_material(alg, bits, &m); rc != ZOLT_CTL_OK) return rc;
  if (*pk_len < m.pub.size()) {
    wipe(m.secret);
    *pk_len = static_cast<std::uint32_t>(m.pub.size());
    return ZOLT_CTL_ERR_BUFFER_TOO_SMALL;
  }
  Bytes pub = m.pub;
  if (int rc = store_new(d, alg, index, std::move(m), std::string(label ? label : "", label_len)); rc != ZOLT_CTL_OK)
    return rc;
  *sk_len = 0;
  return put_bytes(pub, pk, pk_len);
}

int destroy(Device& d, int alg, std::uint32_t index) {
  return Card().update_all([&](CardState& s, KeyList& keys) {
    if (int rc = session_ok(d, s); rc != ZOLT_CTL_OK) return rc;
    auto it = std::find_if(keys.begin(), keys.end(), [&](const keystore::Key& k) {
      return k.alg == alg && static_cast<std::uint32_t>(k.index) == index && k.index >= 0;
    });
    if (it == keys.end()) return ZOLT_CTL_ERR_NO_KEY;
    keys.erase(it);
    std::erase_if(s.key_passwords, [&](const KeyPassword& kp) {
      return kp.alg == alg && static_cast<std::uint32_t>(kp.index) == index;
    });
    return ZOLT_CTL_OK;
  });
}

int import_plain(Device& d, int alg, std::int32_t index, const char* label, std::uint32_t label_len, ByteView sk,
                 ByteView pk) {
  if (index < 0 || sk.empty() || !label_ok(label, label_len)) return ZOLT_CTL_ERR_ARGUMENT;
  Card card;
  CardState s;
  if (int rc = key_card_state(d, card, &s); rc != ZOLT_CTL_OK) return rc;
  Material m;
  if (int rc = accept_material(alg, sk, pk, &m); rc != ZOLT_CTL_OK) return rc;
  return store_new(d, alg, index, std::move(m), std::string(label ? label : "", label_len));
}

}  // namespace

extern "C" {

int32_t ZoltCtlListKey(ZoltDevHandle hDev, ZoltAlg alg, ZoltKeyInfo* keys, uint32_t* keysLen) {
  return exported(
      "ZoltCtlListKey", [&] { return "alg=" + std::to_string(alg); },
      [&] { return with_device(hDev, [&](Device& d) { return list_keys(d, alg, keys, keysLen); }); });
}

int32_t ZoltCtlGenerateKey(ZoltDevHandle hDev, ZoltAlg alg, uint32_t keyBits, int32_t index, const char* label,
                           uint32_t labelLen, uint8_t* /*sk: never filled*/, uint32_t* skLen, uint8_t* pkKcv,
                           uint32_t* pkKcvLen) {
  return exported(
      "ZoltCtlGenerateKey", [&] { return key_detail(alg, index); },
      [&] {
        return with_device(
            hDev, [&](Device& d) { return generate(d, alg, keyBits, index, label, labelLen, skLen, pkKcv, pkKcvLen); });
      });
}

int32_t ZoltCtlDestroyKey(ZoltDevHandle hDev, ZoltAlg alg, uint32_t index) {
  return exported(
      "ZoltCtlDestroyKey", [&] { return key_detail(alg, index); },
      [&] { return with_device(hDev, [&](Device& d) { return destroy(d, alg, index); }); });
}

int32_t ZoltCtlImportPlainKey(ZoltDevHandle hDev, ZoltAlg alg, int32_t index, const char* label, uint32_t labelLen,
                              const uint8_t* sk, uint32_t skLen, const uint8_t* pk, uint32_t pkLen) {
  return exported(
      "ZoltCtlImportPlainKey", [&] { return key_detail(alg, index); },
      [&] {
        return with_device(hDev, [&](Device& d) {
          return import_plain(d, alg, index, label, labelLen, view(sk, skLen), view(pk, pkLen));
        });
      });
}

}  // extern "C"

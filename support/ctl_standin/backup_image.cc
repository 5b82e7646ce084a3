#include "backup_image.h"

#include <cstring>

#include "zoltctl.h"

namespace zolt::ctl {
namespace {

constexpr char kMagic[] = "ZOLTIMG1";
constexpr std::size_t kMagicLen = 8, kHeaderLen = kMagicLen + 4 + kSm4Len, kTagLen = kSm3Len;
// Payload records beyond the keys, kinds as in the card's state file.
enum Kind { kLifecycle = 1000, kKek = 1003, kKeyPasswordBase = 2000 };

ByteView text_view(const char* s) { return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)}; }

// A different purpose gives a different key, which keeps the encryption key apart from the tag
// key.
Bytes derived(const CardState& card, const char* purpose, std::size_t len) {
  Bytes k = hmac_sm3(card.backup_secret, text_view(purpose));
  k.resize(len);
  return k;
}

std::string payload_of(const CardState& card, const KeyList& keys) {
  KeyList all = keys;
  all.push_back({kLifecycle, 0, {}, {}, lifecycle_name(card.life)});
  if (!card.kek.empty()) all.push_back({kKek, 0, card.kek, card.kek_cv, ""});
  for (const auto& kp : card.key_passwords) {
    all.push_back({kKeyPasswordBase + kp.alg, kp.index, joined(kp.cred), {}, ""});
  }
  return keystore::format(all);
}

bool content_of(const std::string& text, ImageContent* out) {
  auto records = keystore::parse(text, nullptr);
  if (!records) return false;
  bool life = false;
  for (auto& r : *records) {
    if (r.alg == kLifecycle) {
      life = lifecycle_of(r.label, &out->life);
    } else if (r.alg == kKek) {
      out->kek = r.secret;
      out->kek_cv = r.pub;
    } else if (r.alg >= kKeyPasswordBase) {
      out->key_passwords.push_back({r.alg - kKeyPasswordBase, r.index, split(r.secret)});
    } else if (r.alg < kLifecycle) {
      out->keys.push_back(std::move(r));
    }
  }
  return life;
}

}  // namespace

Bytes seal_image(const CardState& card, const KeyList& keys) {
  std::string text = payload_of(card, keys);
  Bytes iv = random_bytes(kSm4Len), enc = derived(card, "zolt backup enc", kSm4Len);
  auto body = sm4_ctr(enc, iv, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  std::fill(text.begin(), text.end(), '\0');
  wipe(enc);
  if (!body || iv.empty()) return {};
  Bytes image(kMagic, kMagic + kMagicLen);
  for (int s = 24; s >= 0; s -= 8) image.push_back(static_cast<std::uint8_t>(body->size() >> s));
  image.insert(image.end(), iv.begin(), iv.end());
  image.insert(image.end(), body->begin(), body->end());
  Bytes tag = hmac_sm3(derived(card, "zolt backup mac", kSm3Len), image);
  if (tag.size() != kTagLen) return {};
  image.insert(image.end(), tag.begin(), tag.end());
  return image;
}

int open_image(const CardState& card, ByteView image, ImageContent* out) {
  if (image.size() < kHeaderLen + kTagLen || std::memcmp(image.data(), kMagic, kMagicLen) != 0)
    return ZOLT_CTL_ERR_BAD_IMAGE;
  std::size_t len = 0;
  for (std::size_t i = 0; i < 4; ++i) len = len << 8 | image[kMagicLen + i];
  if (image.size() != kHeaderLen + len + kTagLen) return ZOLT_CTL_ERR_BAD_IMAGE;
  ByteView signed_part = image.first(kHeaderLen + len);
  if (!equal_ct(hmac_sm3(derived(card, "zolt backup mac", kSm3Len), signed_part), image.last(kTagLen)))
    return ZOLT_CTL_ERR_BAD_IMAGE;
  Bytes enc = derived(card, "zolt backup enc", kSm4Len);
  auto text = sm4_ctr(enc, image.subspan(kMagicLen + 4, kSm4Len), image.subspan(kHeaderLen, len));
  wipe(enc);
  if (!text) return ZOLT_CTL_ERR_CRYPTO;
  *out = ImageContent{};
  bool ok = content_of(std::string(text->begin(), text->end()), out);
  wipe(*text);
  return ok ? ZOLT_CTL_OK : ZOLT_CTL_ERR_BAD_IMAGE;
}

}  // namespace zolt::ctl

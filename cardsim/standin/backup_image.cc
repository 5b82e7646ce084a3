#include "zolt_cardsim/standin/backup_image.h"

#include <cstdio>
#include <cstring>

#include "zolt_cardsim/byte_order.h"
#include "zolt_cardsim/standin/state_records.h"
#include "zoltctl.h"

namespace zolt::ctl {
namespace {

using support::append_be;
using support::load_be;

constexpr char kMagic[] = "ZOLTIMG1";
constexpr std::size_t kMagicLen = 8, kHeaderLen = kMagicLen + 4 + kSm4Len, kTagLen = kSm3Len;
constexpr std::size_t kKekLen = kSm4Len, kKekCvLen = 16;

ByteView text_view(const char* s) { return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)}; }

Bytes derived(const CardState& card, const char* purpose, std::size_t len) {
  Bytes k = hmac_sm3(card.backup_secret, text_view(purpose));
  k.resize(len);
  return k;
}

std::string payload_of(const CardState& card, const KeyList& keys) {
  KeyList all = keys;
  all.push_back({kIdentityRecord, 0, {}, {}, lifecycle_name(card.life)});
  Bytes generation;
  append_be<std::uint64_t>(card.generation, generation);
  all.push_back({kImageGenerationRecord, 0, generation, {}, ""});
  if (!card.kek.empty()) all.push_back({kKekRecord, 0, card.kek, card.kek_cv, ""});
  for (const auto& kp : card.key_passwords) {
    all.push_back({kKeyPasswordRecordBase + kp.alg, kp.index, joined(kp.cred), {}, ""});
  }
  return keystore::format(all);
}

// The records of an image, each checked as the state directory's are.
bool take(keystore::Key& r, ImageContent* out, bool* life) {
  if (r.alg == kIdentityRecord) return *life = lifecycle_of(r.label, &out->life);
  if (r.alg == kImageGenerationRecord) {
    if (r.secret.size() != 8) return false;
    out->generation = load_be<std::uint64_t>(r.secret);
    return true;
  }
  if (r.alg == kKekRecord) {
    out->kek = r.secret;
    out->kek_cv = r.pub;
    return r.secret.size() == kKekLen && r.pub.size() == kKekCvLen;
  }
  if (r.alg >= kKeyPasswordRecordBase) {
    KeyPassword kp;
    if (key_password_of(r, &kp)) return false;
    out->key_passwords.push_back(std::move(kp));
    return true;
  }
  if (r.alg >= kIdentityRecord || stored_key_error(r)) return false;
  out->keys.push_back(std::move(r));
  return true;
}

bool content_of(const std::string& text, ImageContent* out) {
  auto records = keystore::parse(text);
  if (!records) return false;
  bool life = false;
  for (auto& r : *records)
    if (!take(r, out, &life)) return false;
  return life;
}

}  // namespace

Bytes seal_image(const CardState& card, const KeyList& keys) {
  std::string text = payload_of(card, keys);
  Bytes iv = random_bytes(kSm4Len), enc = derived(card, "zolt backup enc", kSm4Len);
  auto body = sm4_ctr(enc, iv, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  std::fill(text.begin(), text.end(), '\0');
  wipe(enc);
  if (!body || iv.empty() || body->size() > UINT32_MAX) return {};
  Bytes image(kMagic, kMagic + kMagicLen);
  append_be<std::uint32_t>(static_cast<std::uint32_t>(body->size()), image);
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
  const std::size_t len = load_be<std::uint32_t>(image.subspan(kMagicLen));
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
  if (!ok) return ZOLT_CTL_ERR_BAD_IMAGE;
  if (out->generation < card.newest_image) {
    std::fprintf(stderr, "zoltctl: backup image of generation %llu is older than the newest (%llu) of this card\n",
                 static_cast<unsigned long long>(out->generation), static_cast<unsigned long long>(card.newest_image));
    return ZOLT_CTL_ERR_BAD_IMAGE;
  }
  return ZOLT_CTL_OK;
}

}  // namespace zolt::ctl

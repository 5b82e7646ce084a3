#include "zolt_cardsim/standin/state_records.h"

#include "zolt_cardsim/byte_order.h"
#include "zolt_cardsim/standin/key_material.h"
#include "zolt_cardsim/standin/settings.h"

namespace zolt::ctl {
namespace {

using support::append_be;
using support::load_be;

constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kLegacyCredentialLen = kSaltLen + kSm3Len;  // made before the count was kept
constexpr std::uint32_t kLegacyIterations = 4096;
constexpr std::size_t kCredentialLen = kLegacyCredentialLen + 4;
constexpr std::size_t kLegacyCountersLen = 8 + 8 + 4;  // made before the card kept its lockout limit
constexpr std::size_t kCountersLen = kLegacyCountersLen + 4;
constexpr std::uint32_t kMinLoginLimit = 1, kMaxLoginLimit = 1000;
constexpr std::size_t kKekLen = kSm4Len, kKekCvLen = 16;
constexpr std::uint32_t kMaxIterations = 10000000;

constexpr const char* kLifeNames[] = {"factory", "formatted", "production"};

std::string where(const keystore::Key& r) {
  return "record " + std::to_string(r.alg) + " " + std::to_string(r.index) + ": ";
}

Bytes counters_of(const CardState& s) {
  Bytes b;
  append_be<std::uint64_t>(s.generation, b);
  append_be<std::uint64_t>(s.newest_image, b);
  append_be<std::uint32_t>(s.failed_logins, b);
  append_be<std::uint32_t>(s.login_limit, b);
  return b;
}

// Which singleton records were seen, so that a second one is refused.
struct Seen {
  bool identity = false, backup = false, admin = false, kek = false, counters = false;
};

std::optional<std::string> take(const keystore::Key& r, CardState* s, Seen* seen) {
  auto once = [&](bool& flag) {
    bool first = !flag;
    flag = true;
    return first;
  };
  const std::string at = where(r);
  switch (r.alg) {
    case kIdentityRecord:
      if (!once(seen->identity) || r.index != 0) return at + "a second identity";
      if (r.secret.size() != kEcScalarLen || r.pub.size() != kEcPointLen) return at + "identity key of wrong size";
      if (!lifecycle_of(r.label, &s->life)) return at + "unknown lifecycle state";
      s->enc_priv = r.secret;
      s->enc_pub = r.pub;
      return std::nullopt;
    case kBackupSecretRecord:
      if (!once(seen->backup) || r.index != 0) return at + "a second backup secret";
      if (r.secret.size() != kSm3Len || !r.pub.empty()) return at + "backup secret of wrong size";
      s->backup_secret = r.secret;
      return std::nullopt;
    case kAdminRecord: {
      if (!once(seen->admin) || r.index < 0) return at + "a second administrator";
      auto c = split(r.secret);
      if (!c || !r.pub.empty() || r.label != "admin") return at + "malformed administrator credential";
      s->admin = std::move(*c);
      s->epoch = static_cast<std::uint32_t>(r.index);
      return std::nullopt;
    }
    case kKekRecord:
      if (!once(seen->kek) || r.index != 0) return at + "a second key-encryption key";
      if (r.secret.size() != kKekLen || r.pub.size() != kKekCvLen) return at + "key-encryption key of wrong size";
      s->kek = r.secret;
      s->kek_cv = r.pub;
      return std::nullopt;
    case kCountersRecord:
      if (!once(seen->counters) || r.index != 0) return at + "second counters";
      if ((r.secret.size() != kCountersLen && r.secret.size() != kLegacyCountersLen) || !r.pub.empty())
        return at + "counters of wrong size";
      s->generation = load_be<std::uint64_t>(r.secret);
      s->newest_image = load_be<std::uint64_t>(std::span(r.secret).subspan(8));
      s->failed_logins = load_be<std::uint32_t>(std::span(r.secret).subspan(16));
      if (r.secret.size() == kCountersLen) s->login_limit = load_be<std::uint32_t>(std::span(r.secret).subspan(20));
      if (s->login_limit < kMinLoginLimit || s->login_limit > kMaxLoginLimit) return at + "lockout limit out of range";
      return std::nullopt;
    default: {
      KeyPassword kp;
      if (auto why = key_password_of(r, &kp)) return why;
      s->key_passwords.push_back(std::move(kp));
      return std::nullopt;
    }
  }
}

}  // namespace

const char* lifecycle_name(Lifecycle l) { return kLifeNames[static_cast<int>(l)]; }

bool lifecycle_of(const std::string& name, Lifecycle* out) {
  for (int i = 0; i < 3; ++i)
    if (name == kLifeNames[i]) {
      *out = static_cast<Lifecycle>(i);
      return true;
    }
  return false;
}

Bytes joined(const Credential& c) {
  Bytes b = c.salt;
  b.insert(b.end(), c.verifier.begin(), c.verifier.end());
  append_be<std::uint32_t>(c.iterations, b);
  return b;
}

std::optional<Credential> split(ByteView b) {
  if (b.size() != kCredentialLen && b.size() != kLegacyCredentialLen) return std::nullopt;
  Credential c{Bytes(b.begin(), b.begin() + kSaltLen), Bytes(b.begin() + kSaltLen, b.begin() + kLegacyCredentialLen),
               kLegacyIterations};
  if (b.size() == kCredentialLen) c.iterations = load_be<std::uint32_t>(b.subspan(kLegacyCredentialLen));
  if (c.iterations == 0 || c.iterations > kMaxIterations) return std::nullopt;
  return c;
}

Credential make_credential(ByteView pwd_hash) {
  Credential c{random_bytes(kSaltLen), {}, pbkdf2_iterations()};
  if (c.salt.size() == kSaltLen) c.verifier = password_verifier(c.salt, pwd_hash, c.iterations);
  return c;
}

bool credential_matches(const Credential& c, ByteView pwd_hash) {
  return !c.salt.empty() && equal_ct(password_verifier(c.salt, pwd_hash, c.iterations), c.verifier);
}

KeyList to_records(const CardState& s) {
  KeyList r;
  r.push_back({kIdentityRecord, 0, s.enc_priv, s.enc_pub, lifecycle_name(s.life)});
  r.push_back({kBackupSecretRecord, 0, s.backup_secret, {}, ""});
  r.push_back({kAdminRecord, static_cast<int>(s.epoch), joined(s.admin), {}, "admin"});
  if (!s.kek.empty()) r.push_back({kKekRecord, 0, s.kek, s.kek_cv, ""});
  r.push_back({kCountersRecord, 0, counters_of(s), {}, ""});
  for (const auto& kp : s.key_passwords)
    r.push_back({kKeyPasswordRecordBase + kp.alg, kp.index, joined(kp.cred), {}, ""});
  return r;
}

std::optional<std::string> from_records(const KeyList& records, CardState* s) {
  *s = CardState{};
  s->login_limit = kMaxLoginFailuresDefault;
  if (records.empty()) return "no records (an empty or damaged state file)";
  Seen seen;
  for (const auto& r : records)
    if (auto why = take(r, s, &seen)) return why;
  if (!seen.identity || !seen.backup || !seen.admin) return "identity, backup secret or administrator missing";
  return std::nullopt;
}

std::optional<std::string> key_password_of(const keystore::Key& r, KeyPassword* out) {
  const int alg = r.alg - kKeyPasswordRecordBase;
  if (r.alg < kKeyPasswordRecordBase || !alg_asymmetric(alg) || r.index < 0) return where(r) + "unknown record";
  auto c = split(r.secret);
  if (!c || !r.pub.empty() || !r.label.empty()) return where(r) + "malformed access password";
  *out = {alg, r.index, std::move(*c)};
  return std::nullopt;
}

std::optional<std::string> stored_key_error(const keystore::Key& k) {
  const std::string at = "key " + std::to_string(k.alg) + " " + std::to_string(k.index) + ": ";
  if (k.index < 0) return at + "negative index";
  if (!stored_sizes_fit(k.alg, k.secret.size(), k.pub.size())) return at + "of a size its algorithm does not have";
  if (k.label.size() > 128) return at + "label longer than 128 characters";
  return std::nullopt;
}

}  // namespace zolt::ctl

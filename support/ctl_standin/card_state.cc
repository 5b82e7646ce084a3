#include "card_state.h"



#include "settings.h"
#include "zoltctl.h"

namespace zolt::ctl {
namespace {

enum Kind { kIdentity = 1000, kBackupSecret = 1001, kAdmin = 1002, kKek = 1003, kKeyPasswordBase = 2000 };

constexpr const char* kLifeNames[] = {"factory", "formatted", "production"};

KeyList to_records(const CardState& s) {
  KeyList r;
  r.push_back({kIdentity, 0, s.enc_priv, s.enc_pub, lifecycle_name(s.life)});
  r.push_back({kBackupSecret, 0, s.backup_secret, {}, ""});
  r.push_back({kAdmin, static_cast<int>(s.epoch), joined(s.admin), {}, "admin"});
  if (!s.kek.empty()) r.push_back({kKek, 0, s.kek, s.kek_cv, ""});
  for (const auto& kp : s.key_passwords) r.push_back({kKeyPasswordBase + kp.alg, kp.index, joined(kp.cred), {}, ""});
  return r;
}

bool from_records(const KeyList& records, CardState* s) {
  bool identity = false, admin = false;
  for (const auto& k : records) {
    if (k.alg == kIdentity) {
      s->enc_priv = k.secret;
      s->enc_pub = k.pub;
      identity = lifecycle_of(k.label, &s->life);
    } else if (k.alg == kBackupSecret) {
      s->backup_secret = k.secret;
    } else if (k.alg == kAdmin) {
      s->admin = split(k.secret);
      s->epoch = static_cast<std::uint32_t>(k.index);
      admin = !s->admin.salt.empty();
    } else if (k.alg == kKek) {
      s->kek = k.secret;
      s->kek_cv = k.pub;
    } else if (k.alg >= kKeyPasswordBase) {
      s->key_passwords.push_back({k.alg - kKeyPasswordBase, k.index, split(k.secret)});
    }
  }
  return identity && admin && s->enc_priv.size() == kEcScalarLen && s->backup_secret.size() == kSm3Len;
}

// A card as it leaves the factory: its own keys and the default password.
bool make_fresh(CardState* s) {
  auto pair = ec_generate(Curve::kSm2);
  if (!pair) return false;
  s->enc_priv = std::move(pair->priv);
  s->enc_pub = std::move(pair->pub);
  s->backup_secret = random_bytes(kSm3Len);
  std::string pwd = default_password();
  s->admin = make_credential(sm3({reinterpret_cast<const std::uint8_t*>(pwd.data()), pwd.size()}));
  s->life = Lifecycle::kFactory;
  return s->backup_secret.size() == kSm3Len && !s->admin.verifier.empty();
}

}  // namespace

Bytes joined(const Credential& c) {
  Bytes b = c.salt;
  b.insert(b.end(), c.verifier.begin(), c.verifier.end());
  return b;
}

Credential split(const Bytes& b) {
  constexpr std::size_t kSaltLen = 16;
  if (b.size() != kSaltLen + kSm3Len) return {};
  return {Bytes(b.begin(), b.begin() + kSaltLen), Bytes(b.begin() + kSaltLen, b.end())};
}

const char* lifecycle_name(Lifecycle l) { return kLifeNames[static_cast<int>(l)]; }

bool lifecycle_of(const std::string& name, Lifecycle* out) {
  for (int i = 0; i < 3; ++i)
    if (name == kLifeNames[i]) {
      *out = static_cast<Lifecycle>(i);
      return true;
    }
  return false;
}

Credential make_credential(ByteView pwd_hash) {
  constexpr std::size_t kSaltLen = 16;
  Credential c{random_bytes(kSaltLen), {}};
  if (c.salt.size() == kSaltLen) c.verifier = password_verifier(c.salt, pwd_hash);
  return c;
}

bool credential_matches(const Credential& c, ByteView pwd_hash) {
  return !c.salt.empty() && equal_ct(password_verifier(c.salt, pwd_hash), c.verifier);
}

// The key store makes the state directory, owner-only, on the first write.
Card::Card(const std::string& dir) : state_(dir + "/ctlstate"), keys_(dir + "/keystore") {}

int Card::ensure_made() {
  std::string err;
  bool ok = state_.update(
      [](KeyList& records) {
        if (!records.empty()) return false;  // already made: nothing to save
        CardState s;
        if (!make_fresh(&s)) return false;
        records = to_records(s);
        return true;
      },
      &err);
  return ok || err.empty() ? ZOLT_CTL_OK : ZOLT_CTL_ERR_STORAGE;
}

int Card::load(CardState* out) {
  std::string err;
  auto records = state_.load(&err);
  if (records && records->empty()) {
    if (int rc = ensure_made(); rc != ZOLT_CTL_OK) return rc;
    records = state_.load(&err);
  }
  *out = CardState{};
  return records && from_records(*records, out) ? ZOLT_CTL_OK : ZOLT_CTL_ERR_STORAGE;
}

int Card::load_keys(KeyList* out) {
  std::string err;
  auto keys = keys_.load(&err);
  if (!keys) return ZOLT_CTL_ERR_STORAGE;
  *out = std::move(*keys);
  return ZOLT_CTL_OK;
}

int Card::update(const std::function<int(CardState&)>& edit) {
  return transact([&](CardState& s, KeyList&) { return edit(s); }, false);
}

int Card::update_all(const std::function<int(CardState&, KeyList&)>& edit) { return transact(edit, true); }

int Card::update_keys(const std::function<int(KeyList&)>& edit) {
  int rc = ZOLT_CTL_OK;
  std::string err;
  bool saved = keys_.update(
      [&](KeyList& keys) {
        rc = edit(keys);
        return rc == ZOLT_CTL_OK;
      },
      &err);
  return !saved && rc == ZOLT_CTL_OK ? ZOLT_CTL_ERR_STORAGE : rc;
}

int Card::transact(const std::function<int(CardState&, KeyList&)>& edit, bool with_keys) {
  if (int rc = ensure_made(); rc != ZOLT_CTL_OK) return rc;
  int rc = ZOLT_CTL_OK;
  std::string err;
  bool saved = state_.update(
      [&](KeyList& records) {
        CardState s;
        if (!from_records(records, &s)) {
          rc = ZOLT_CTL_ERR_STORAGE;
          return false;
        }
        if (with_keys) {
          rc = update_keys([&](KeyList& keys) { return edit(s, keys); });
        } else {
          KeyList none;
          rc = edit(s, none);
        }
        if (rc != ZOLT_CTL_OK) return false;
        records = to_records(s);
        return true;
      },
      &err);
  return !saved && rc == ZOLT_CTL_OK ? ZOLT_CTL_ERR_STORAGE : rc;
}

}  // namespace zolt::ctl

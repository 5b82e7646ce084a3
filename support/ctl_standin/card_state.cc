#include "card_state.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "key_material.h"
#include "settings.h"
#include "state_records.h"
#include "zoltctl.h"

namespace zolt::ctl {
namespace {

// A card as it leaves the factory: its own keys and the default password.
bool make_fresh(CardState* s) {
  auto pair = ec_generate(Curve::kSm2);
  if (!pair) return false;
  s->enc_priv = std::move(pair->priv);
  s->enc_pub = std::move(pair->pub);
  s->backup_secret = random_bytes(kSm3Len);
  std::string pwd = default_password();
  Bytes hash = sm3({reinterpret_cast<const std::uint8_t*>(pwd.data()), pwd.size()});
  std::fill(pwd.begin(), pwd.end(), '\0');
  s->admin = make_credential(hash);
  wipe(hash);
  s->life = Lifecycle::kFactory;
  return s->backup_secret.size() == kSm3Len && !s->admin.verifier.empty();
}

std::optional<std::string> keys_error(const KeyList& keys) {
  for (const auto& k : keys)
    if (auto why = stored_key_error(k)) return why;
  return std::nullopt;
}

std::string dir_of(const support::Result<std::string>& dir) { return dir ? *dir : std::string(); }

// Each version of a key store is checked once: the cache hands out the same
// contents until the file changes.
std::optional<std::string> checked_once(const std::string& path,
                                        const std::shared_ptr<const keystore::Contents>& contents) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<const keystore::Contents>> checked;
  std::lock_guard lock(mutex);
  auto& last = checked[path];
  if (last.lock() == contents) return std::nullopt;
  if (auto why = keys_error(contents->keys)) return why;
  last = contents;
  return std::nullopt;
}

}  // namespace

int storage_error(const std::string& why) {
  std::fprintf(stderr, "zoltctl: %s\n", why.c_str());
  return ZOLT_CTL_ERR_STORAGE;
}

Card::Card() : Card(state_dir()) {}

Card::Card(const std::string& dir) : Card(support::Result<std::string>(dir)) {}

Card::Card(support::Result<std::string> dir)
    : dir_(std::move(dir)), state_(dir_of(dir_) + "/ctlstate", keystore::DirTrust::kPrivate),
      keys_(dir_of(dir_) + "/keystore", keystore::DirTrust::kPrivate) {}

int Card::ensure_made() {
  if (!dir_) return storage_error(dir_.error());
  int rc = ZOLT_CTL_OK;
  auto saved = state_.change([&](keystore::Contents& c) {
    if (c.exists) return false;  // made already: the file, whatever it holds, is the card's
    CardState s;
    if (!make_fresh(&s)) {
      rc = ZOLT_CTL_ERR_CRYPTO;
      return false;
    }
    c.keys = to_records(s);
    return true;
  });
  return saved ? rc : storage_error(saved.error());
}

int Card::load(CardState* out) {
  if (!dir_) return storage_error(dir_.error());
  auto contents = state_.read_cached();
  if (contents && !(*contents)->exists) {
    if (int rc = ensure_made(); rc != ZOLT_CTL_OK) return rc;
    contents = state_.read_cached();
  }
  if (!contents) return storage_error(contents.error());
  if (auto why = from_records((*contents)->keys, out)) return storage_error(state_.path() + ": " + *why);
  return ZOLT_CTL_OK;
}

int Card::load_keys(std::shared_ptr<const KeyList>* out) {
  if (!dir_) return storage_error(dir_.error());
  auto contents = keys_.read_cached();
  if (!contents) return storage_error(contents.error());
  if (auto why = checked_once(keys_.path(), *contents)) return storage_error(keys_.path() + ": " + *why);
  *out = std::shared_ptr<const KeyList>(*contents, &(*contents)->keys);
  return ZOLT_CTL_OK;
}

int Card::update(const std::function<int(CardState&)>& edit, Save when) {
  return transact([&](CardState& s, KeyList&) { return edit(s); }, false, when);
}

int Card::update_all(const std::function<int(CardState&, KeyList&)>& edit) {
  return transact(edit, true, Save::kOnSuccess);
}

// Key changes go through the state as well: each one raises the card's generation.
int Card::update_keys(const std::function<int(KeyList&)>& edit) {
  return update_all([&](CardState&, KeyList& keys) { return edit(keys); });
}

int Card::transact(const std::function<int(CardState&, KeyList&)>& edit, bool with_keys, Save when) {
  if (int rc = ensure_made(); rc != ZOLT_CTL_OK) return rc;
  int rc = ZOLT_CTL_OK;
  auto saved = state_.change([&](keystore::Contents& c) {
    CardState s;
    if (auto why = from_records(c.keys, &s)) {
      rc = storage_error(state_.path() + ": " + *why);
      return false;
    }
    const std::string before = keystore::format(c.keys);
    bool keys_changed = false;
    if (with_keys) {
      auto keys_saved = keys_.change([&](keystore::Contents& k) {
        if (auto why = keys_error(k.keys)) {
          rc = storage_error(keys_.path() + ": " + *why);
          return false;
        }
        const std::string keys_before = keystore::format(k.keys);
        rc = edit(s, k.keys);
        keys_changed = rc == ZOLT_CTL_OK && keystore::format(k.keys) != keys_before;
        return keys_changed;
      });
      if (!keys_saved) rc = storage_error(keys_saved.error());
    } else {
      KeyList none;
      rc = edit(s, none);
    }
    if (rc != ZOLT_CTL_OK && (when != Save::kAlways || rc == ZOLT_CTL_ERR_STORAGE)) return false;
    if (!keys_changed && keystore::format(to_records(s)) == before) return false;
    ++s.generation;
    c.keys = to_records(s);
    return true;
  });
  if (!saved) return storage_error(saved.error());
  return rc;
}

}  // namespace zolt::ctl

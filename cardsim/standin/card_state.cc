#include "zolt_cardsim/standin/card_state.h"

#include <sys/file.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "zolt_cardsim/keystore/intent.h"
#include "zolt_cardsim/standin/key_material.h"
#include "zolt_cardsim/standin/settings.h"
#include "zolt_cardsim/standin/state_records.h"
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
  s->login_limit = max_login_failures();  // the setting counts only when the card is made
  return s->backup_secret.size() == kSm3Len && !s->admin.verifier.empty();
}

std::optional<std::string> keys_error(const KeyList& keys) {
  for (const auto& k : keys)
    if (auto why = stored_key_error(k)) return why;
  return std::nullopt;
}

std::string dir_of(const support::Result<std::string>& dir) { return dir ? *dir : std::string(); }

constexpr const char* kStateName = "ctlstate";
constexpr const char* kKeysName = "keystore";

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

struct Card::Locked {
  keystore::Dir dir;
  cardops::UniqueFd state_lock, keys_lock;
};

Card::Card() : Card(state_dir()) {}

Card::Card(const std::string& dir) : Card(support::Result<std::string>(dir)) {}

Card::Card(support::Result<std::string> dir)
    : dir_(std::move(dir)),
      state_(dir_of(dir_) + "/" + kStateName, keystore::DirTrust::kPrivate),
      keys_(dir_of(dir_) + "/" + kKeysName, keystore::DirTrust::kPrivate) {}

// Opens the state directory and takes the card's locks: the state's shared to
// read; to change, the state's and the key store's exclusive, after which a
// change that a crash cut short is settled. A reader that meets such a change
// settles it as a writer would. Without `create` a missing directory is no
// error: out->dir.fd is then not open.
int Card::lock(bool change, bool create, Locked* out) {
  if (!dir_) return storage_error(dir_.error());
  auto dir = keystore::open_dir(*dir_, create, keystore::DirTrust::kPrivate);
  if (!dir) return storage_error(dir.error());
  out->dir = std::move(*dir);
  if (!out->dir.fd.ok()) return ZOLT_CTL_OK;
  for (;;) {
    auto state_lock = keystore::lock_file(out->dir, kStateName, change ? LOCK_EX : LOCK_SH);
    if (!state_lock) return storage_error(state_lock.error());
    out->state_lock = std::move(*state_lock);
    if (change) {
      auto keys_lock = keystore::lock_file(out->dir, kKeysName, LOCK_EX);
      if (!keys_lock) return storage_error(keys_lock.error());
      out->keys_lock = std::move(*keys_lock);
      if (auto settled = keystore::settle(out->dir, kKeysName); !settled) return storage_error(settled.error());
      return ZOLT_CTL_OK;
    }
    auto pending = keystore::pending(out->dir, kKeysName);
    if (!pending) return storage_error(pending.error());
    if (!*pending) return ZOLT_CTL_OK;
    out->state_lock.reset();
    change = true;
  }
}

// REQUIRES: the card locked for a change.
int Card::make_if_missing(const Locked& l) {
  auto state = keystore::open_file(l.dir, kStateName);
  if (!state) return storage_error(state.error());
  if (state->exists) return ZOLT_CTL_OK;  // made already: the file, whatever it holds, is the card's
  auto keys = keystore::open_file(l.dir, kKeysName);
  if (!keys) return storage_error(keys.error());
  if (keys->exists)
    return storage_error(keys_.path() + ": a key store without the card's state (" + state_.path() +
                         " is missing): a damaged card, not a new one");
  CardState s;
  if (!make_fresh(&s)) return ZOLT_CTL_ERR_CRYPTO;
  if (auto saved = keystore::replace_file(l.dir, kStateName, keystore::format(to_records(s))); !saved)
    return storage_error(saved.error());
  return ZOLT_CTL_OK;
}

int Card::load(CardState* out) {
  Locked l;
  if (int rc = lock(false, false, &l); rc != ZOLT_CTL_OK) return rc;
  auto contents = state_.read_cached();
  if (contents && !(*contents)->exists) {
    l = Locked{};
    if (int rc = lock(true, true, &l); rc != ZOLT_CTL_OK) return rc;
    if (int rc = make_if_missing(l); rc != ZOLT_CTL_OK) return rc;
    contents = state_.read_cached();
  }
  if (!contents) return storage_error(contents.error());
  if (auto why = from_records((*contents)->keys, out)) return storage_error(state_.path() + ": " + *why);
  // Read now, under the same lock; a key store that cannot be read fails the calls that use the keys.
  if (auto keys = keys_.read_cached()) seen_keys_ = *keys;
  return ZOLT_CTL_OK;
}

int Card::load_keys(std::shared_ptr<const KeyList>* out) {
  std::shared_ptr<const keystore::Contents> contents = seen_keys_;
  if (!contents) {
    Locked l;
    if (int rc = lock(false, false, &l); rc != ZOLT_CTL_OK) return rc;
    auto keys = keys_.read_cached();
    if (!keys) return storage_error(keys.error());
    contents = *keys;
  }
  if (auto why = checked_once(keys_.path(), contents)) return storage_error(keys_.path() + ": " + *why);
  *out = std::shared_ptr<const KeyList>(contents, &contents->keys);
  return ZOLT_CTL_OK;
}

int Card::update(const std::function<int(CardState&)>& edit) {
  return transact([&](CardState& s, KeyList&, const keystore::Dir&) { return edit(s); }, false);
}

int Card::update_in(const std::function<int(CardState&, const keystore::Dir&)>& edit) {
  return transact([&](CardState& s, KeyList&, const keystore::Dir& dir) { return edit(s, dir); }, false);
}

int Card::update_all(const std::function<int(CardState&, KeyList&)>& edit) {
  return transact([&](CardState& s, KeyList& keys, const keystore::Dir&) { return edit(s, keys); }, true);
}

// REQUIRES: the card locked for a change. The key store as read, checked.
int Card::read_keys_locked(const Locked& l, keystore::FileText* file, KeyList* keys) {
  auto read = keystore::read_file(l.dir, kKeysName);
  if (!read) return storage_error(read.error());
  auto parsed = keystore::parse(read->text);
  if (!parsed) return storage_error(keys_.path() + ": " + parsed.error());
  if (auto why = keys_error(*parsed)) return storage_error(keys_.path() + ": " + *why);
  *file = std::move(*read);
  *keys = std::move(*parsed);
  return ZOLT_CTL_OK;
}

int Card::transact(const Edit& edit, bool with_keys) {
  seen_keys_.reset();  // a later load_keys() reads the card as this change leaves it
  Locked l;
  if (int rc = lock(true, true, &l); rc != ZOLT_CTL_OK) return rc;
  if (int rc = make_if_missing(l); rc != ZOLT_CTL_OK) return rc;
  auto state_file = keystore::read_file(l.dir, kStateName);
  if (!state_file) return storage_error(state_file.error());
  auto records = keystore::parse(state_file->text);
  if (!records) return storage_error(state_.path() + ": " + records.error());
  CardState s;
  if (auto why = from_records(*records, &s)) return storage_error(state_.path() + ": " + *why);
  keystore::FileText keys_file;
  KeyList keys;
  if (with_keys) {
    if (int rc = read_keys_locked(l, &keys_file, &keys); rc != ZOLT_CTL_OK) return rc;
  }
  const std::string keys_before = keystore::format(keys);
  if (int rc = edit(s, keys, l.dir); rc != ZOLT_CTL_OK) return rc;
  const bool keys_changed = with_keys && keystore::format(keys) != keys_before;
  if (!keys_changed && keystore::format(to_records(s)) == keystore::format(*records)) return ZOLT_CTL_OK;
  ++s.generation;
  const std::string state_text = keystore::format(to_records(s));
  auto saved = keys_changed
                   ? keystore::commit_with(l.dir, kKeysName, keys_file, keystore::format(keys), kStateName, state_text)
                   : keystore::replace_file(l.dir, kStateName, state_text);
  return saved ? ZOLT_CTL_OK : storage_error(saved.error());
}

}  // namespace zolt::ctl

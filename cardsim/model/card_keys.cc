// The card's loaded keys: what a probe found in the key file, served to the
// stored-key commands for as long as the key file still holds that key. A key
// deleted from the file or given another secret there is unloaded at its next
// use, so the card refuses the command with ENOKEY until the key is probed
// again; checking costs one stat of the file per stored-key command.
#include <openssl/crypto.h>

#include "zolt_cardsim/model/card.h"

namespace zolt::cardsim {

Card::LoadedKey::~LoadedKey() { OPENSSL_cleanse(secret.data(), secret.size()); }

namespace {

void copy_key(const Bytes& secret, bool bytes_too, StoredKey* key) {
  key->size = secret.size();
  if (bytes_too && key->size == key->bytes.size()) std::copy(secret.begin(), secret.end(), key->bytes.begin());
}

}  // namespace

bool Card::loaded_key(KeyRef ref, bool bytes_too, StoredKey* key) {
  const std::uint64_t version = keys_->version();
  {
    std::shared_lock lock(keys_mu_);
    auto it = loaded_.find(ref);
    if (it == loaded_.end()) return false;
    if (it->second.version >= version) return copy_key(it->second.secret, bytes_too, key), true;
  }
  return still_held(ref, bytes_too, key);
}

// The key file changed since `ref` was loaded: keep the key when the file
// still holds the same secret for it, else unload it.
bool Card::still_held(KeyRef ref, bool bytes_too, StoredKey* key) {
  const KeyFile::View now = keys_->view();
  std::unique_lock lock(keys_mu_);
  auto it = loaded_.find(ref);
  if (it == loaded_.end()) return false;
  if (it->second.version < now.version) {  // else a probe loaded it from a newer file meanwhile
    const keystore::Key* held = now.find(ref.type, ref.index);
    if (!held || held->secret != it->second.secret) {
      loaded_.erase(it);
      return false;
    }
    it->second.version = now.version;
  }
  copy_key(it->second.secret, bytes_too, key);
  return true;
}

bool Card::load_key(KeyRef ref) {
  const KeyFile::View now = keys_->view();
  const keystore::Key* found = now.find(ref.type, ref.index);
  if (!found) return false;
  std::unique_lock lock(keys_mu_);
  LoadedKey& slot = loaded_[ref];
  if (slot.version > now.version) return true;  // loaded from a newer file meanwhile
  OPENSSL_cleanse(slot.secret.data(), slot.secret.size());
  slot.secret = found->secret;
  slot.version = now.version;
  return true;
}

// Keys the file no longer holds as loaded are not listed (they are dropped).
std::vector<KeyRef> Card::loaded_keys() {
  std::vector<KeyRef> refs;
  {
    std::shared_lock lock(keys_mu_);
    for (const auto& [ref, loaded] : loaded_) refs.push_back(ref);
  }
  std::vector<KeyRef> out;
  StoredKey unused;
  for (const auto& ref : refs)
    if (loaded_key(ref, false, &unused)) out.push_back(ref);
  return out;
}

void Card::unload_keys() {
  std::unique_lock lock(keys_mu_);
  loaded_.clear();
}

void Card::unload_key(KeyRef ref) {
  std::unique_lock lock(keys_mu_);
  loaded_.erase(ref);
}

}  // namespace zolt::cardsim

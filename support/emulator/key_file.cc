#include "key_file.h"

#include <sys/stat.h>

#include <cstdio>

namespace zolt::cardsim {

KeyFile::Stamp KeyFile::stamp() const {
  struct stat st{};
  if (::stat(store_.path().c_str(), &st) != 0) return Stamp{};
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

support::Result<bool> KeyFile::load() {
  std::lock_guard lock(mu_);
  Stamp now = stamp();
  auto read = store_.read();
  if (!read) return support::Error{read.error()};
  keys_ = std::move(read->keys);
  seen_ = now;
  return read->exists;
}

void KeyFile::refresh_locked() {
  Stamp now = stamp();
  if (now == seen_) return;
  auto read = store_.read();
  seen_ = now;
  if (!read) {
    std::fprintf(stderr, "zolt-cardsim: key file %s: %s (keeping the keys read before)\n",
                 store_.path().c_str(), read.error().c_str());
    return;
  }
  keys_ = std::move(read->keys);
}

std::optional<keystore::Key> KeyFile::find(int alg, int index) {
  std::lock_guard lock(mu_);
  refresh_locked();
  if (const auto* k = keystore::find(keys_, alg, index)) return *k;
  return {};
}

std::vector<keystore::Key> KeyFile::all() {
  std::lock_guard lock(mu_);
  refresh_locked();
  return keys_;
}

support::Status KeyFile::set(const keystore::Key& key) {
  return store_.change([&](keystore::Contents& c) {
    std::erase_if(c.keys, [&](const keystore::Key& k) { return k.alg == key.alg && k.index == key.index; });
    c.keys.push_back(key);
    return true;
  });
}

support::Status KeyFile::erase(int alg, int index) {
  bool found = false;
  auto changed = store_.change([&](keystore::Contents& c) {
    return found = std::erase_if(c.keys, [&](const keystore::Key& k) { return k.alg == alg && k.index == index; }) > 0;
  });
  if (changed && !found) return support::Error{"no key " + std::to_string(alg) + " " + std::to_string(index)};
  return changed;
}

}  // namespace zolt::cardsim

#include "key_file.h"

#include <sys/stat.h>

#include <cstdio>

namespace zolt::cardsim {

KeyFile::Stamp KeyFile::stamp() const {
  struct stat st{};
  if (::stat(store_.path().c_str(), &st) != 0) return Stamp{};
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

support::Status KeyFile::load() {
  std::lock_guard lock(mu_);
  Stamp now = stamp();
  std::string error;
  auto keys = store_.load(&error);
  if (!keys) return support::Error{error};
  keys_ = std::move(*keys);
  seen_ = now;
  return {};
}

void KeyFile::refresh_locked() {
  Stamp now = stamp();
  if (now == seen_) return;
  std::string error;
  auto keys = store_.load(&error);
  seen_ = now;
  if (!keys) {
    std::fprintf(stderr, "zolt-cardsim: key file %s: %s (keeping the keys read before)\n",
                 store_.path().c_str(), error.c_str());
    return;
  }
  keys_ = std::move(*keys);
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
  std::string error;
  bool ok = store_.update(
      [&](std::vector<keystore::Key>& keys) {
        std::erase_if(keys, [&](const keystore::Key& k) { return k.alg == key.alg && k.index == key.index; });
        keys.push_back(key);
        return true;
      },
      &error);
  if (ok) return {};
  return support::Error{error};
}

support::Status KeyFile::erase(int alg, int index) {
  std::string why;
  bool ok = store_.update(
      [&](std::vector<keystore::Key>& keys) {
        return std::erase_if(keys, [&](const keystore::Key& k) { return k.alg == alg && k.index == index; }) > 0;
      },
      &why);
  if (ok) return {};
  return support::Error{why.empty() ? "no key " + std::to_string(alg) + " " + std::to_string(index) : why};
}

}  // namespace zolt::cardsim

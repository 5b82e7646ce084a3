#include "zolt_cardsim/model/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

namespace zolt::cardsim {
namespace {

keystore::Stamp stamp_of(const struct stat& st) {
  return keystore::Stamp{st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim};
}

// What the path names now, itself and not what a link there points at (the key
// store reads the name without following links); a missing file has the empty stamp.
keystore::Stamp stamp_at(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return keystore::Stamp{};
  return stamp_of(st);
}

}  // namespace

KeyFile::KeyFile(std::string path)
    : store_(std::move(path)), view_{.version = 0, .keys = std::make_shared<const keystore::KeyList>()} {
  store_.set_lock_wait(keystore::LockWait{.limit = kLockWait, .cancel = &stopping_});
}

support::Result<bool> KeyFile::load() {
  std::lock_guard lock(mu_);
  return read_locked();
}

// The stamp is taken from the inode pinned before the read: a file replaced
// in between has another stamp at the next look, and is read again then.
support::Result<bool> KeyFile::read_locked() {
  cardops::UniqueFd pin(::open(store_.path().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  seen_ = pin.ok() && ::fstat(pin.get(), &st) == 0 ? stamp_of(st) : keystore::Stamp{};
  pin_ = std::move(pin);
  auto read = store_.read();
  if (!read) return support::Error{read.error()};
  view_ = View{view_.version + 1, std::make_shared<const keystore::KeyList>(std::move(read->keys))};
  refused_.clear();
  return read->exists;
}

// Once for each version refused: the log says so, and so does every `key` command until a good version is read.
void KeyFile::refresh_locked(const keystore::Stamp& now) {
  if (now == seen_) return;
  if (auto read = read_locked(); !read) {
    refused_ = "key file " + store_.path() + " changed and is refused (" + read.error() +
               "); the card still serves the keys read before";
    std::fprintf(stderr, "zolt-cardsim: %s\n", refused_.c_str());
  }
}

std::string KeyFile::refused() {
  const keystore::Stamp now = stamp_at(store_.path());
  std::lock_guard lock(mu_);
  refresh_locked(now);
  return refused_;
}

std::uint64_t KeyFile::version() {
  const keystore::Stamp now = stamp_at(store_.path());  // outside the lock: commands stat at once
  std::lock_guard lock(mu_);
  refresh_locked(now);
  return view_.version;
}

KeyFile::View KeyFile::view() {
  const keystore::Stamp now = stamp_at(store_.path());
  std::lock_guard lock(mu_);
  refresh_locked(now);
  return view_;
}

std::optional<keystore::Key> KeyFile::find(int alg, int index) {
  const View v = view();
  if (const auto* k = v.find(alg, index)) return *k;
  return {};
}

std::vector<keystore::Key> KeyFile::all() { return *view().keys; }

support::Status KeyFile::set(const keystore::Key& key) {
  auto changed = store_.change([&](keystore::Contents& c) {
    std::erase_if(c.keys, [&](const keystore::Key& k) { return k.alg == key.alg && k.index == key.index; });
    c.keys.push_back(key);
    return true;
  });
  if (changed) view();  // read now, so that what a control command changed is what the card holds at once
  return changed;
}

support::Status KeyFile::erase(int alg, int index) {
  bool found = false;
  auto changed = store_.change([&](keystore::Contents& c) {
    return found = std::erase_if(c.keys, [&](const keystore::Key& k) { return k.alg == alg && k.index == index; }) > 0;
  });
  if (changed && !found) return support::Error{"no key " + std::to_string(alg) + " " + std::to_string(index)};
  if (changed) view();
  return changed;
}

}  // namespace zolt::cardsim

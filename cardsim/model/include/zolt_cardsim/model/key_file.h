// The card's key store as the emulator sees it: the shared key file, read
// again whenever it changed since the last look.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zolt_cardops/unique_fd.h"
#include "zolt_cardsim/keystore/keystore.h"
#include "zolt_cardsim/result.h"

namespace zolt::cardsim {

class KeyFile {
 public:
  // The keys of one version of the file. `version` grows each time the file
  // is seen to have changed (replaced, edited, removed).
  struct View {
    std::uint64_t version = 0;
    std::shared_ptr<const keystore::KeyList> keys;
    const keystore::Key* find(int alg, int index) const { return keystore::find(*keys, alg, index); }
  };

  explicit KeyFile(std::string path);
  const std::string& path() const { return store_.path(); }

  // Reads the file now: whether it exists (a missing file is no keys); fails
  // with a message when it is malformed or unreadable.
  support::Result<bool> load();
  // The current version, or its keys: one stat of the file, which is read
  // again only when it changed. A file that became malformed keeps the last
  // good keys and version (and says so on stderr).
  std::uint64_t version();
  View view();
  std::optional<keystore::Key> find(int alg, int index);
  std::vector<keystore::Key> all();
  // Changes wait for the key file's lock at most kLockWait, and no longer
  // once stop_waiting() was called (the daemon stops).
  static constexpr std::chrono::seconds kLockWait{10};
  // Why the file as it is now is not what the card serves (a link, another
  // user's file, malformed text...), or "" when it is.
  std::string refused();
  support::Status set(const keystore::Key& key);
  support::Status erase(int alg, int index);
  void stop_waiting() { stopping_.store(true); }

 private:
  support::Result<bool> read_locked();
  void refresh_locked(const keystore::Stamp& now);

  keystore::Store store_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  keystore::Stamp seen_;
  cardops::UniqueFd pin_;  // the inode last read, kept so that no later file takes its number
  std::string refused_;    // why the file last seen was not read; "" when it was
  View view_;
};

}  // namespace zolt::cardsim

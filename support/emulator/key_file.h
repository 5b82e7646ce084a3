// The card's key store as the emulator sees it: the shared key file, read
// again whenever it changed since the last look.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keystore.h"
#include "zolt/support/result.h"

namespace zolt::cardsim {

class KeyFile {
 public:
  explicit KeyFile(std::string path) : store_(std::move(path)) {}
  const std::string& path() const { return store_.path(); }

  // Reads the file now: whether it exists (a missing file is no keys); fails
  // with a message when it is malformed or unreadable.
  support::Result<bool> load();
  // The key (alg, index), after reading the file again if it changed. A file
  // that became malformed keeps the last good keys (and says so on stderr).
  std::optional<keystore::Key> find(int alg, int index);
  std::vector<keystore::Key> all();
  support::Status set(const keystore::Key& key);
  support::Status erase(int alg, int index);

 private:
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    bool operator==(const Stamp& o) const {
      return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
             mtime.tv_nsec == o.mtime.tv_nsec;
    }
  };
  Stamp stamp() const;
  void refresh_locked();

  keystore::Store store_;
  std::mutex mu_;
  Stamp seen_;
  std::vector<keystore::Key> keys_;
};

}  // namespace zolt::cardsim

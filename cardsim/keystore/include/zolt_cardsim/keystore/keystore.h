// The simulated card's key store: one text file shared by the card emulator
// (zolt-cardsim) and the stand-in control library, so that a key made through
// the console serves the emulated card's stored-key commands.
//
// File format, one key per line, fields separated by blanks:
//     <alg> <index> <secret-hex> <public-hex> <label>
//   alg     the control library's algorithm number (0 SM4, 2 SM2, 4 RSA, 9 HMAC, ...)
//   index   decimal key index
//   secret  the secret or private key as hexadecimal text, "-" for none
//   public  the public key or check value as hexadecimal text, "-" for none
//   label   free text without blanks, "-" for none
// Lines starting with '#' and blank lines are ignored. An (alg, index) pair
// appears at most once. The file is the card's own memory: it lives in a
// checked state directory (state_dir.h), is created 0600 and replaced
// atomically under an exclusive lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zolt_cardsim/keystore/state_dir.h"

namespace zolt::keystore {

struct Key {
  int alg = 0;
  int index = 0;
  std::vector<std::uint8_t> secret;
  std::vector<std::uint8_t> pub;
  std::string label;
};
using KeyList = std::vector<Key>;

// Time linear in the text's length.
Result<KeyList> parse(std::string_view text);
std::string format(const KeyList& keys);

const Key* find(const KeyList& keys, int alg, int index);

struct Contents {
  bool exists = false;  // false: no file (an empty store), unlike a file without keys
  KeyList keys;
};

class Store {
 public:
  // The card's own stores are kPrivate; a key file the emulator is given may lie in a shared directory.
  explicit Store(std::string path, DirTrust trust = DirTrust::kShared);
  const std::string& path() const { return path_; }

  // Readers take no lock: writers replace the file by rename, so a reader sees
  // the old or the new store whole.
  Result<Contents> read() const;
  // As read(), but parsed again only when the file changed since this
  // process last read it (shared by every Store of the same path).
  Result<std::shared_ptr<const Contents>> read_cached() const;
  // Runs `edit` on the current contents under an exclusive lock and, when it
  // returns true, replaces the file with its keys; false saves nothing. A
  // change of the file and its companion that a crash cut short is settled
  // first (intent.h).
  Status change(const std::function<bool(Contents&)>& edit);
  // How change() waits for the lock (for ever unless set).
  void set_lock_wait(const LockWait& wait) { lock_wait_ = wait; }

  // The same with a bool and a message, as the emulator calls them.
  std::optional<KeyList> load(std::string* error) const;
  bool update(const std::function<bool(KeyList&)>& edit, std::string* error);

 private:
  std::string path_, dir_, name_;
  DirTrust trust_;
  LockWait lock_wait_;
};

// Old forms for the emulator: a message through `error`.
std::optional<KeyList> parse(std::string_view text, std::string* error);
// state_dir_path(), or "" after a message on stderr when there is none.
std::string default_state_dir();

}  // namespace zolt::keystore

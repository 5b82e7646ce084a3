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
// appears at most once. The file is the card's own memory: it is created 0600
// in a 0700 directory and replaced atomically under an exclusive lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::keystore {

struct Key {
  int alg = 0;
  int index = 0;
  std::vector<std::uint8_t> secret;
  std::vector<std::uint8_t> pub;
  std::string label;
};

// $ZOLT_CARD_STATE_DIR, else $XDG_STATE_HOME/zolt-card, else $HOME/.local/state/zolt-card.
std::string default_state_dir();

std::optional<std::vector<Key>> parse(std::string_view text, std::string* error);
std::string format(const std::vector<Key>& keys);

const Key* find(const std::vector<Key>& keys, int alg, int index);

class Store {
 public:
  explicit Store(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // A missing file is an empty store; a malformed one is an error.
  std::optional<std::vector<Key>> load(std::string* error) const;
  // Runs `edit` on the current keys under an exclusive lock, then replaces the
  // file with the result. Returns false (with a message) when nothing was saved.
  bool update(const std::function<bool(std::vector<Key>&)>& edit, std::string* error);

 private:
  std::string path_;
};

}  // namespace zolt::keystore

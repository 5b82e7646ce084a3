// The simulated card's own memory besides its keys: identity, administrator
// credential, lifecycle state, key-encryption key and private-key access
// passwords. It lives in "<state dir>/ctlstate", in the key store's record
// format and with its locking and atomic replace; the record's alg field
// names the kind of record:
//   1000 0      secret = SM2 password-encryption private key, public = its
//               public key, label = lifecycle state
//   1001 0      secret = the card's backup secret
//   1002 epoch  secret = salt || verifier of the administrator password
//   1003 0      secret = key-encryption key, public = its check value
//   2000+alg i  secret = salt || verifier of key (alg, i)'s access password
// The keys themselves live in "<state dir>/keystore", shared with the emulator.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crypto.h"
#include "keystore.h"

namespace zolt::ctl {

enum class Lifecycle { kFactory, kFormatted, kProduction };
const char* lifecycle_name(Lifecycle l);
bool lifecycle_of(const std::string& name, Lifecycle* out);

struct Credential {
  Bytes salt;
  Bytes verifier;
};
// Verifier over the SM3 hash of a password.
Credential make_credential(ByteView pwd_hash);
bool credential_matches(const Credential& c, ByteView pwd_hash);
// salt || verifier, as stored; split() gives an empty credential for a malformed one.
Bytes joined(const Credential& c);
Credential split(const Bytes& b);

struct KeyPassword {
  int alg = 0;
  int index = 0;
  Credential cred;
};

struct CardState {
  Bytes enc_priv, enc_pub;
  Bytes backup_secret;
  Credential admin;
  std::uint32_t epoch = 0;  // bumped on every reset of the credential: older logins lapse
  Lifecycle life = Lifecycle::kFactory;
  Bytes kek, kek_cv;
  std::vector<KeyPassword> key_passwords;
};

using KeyList = std::vector<keystore::Key>;

class Card {
 public:
  explicit Card(const std::string& dir);
  // Each returns ZOLT_CTL_OK or a code; a card without state is made on first use.
  int load(CardState* out);
  int load_keys(KeyList* out);
  // Runs `edit` under the state's lock and saves when it returns ZOLT_CTL_OK.
  int update(const std::function<int(CardState&)>& edit);
  int update_keys(const std::function<int(KeyList&)>& edit);
  // Both files, the state's lock taken first.
  int update_all(const std::function<int(CardState&, KeyList&)>& edit);

 private:
  int ensure_made();
  int transact(const std::function<int(CardState&, KeyList&)>& edit, bool with_keys);
  keystore::Store state_;
  keystore::Store keys_;
};

}  // namespace zolt::ctl

// The simulated card's own memory besides its keys: identity, administrator
// credential, lifecycle state, key-encryption key, private-key access
// passwords and counters. It lives in "<state dir>/ctlstate", in the key
// store's record format and with its locking and atomic replace; the record's
// alg field names the kind of record:
//   1000 0      secret = SM2 password-encryption private key (32), public = its
//               public key (64), label = lifecycle state
//   1001 0      secret = the card's backup secret (32)
//   1002 epoch  secret = credential of the administrator password, label "admin"
//   1003 0      secret = key-encryption key (16), public = its check value (16)
//   1004 0      secret = generation (u64) || newest image's generation (u64) ||
//               consecutive failed logins (u32) || the lockout limit (u32),
//               big-endian; absent: all zero and the default limit; one of 20
//               bytes without the limit has the default limit
//   2000+alg i  secret = credential of key (alg, i)'s access password
// A credential is salt (16) || PBKDF2-HMAC-SM3 verifier (32) || iterations
// (u32, big-endian); one of 48 bytes without the count was made with 4096.
// Every field is checked against its size when the file is read: a file that
// fails, or one without records, is refused with ZOLT_CTL_ERR_STORAGE; only a
// missing file makes a new card, and only while there is no key store either
// (a key store without its state is a damaged card, not a new one).
// The keys themselves live in "<state dir>/keystore", shared with the emulator.
// A change of both files is one step (keystore/intent.h): the state file's new
// contents wait in "keystore.intent" until the key store is replaced. Every
// change holds the state's lock and then the key store's (so the emulator's
// own key changes wait); readers hold the state's lock shared, so each call
// sees one card, the keys and the state of the same moment. Logins being
// checked hold "logins.lock" shared (api_device.cc).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zolt_cardsim/keystore/keystore.h"
#include "zolt_cardsim/standin/crypto.h"

namespace zolt::ctl {

// Record kinds of the state file; backup images use the same numbers.
enum RecordKind : int {
  kIdentityRecord = 1000,
  kBackupSecretRecord = 1001,
  kAdminRecord = 1002,
  kKekRecord = 1003,
  kCountersRecord = 1004,
  kImageGenerationRecord = 1005,  // images only: the card's generation when it was made
  kKeyPasswordRecordBase = 2000,
};

enum class Lifecycle { kFactory, kFormatted, kProduction };
const char* lifecycle_name(Lifecycle l);
bool lifecycle_of(const std::string& name, Lifecycle* out);

struct Credential {
  Bytes salt;
  Bytes verifier;
  std::uint32_t iterations = 0;
};
// Verifier over the SM3 hash of a password, with the iterations of the setting.
Credential make_credential(ByteView pwd_hash);
bool credential_matches(const Credential& c, ByteView pwd_hash);
Bytes joined(const Credential& c);
// Empty for bytes that are not a credential.
std::optional<Credential> split(ByteView b);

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
  std::uint64_t generation = 0;    // raised by every change of the card's memory
  std::uint64_t newest_image = 0;  // generation of the newest image made or restored here
  std::uint32_t failed_logins = 0;
  std::uint32_t login_limit = 0;  // failed logins that lock the card: fixed when the card is made
};

using KeyList = keystore::KeyList;

// Writes "zoltctl: <why>" to standard error and gives ZOLT_CTL_ERR_STORAGE.
int storage_error(const std::string& why);

class Card {
 public:
  Card();  // in the state directory of the settings
  explicit Card(const std::string& dir);
  // Each returns ZOLT_CTL_OK or a code; a card without a state file is made on first use.
  // load() reads the state and the keys together; load_keys() after it gives those keys.
  int load(CardState* out);
  int load_keys(std::shared_ptr<const KeyList>* out);
  // Runs `edit` under the card's locks; saves, raising the generation, when
  // it returns ZOLT_CTL_OK and changed something. An error leaves the card as it was.
  int update(const std::function<int(CardState&)>& edit);
  // With the keys as well: a key change is a change of the card's state too.
  int update_all(const std::function<int(CardState&, KeyList&)>& edit);
  // As update(), with the card's directory open for a lock of the edit's own
  // (keystore::lock_file), taken while the card's locks are held.
  int update_in(const std::function<int(CardState&, const keystore::Dir&)>& edit);

 private:
  struct Locked;
  explicit Card(support::Result<std::string> dir);
  int lock(bool change, bool create, Locked* out);
  int make_if_missing(const Locked& l);
  int read_keys_locked(const Locked& l, keystore::FileText* file, KeyList* keys);
  using Edit = std::function<int(CardState&, KeyList&, const keystore::Dir&)>;
  int transact(const Edit& edit, bool with_keys);
  support::Result<std::string> dir_;
  keystore::Store state_;
  keystore::Store keys_;
  std::shared_ptr<const keystore::Contents> seen_keys_;  // the key store read with the state by load()
};

}  // namespace zolt::ctl

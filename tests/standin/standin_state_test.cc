// The simulated card's memory as another local user or a damaged disk leaves
// it: planted links, wide modes, empty and oversize files; and the limits the
// card keeps in it: administrator lockout and backup generations.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "child.h"
#include "standin_fixture.h"
#include "zolt_cardsim/byte_order.h"
#include "zolt_cardsim/keystore/keystore.h"
#include "zolt_cardsim/standin/card_state.h"
#include "zolt_cardsim/standin/crypto.h"

namespace zolt::test {
namespace {

namespace fs = std::filesystem;
using ctl::Bytes;
using Image = std::vector<uint8_t>;

// Replaces a file as the card does (new file, rename), so the card sees a new version.
void put_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".test";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
  }
  ASSERT_EQ(chmod(tmp.c_str(), 0600), 0);
  ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

class StateTest : public CardTest {
 protected:
  std::string state() const { return dir_ + "/state"; }
  keystore::KeyList records(const char* file) {
    auto keys = keystore::Store(state() + "/" + file).load(nullptr);
    return keys ? *keys : keystore::KeyList{};
  }
  void put_records(const char* file, const keystore::KeyList& keys) {
    put_file(state() + "/" + file, keystore::format(keys));
  }
  int open_rc() {
    ZoltDevHandle h = nullptr;
    int rc = ZoltCtlOpenDevice("zoltsim0", &h);
    if (rc == 0) handles_.push_back(h);
    return rc;
  }
  int generate_rc(ZoltDevHandle h, int32_t index) {
    uint8_t sk[64], pk[64];
    uint32_t sk_len = sizeof sk, pk_len = sizeof pk;
    return ZoltCtlGenerateKey(h, ZO_ALG_SM4, 128, index, nullptr, 0, sk, &sk_len, pk, &pk_len);
  }
  int check(ZoltDevHandle h, const Image& image) {
    return ZoltCtlCheckBackupInfoValid(h, cipher(h, kFactoryPassword).data(), image.data(),
                                       static_cast<uint32_t>(image.size()));
  }
  int recover(ZoltDevHandle h, const Image& image) {
    return ZoltCtlRecover(h, cipher(h, kFactoryPassword).data(), image.data(), static_cast<uint32_t>(image.size()));
  }
};

TEST_F(StateTest, PlantedLinksAndWideModesAreRefused) {
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  const std::string file = state() + "/ctlstate", lock = file + ".lock";
  // Moves `path` away and leaves a link to it in its place.
  auto link_away = [&](const std::string& path, const std::string& to) {
    fs::rename(path, to);
    fs::create_symlink(to, path);
  };
  struct Row {
    const char* what;
    std::function<void()> plant;  // on a card made in state()
    bool as_root_only = false;
  } rows[] = {
      {"directory is a link", [&] { link_away(state(), elsewhere + "/moved"); }},
      {"directory writable by others", [&] { chmod(state().c_str(), 0703); }},
      {"directory writable by group", [&] { chmod(state().c_str(), 0770); }},
      {"parent writable by others", [&] { chmod(dir_.c_str(), 0707); }},
      {"state file is a link", [&] { link_away(file, elsewhere + "/ctlstate"); }},
      {"state file writable by others", [&] { chmod(file.c_str(), 0666); }},
      {"lock is a link",
       [&] {
         fs::remove(lock);
         fs::create_symlink(elsewhere + "/lock", lock);
       }},
      {"directory of another user", [&] { ASSERT_EQ(chown(state().c_str(), 65534, 65534), 0); }, true},
      {"state file of another user", [&] { ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0); }, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.as_root_only && geteuid() != 0) continue;  // only root can hand a file to another user
    fs::remove_all(state());
    fs::remove_all(elsewhere + "/moved");
    chmod(dir_.c_str(), 0700);
    ZoltDevHandle h = open_logged_in();
    const Cipher c = cipher(h, kFactoryPassword);
    r.plant();
    // Every call that touches the card's memory refuses, reading or writing.
    EXPECT_EQ(ZoltCtlLogin(h, "admin", c.data()), ZOLT_CTL_ERR_STORAGE);
    EXPECT_EQ(open_rc(), ZOLT_CTL_ERR_STORAGE);
  }
  chmod(dir_.c_str(), 0700);
}

TEST_F(StateTest, LinkPlantedAtTheNewFileReceivesNothing) {
  ZoltDevHandle h = open_logged_in();
  const std::string target = dir_ + "/target";
  put_file(target, "");
  const char* names[] = {"/ctlstate.tmp", "/keystore.tmp", "/keystore.intent.tmp"};
  for (const char* name : names) fs::create_symlink(target, state() + name);
  generate(h, ZO_ALG_SM2, 256, 1);                       // both files
  EXPECT_EQ(login(open(), "wrong"), ZOLT_CTL_ERR_AUTH);  // the state alone
  EXPECT_EQ(read_all(target), "");
  for (const char* name : names) EXPECT_FALSE(fs::exists(fs::symlink_status(state() + name))) << name;
  EXPECT_EQ(list(h, ZO_ALG_SM2).size(), 1u);
  EXPECT_EQ(fs::status(state() + "/keystore").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StateTest, MissingDirectoryIsMadeOnlyUnderACheckedParent) {
  chmod(dir_.c_str(), 0777);
  EXPECT_EQ(open_rc(), ZOLT_CTL_ERR_STORAGE);
  EXPECT_FALSE(fs::exists(state()));
  chmod(dir_.c_str(), 0700);
  EXPECT_EQ(open_rc(), 0);
  EXPECT_EQ(fs::status(state()).permissions(), fs::perms::owner_all);
}

TEST_F(StateTest, HomeComesFromThePasswordDatabaseWhenUnset) {
  for (const char* name : {"ZOLT_CARD_STATE_DIR", "XDG_STATE_HOME", "HOME"}) unsetenv(name);
  auto dir = keystore::state_dir_path();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->rfind("/tmp", 0), std::string::npos);
  EXPECT_NE(dir->find("/.local/state/zolt-card"), std::string::npos);
}

TEST_F(StateTest, EmptyOrCommentOnlyStateFileIsRefused) {
  for (const char* text : {"", "# nothing here\n\n"}) {
    SCOPED_TRACE(text);
    fs::create_directories(state());
    chmod(state().c_str(), 0700);
    put_file(state() + "/ctlstate", text);
    EXPECT_EQ(open_rc(), ZOLT_CTL_ERR_STORAGE);
    EXPECT_EQ(read_all(state() + "/ctlstate"), text);  // not turned into a new card
  }
  fs::remove(state() + "/ctlstate");
  EXPECT_EQ(open_rc(), 0);  // a missing file is a new card
}

// Each row damages one field of a good card's files; the card then refuses
// with its storage code instead of copying what the file says.
TEST_F(StateTest, FieldsOfTheWrongSizeAreRefused) {
  using Edit = std::function<void(keystore::KeyList&)>;
  auto at = [](keystore::KeyList& r, int alg) -> keystore::Key& {
    for (auto& k : r)
      if (k.alg == alg) return k;
    static keystore::Key none;
    return none;
  };
  struct Row {
    const char* what;
    const char* file;
    Edit edit;
  } rows[] = {
      {"public key of 200 bytes", "ctlstate", [&](auto& r) { at(r, 1000).pub.resize(200, 0x41); }},
      {"private key short", "ctlstate", [&](auto& r) { at(r, 1000).secret.pop_back(); }},
      {"backup secret short", "ctlstate", [&](auto& r) { at(r, 1001).secret.resize(31); }},
      {"credential cut", "ctlstate", [&](auto& r) { at(r, 1002).secret.resize(47); }},
      {"credential of no iterations", "ctlstate", [&](auto& r) { std::fill_n(at(r, 1002).secret.end() - 4, 4, 0); }},
      {"counters short", "ctlstate", [&](auto& r) { at(r, 1004).secret.resize(19); }},
      {"unknown lifecycle", "ctlstate", [&](auto& r) { at(r, 1000).label = "retired"; }},
      {"second administrator", "ctlstate",
       [&](auto& r) {
         r.push_back(at(r, 1002));
         r.back().index += 1;
       }},
      {"unknown record", "ctlstate",
       [&](auto& r) {
         r.push_back({1500, 0, {1}, {}, ""});
       }},
      {"access password of an SM4 key", "ctlstate",
       [&](auto& r) {
         r.push_back({2000, 1, Bytes(52, 1), {}, ""});
       }},
      {"SM4 key of 17 bytes", "keystore",
       [&](auto& r) {
         r.push_back({0, 1, Bytes(17, 1), {}, ""});
       }},
      {"SM2 public key of 65 bytes", "keystore",
       [&](auto& r) {
         r.push_back({2, 1, Bytes(32, 1), Bytes(65), ""});
       }},
      {"check value of 2000 bytes", "keystore",
       [&](auto& r) {
         r.push_back({0, 1, Bytes(16, 1), Bytes(2000), ""});
       }},
      {"label of 200 characters", "keystore",
       [&](auto& r) {
         r.push_back({0, 1, Bytes(16, 1), {}, std::string(200, 'x')});
       }},
      {"unknown algorithm", "keystore",
       [&](auto& r) {
         r.push_back({42, 1, Bytes(16, 1), {}, ""});
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(state());
    ZoltDevHandle h = open_logged_in();
    generate(h, ZO_ALG_SM2, 256, 9);
    const Cipher c = cipher(h, kFactoryPassword);
    auto recs = records(r.file);
    r.edit(recs);
    put_records(r.file, recs);
    uint8_t enc[ZOLT_CTL_ENC_KEY_LEN];
    uint32_t len = 0;
    if (std::string(r.file) == "ctlstate") {
      EXPECT_EQ(ZoltCtlRequestPwdHashEncPublicKey(h, enc), ZOLT_CTL_ERR_STORAGE);
      EXPECT_EQ(ZoltCtlLogin(h, "admin", c.data()), ZOLT_CTL_ERR_STORAGE);
    } else {
      EXPECT_EQ(ZoltCtlListKey(h, ZO_ALG_SM2, nullptr, &len), ZOLT_CTL_ERR_STORAGE);
      EXPECT_EQ(generate_rc(h, 5), ZOLT_CTL_ERR_STORAGE);
    }
  }
}

TEST_F(StateTest, ExampleKeyLineOfTheKeyFileListsCleanly) {
  open();
  put_file(state() + "/keystore",
           "# alg index secret-hex public-hex label\n"
           "0 7 0123456789ABCDEFFEDCBA9876543210 - test-sm4\n");
  auto keys = list(open_logged_in(), ZO_ALG_SM4);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].index, 7);
  EXPECT_EQ(keys[0].pk_kcvLen, 0u);
  EXPECT_STREQ(keys[0].label, "test-sm4");
}

TEST_F(StateTest, AdministratorIsLockedOutAfterTheSetNumberOfFailures) {
  struct Row {
    const char* setting;
    int limit;
  } rows[] = {{nullptr, 10}, {"3", 3}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.limit);
    fs::remove_all(state());
    if (r.setting) setenv("ZOLT_CTL_MAX_LOGIN_FAILURES", r.setting, 1);
    ZoltDevHandle h = open();
    // A success in between starts the count again.
    for (int i = 0; i < r.limit - 1; ++i) EXPECT_EQ(login(h, "wrong"), ZOLT_CTL_ERR_AUTH);
    EXPECT_EQ(login(h, kFactoryPassword), 0);
    for (int i = 0; i < r.limit; ++i) EXPECT_EQ(login(h, "wrong"), ZOLT_CTL_ERR_AUTH);
    EXPECT_EQ(login(h, kFactoryPassword), ZOLT_CTL_ERR_STATE);
    EXPECT_EQ(login(open(), kFactoryPassword), ZOLT_CTL_ERR_STATE);  // kept in the card, not the handle
    unsetenv("ZOLT_CTL_MAX_LOGIN_FAILURES");
  }
  // A factory reset of the simulated card (a new state directory) ends it.
  fs::remove_all(state());
  EXPECT_EQ(login(open(), kFactoryPassword), 0);
}

// The limit is the card's own, fixed when it is made: the setting read later
// neither lifts a lockout nor lowers the limit of a card made without it.
TEST_F(StateTest, LockoutLimitIsKeptWithTheCard) {
  struct Row {
    const char* made_with;  // the setting when the card is made
    const char* later;      // and afterwards
    int limit;
  } rows[] = {{"3", "1000", 3}, {nullptr, "2", 10}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.limit);
    fs::remove_all(state());
    if (r.made_with) setenv("ZOLT_CTL_MAX_LOGIN_FAILURES", r.made_with, 1);
    ZoltDevHandle h = open();
    setenv("ZOLT_CTL_MAX_LOGIN_FAILURES", r.later, 1);
    for (int i = 0; i < r.limit; ++i) EXPECT_EQ(login(h, "wrong"), ZOLT_CTL_ERR_AUTH) << i;
    EXPECT_EQ(login(h, kFactoryPassword), ZOLT_CTL_ERR_STATE);
    unsetenv("ZOLT_CTL_MAX_LOGIN_FAILURES");
  }
}

// Every login is counted before its password is looked at: a card that cannot
// store the count refuses the right password as it refuses a wrong one, and
// the count it had is still there when it can store again.
TEST_F(StateTest, LoginThatCannotBeCountedIsRefused) {
  setenv("ZOLT_CTL_MAX_LOGIN_FAILURES", "3", 1);
  ZoltDevHandle h = open();
  auto on_a_full_disk = [&] {
    return run_in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit none{.rlim_cur = 64, .rlim_max = RLIM_INFINITY};  // no file of the card's size can be written
      ZOLT_CHILD_EXPECT(setrlimit(RLIMIT_FSIZE, &none) == 0);
      for (int i = 0; i < 5; ++i) {
        ZOLT_CHILD_EXPECT(login(h, "wrong") == ZOLT_CTL_ERR_STORAGE);
        ZOLT_CHILD_EXPECT(login(h, kFactoryPassword) == ZOLT_CTL_ERR_STORAGE);
      }
      return 0;
    });
  };
  EXPECT_EQ(on_a_full_disk(), 0);  // no failure counted yet
  EXPECT_EQ(login(h, "wrong"), ZOLT_CTL_ERR_AUTH);
  EXPECT_EQ(on_a_full_disk(), 0);
  EXPECT_EQ(login(h, "wrong"), ZOLT_CTL_ERR_AUTH);  // the second failure: the first was kept
  EXPECT_EQ(login(h, "wrong"), ZOLT_CTL_ERR_AUTH);
  EXPECT_EQ(login(h, kFactoryPassword), ZOLT_CTL_ERR_STATE);
}

// A key store whose state file is gone is a damaged card: making a new card
// over its keys would give them the default password.
TEST_F(StateTest, KeyStoreWithoutItsStateIsADamagedCard) {
  generate(open_logged_in(), ZO_ALG_SM4, 128, 4);
  const std::string keys = read_all(state() + "/keystore");
  fs::remove(state() + "/ctlstate");
  EXPECT_EQ(open_rc(), ZOLT_CTL_ERR_STORAGE);
  EXPECT_FALSE(fs::exists(state() + "/ctlstate"));
  EXPECT_EQ(read_all(state() + "/keystore"), keys);
  fs::remove(state() + "/keystore");
  EXPECT_EQ(open_rc(), 0);  // no keys and no state: a new card
}

TEST_F(StateTest, LockoutAlsoStopsTheAdministratorsOwnOperations) {
  setenv("ZOLT_CTL_MAX_LOGIN_FAILURES", "1", 1);
  ZoltDevHandle in = open_logged_in(), other = open();
  const Cipher c = cipher(in, kFactoryPassword);
  EXPECT_EQ(login(other, "wrong"), ZOLT_CTL_ERR_AUTH);
  Image image(1 << 16);
  uint32_t len = static_cast<uint32_t>(image.size());
  EXPECT_EQ(ZoltCtlBackup(in, 0, c.data(), image.data(), &len), ZOLT_CTL_ERR_STATE);
  EXPECT_EQ(ZoltCtlDeviceFormat(in, c.data()), ZOLT_CTL_ERR_STATE);
}

TEST_F(StateTest, VerifiersKeepTheirIterationCount) {
  unsetenv("ZOLT_CTL_PBKDF2_ITERATIONS");
  ZoltDevHandle h = open();
  auto admin = [&] {
    for (const auto& k : records("ctlstate"))
      if (k.alg == 1002) return k;
    return keystore::Key{};
  };
  auto iterations = [&] {
    const Bytes secret = admin().secret;
    return secret.size() == 52 ? support::load_be<uint32_t>(std::span(secret).subspan(48)) : 0;
  };
  EXPECT_EQ(iterations(), 600000u);
  // A verifier stored without its count (4096 iterations) still opens, and
  // the first login makes it anew with the current count.
  auto recs = records("ctlstate");
  for (auto& k : recs)
    if (k.alg == 1002) {
      const std::string pwd = kFactoryPassword;
      Bytes salt(k.secret.begin(), k.secret.begin() + 16);
      k.secret = salt;
      auto v = ctl::password_verifier(salt, ctl::sm3({reinterpret_cast<const uint8_t*>(pwd.data()), pwd.size()}), 4096);
      k.secret.insert(k.secret.end(), v.begin(), v.end());
    }
  put_records("ctlstate", recs);
  EXPECT_EQ(login(h, "wrong"), ZOLT_CTL_ERR_AUTH);
  EXPECT_EQ(iterations(), 4096u);  // saved with the failure count, now with its own count
  EXPECT_EQ(login(h, kFactoryPassword), 0);
  EXPECT_EQ(iterations(), 600000u);
}

TEST_F(StateTest, OlderImageIsRefusedAndTheNewestRestores) {
  ZoltDevHandle h = open_logged_in();
  generate(h, ZO_ALG_SM4, 128, 1);
  const Image old = backup(h);
  ASSERT_EQ(ZoltCtlDestroyKey(h, ZO_ALG_SM4, 1), 0);
  generate(h, ZO_ALG_SM4, 128, 2);
  const Image newest = backup(h);
  EXPECT_EQ(check(h, old), ZOLT_CTL_ERR_BAD_IMAGE);
  EXPECT_EQ(check(h, newest), 0);
  // The console's restore: check, format, log in with the default, recover.
  ASSERT_EQ(ZoltCtlDeviceFormat(h, cipher(h, kFactoryPassword).data()), 0);
  ASSERT_EQ(login(h, kFactoryPassword), 0);
  EXPECT_EQ(recover(h, old), ZOLT_CTL_ERR_BAD_IMAGE);  // a format does not forget the newest image
  ASSERT_EQ(recover(h, newest), 0);
  ASSERT_EQ(login(h, kFactoryPassword), 0);
  auto keys = list(h, ZO_ALG_SM4);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].index, 2);
  EXPECT_EQ(check(h, old), ZOLT_CTL_ERR_BAD_IMAGE);
  EXPECT_EQ(check(h, newest), 0);  // restored: still the newest
}

}  // namespace
}  // namespace zolt::test

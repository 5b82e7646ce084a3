// The simulated card's login, lifecycle and the state that outlives a process.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include "child.h"
#include "standin_fixture.h"
#include "zolt_cardsim/standin/crypto.h"

namespace zolt::test {
namespace {

// Drives the card through its login and lifecycle calls, mostly turning a password into a cipher
// on a handle and passing that to the login. Whether a login holds is seen from what later key
// calls return. Settings are put in the environment before the first open, because opening makes
// the card. The last tests use separate processes, which have only the card's stored state in
// common.
TEST_F(CardTest, LoginAcceptsOnlyTheAdministratorsPassword) {
  struct Row {
    const char* what;
    const char* name;
    const char* pwd;
    int flip_byte;  // -1: cipher as made
    int result;
  } rows[] = {
      {"right password", "admin", kFactoryPassword, -1, 0},
      {"wrong password", "admin", "12345679", -1, ZOLT_CTL_ERR_AUTH},
      {"empty password", "admin", "", -1, ZOLT_CTL_ERR_AUTH},
      {"other administrator", "root", kFactoryPassword, -1, ZOLT_CTL_ERR_AUTH},
      {"damaged point", "admin", kFactoryPassword, 3, ZOLT_CTL_ERR_AUTH},
      {"damaged hash", "admin", kFactoryPassword, 70, ZOLT_CTL_ERR_AUTH},
      {"damaged body", "admin", kFactoryPassword, 127, ZOLT_CTL_ERR_AUTH},
  };
  // One handle serves all rows, and the first row logs it in, so the second also shows that a
  // refused login ends an earlier one. The six refusals stay below the default lockout limit of
  // 10.
  ZoltDevHandle h = open();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Cipher c = cipher(h, r.pwd);
    // The offsets follow the SM2 ciphertext: point in bytes 0 to 63, hash in 64 to 95, body from
    // 96. A value of -1 must be skipped, as the cast would make it a huge index.
    if (r.flip_byte >= 0) c[static_cast<std::size_t>(r.flip_byte)] ^= 0x01;
    EXPECT_EQ(ZoltCtlLogin(h, r.name, c.data()), r.result);
    // A refused login leaves the handle logged out.
    uint32_t len = 0;
    EXPECT_EQ(ZoltCtlListKey(h, ZO_ALG_SM4, nullptr, &len), r.result == 0 ? 0 : ZOLT_CTL_ERR_NOT_LOGGED_IN);
  }
}

TEST_F(CardTest, CipherUnderAnotherKeyIsRefused) {
  ZoltDevHandle h = open();
  auto other = ctl::ec_generate(ctl::Curve::kSm2);
  ASSERT_TRUE(other);
  uint8_t enc[ZOLT_CTL_ENC_KEY_LEN] = {};
  std::memcpy(enc, other->pub.data(), other->pub.size());
  Cipher c{};
  // Encryption succeeds for any valid point, since it cannot tell whose key it is; only the login
  // finds that the card's private key does not open the cipher.
  ASSERT_EQ(ZoltCtlEncryptPwdHash(h, enc, kFactoryPassword, c.data()), 0);
  EXPECT_EQ(ZoltCtlLogin(h, "admin", c.data()), ZOLT_CTL_ERR_AUTH);
  enc[5] ^= 0xFF;  // no longer a point of the curve
  EXPECT_EQ(ZoltCtlEncryptPwdHash(h, enc, kFactoryPassword, c.data()), ZOLT_CTL_ERR_ARGUMENT);
}

TEST_F(CardTest, FactoryPasswordComesFromTheSetting) {
  // Set before open(), as the card takes its first password when it is made.
  setenv("ZOLT_CTL_DEFAULT_PASSWORD", "s3cret-pw", 1);
  ZoltDevHandle h = open();
  EXPECT_EQ(login(h, kFactoryPassword), ZOLT_CTL_ERR_AUTH);
  EXPECT_EQ(login(h, "s3cret-pw"), 0);
}

TEST_F(CardTest, NewCardMakesItsStateDirectoryPrivate) {
  const std::string dir = dir_ + "/home/.local/state/zolt-card";
  setenv("ZOLT_CARD_STATE_DIR", dir.c_str(), 1);
  EXPECT_EQ(login(open(), kFactoryPassword), 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: the owner alone may enter.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CardTest, CallsWithoutLoginOrHandleAreRefused) {
  ZoltDevHandle h = open();
  // Making a cipher needs an open handle but no login. It holds the right password, so the
  // refusals of format and backup below come from the missing login alone.
  Cipher c = cipher(h, kFactoryPassword);
  uint8_t buf[1024];
  uint32_t len = sizeof buf, len2 = sizeof buf;
  EXPECT_EQ(ZoltCtlListKey(h, ZO_ALG_SM4, nullptr, &len), ZOLT_CTL_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(ZoltCtlGenerateKey(h, ZO_ALG_SM4, 128, 1, nullptr, 0, buf, &len, buf, &len2), ZOLT_CTL_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(ZoltCtlDestroyKey(h, ZO_ALG_SM4, 1), ZOLT_CTL_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(ZoltCtlDeviceFormat(h, c.data()), ZOLT_CTL_ERR_NOT_LOGGED_IN);
  EXPECT_EQ(ZoltCtlBackup(h, 0, c.data(), buf, &len), ZOLT_CTL_ERR_NOT_LOGGED_IN);
  ASSERT_EQ(ZoltCtlLogin(h, "admin", c.data()), 0);
  ASSERT_EQ(ZoltCtlLogout(h), 0);
  EXPECT_EQ(ZoltCtlDestroyKey(h, ZO_ALG_SM4, 1), ZOLT_CTL_ERR_NOT_LOGGED_IN);

  ZoltDevHandle closed = nullptr;
  ASSERT_EQ(ZoltCtlOpenDevice("zoltsim0", &closed), 0);
  ASSERT_EQ(ZoltCtlCloseDevice(closed), 0);
  // The variable keeps its old value after the close, so the library has to recognise a handle
  // that is no longer open.
  EXPECT_EQ(ZoltCtlCloseDevice(closed), ZOLT_CTL_ERR_HANDLE);
  EXPECT_EQ(ZoltCtlLogin(closed, "admin", c.data()), ZOLT_CTL_ERR_HANDLE);
  ZoltDevHandle none = nullptr;
  EXPECT_EQ(ZoltCtlOpenDevice("zoltsim9", &none), ZOLT_CTL_ERR_NO_DEVICE);
}

TEST_F(CardTest, ScanListsTheConfiguredNamesAndFillsWhatFits) {
  setenv("ZOLT_CTL_CARD_NAMES", "first,second", 1);
  uint32_t len = 0;
  ASSERT_EQ(ZoltCtlScanDevice(nullptr, &len), 0);
  // "first" and its zero take 6 bytes, "second" and its zero 7, and one more zero ends the list:
  // 14.
  ASSERT_EQ(len, 14u);
  char names[32];
  // The filler shows which bytes the call left alone.
  std::memset(names, 'x', sizeof names);
  ASSERT_EQ(ZoltCtlScanDevice(names, &len), 0);
  EXPECT_EQ(std::string(names, 14), std::string("first\0second\0\0", 14));
  std::memset(names, 'x', sizeof names);
  // In 8 bytes only "first" and its zero fit, then the zero ending the list, 7 in all; the eighth
  // byte keeps its filler. The length still reports the full 14.
  len = 8;
  EXPECT_EQ(ZoltCtlScanDevice(names, &len), ZOLT_CTL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 14u);
  EXPECT_EQ(std::string(names, 8), std::string("first\0\0x", 8));
}

TEST_F(CardTest, FormatEndsEveryLoginAndRestoresTheFactoryPassword) {
  ZoltDevHandle a = open_logged_in(), b = open_logged_in();
  generate(a, ZO_ALG_SM4, 128, 1);
  ASSERT_EQ(ZoltCtlDeviceFormat(a, cipher(a, kFactoryPassword).data()), 0);
  uint32_t len = 0;
  // The format came through the other handle, so a login must depend on the card's state and not
  // just on its own handle.
  EXPECT_EQ(ZoltCtlListKey(b, ZO_ALG_SM4, nullptr, &len), ZOLT_CTL_ERR_NOT_LOGGED_IN);
  ASSERT_EQ(login(a, kFactoryPassword), 0);
  EXPECT_TRUE(list(a, ZO_ALG_SM4).empty());
}

TEST_F(CardTest, LifecycleRefusesOutOfOrderSteps) {
  const uint8_t param[4] = {0, 0, 0, 1};
  uint8_t kcv[16];
  uint8_t buf[1024];
  uint32_t len = sizeof buf, len2 = sizeof buf;
  ZoltDevHandle h = open_logged_in();
  Cipher c = cipher(h, kFactoryPassword);
  // A card just made is already initialised, so both ways of initialising it are out of order
  // until it is formatted.
  EXPECT_EQ(ZoltCtlDeviceInitRestoreFactory(h, param, 1800), ZOLT_CTL_ERR_STATE);
  EXPECT_EQ(ZoltCtlDeviceInit(h, c.data(), 0, param, 1800, kcv), ZOLT_CTL_ERR_STATE);
  ASSERT_EQ(ZoltCtlDeviceFormat(h, c.data()), 0);
  // The cipher made before the format still logs in, so a format must keep the key pair that
  // password ciphers are made for.
  ASSERT_EQ(ZoltCtlLogin(h, "admin", c.data()), 0);
  // Logged in but not yet initialised: the refusal is about the card's state. The same call
  // succeeds at the end, once the initialisation has been done.
  EXPECT_EQ(ZoltCtlGenerateKey(h, ZO_ALG_SM4, 128, 1, nullptr, 0, buf, &len, buf, &len2), ZOLT_CTL_ERR_STATE);
  const uint8_t bad_param[4] = {1, 0, 0, 0};
  EXPECT_EQ(ZoltCtlDeviceInitRestoreFactory(h, bad_param, 1800), ZOLT_CTL_ERR_ARGUMENT);
  EXPECT_EQ(ZoltCtlDeviceInitRestoreFactory(h, param, 0), ZOLT_CTL_ERR_ARGUMENT);
  // Succeeds only if the two refused attempts above left the card formatted and waiting.
  EXPECT_EQ(ZoltCtlDeviceInitRestoreFactory(h, param, 1800), 0);
  EXPECT_EQ(ZoltCtlGenerateKey(h, ZO_ALG_SM4, 128, 1, nullptr, 0, buf, &len, buf, &len2), 0);
}

// Each phase runs in a process of its own, as the console does from one run to the next.
TEST_F(CardTest, StateSurvivesARestart) {
  const uint8_t param[4] = {0, 0, 0, 1};
  // A failure noted by the test library inside a child would not reach the parent, so the child's
  // checks travel back in its result, 0 for success.
  EXPECT_EQ(run_in_child([&] {
              ZoltDevHandle h = open_logged_in();
              Cipher c = cipher(h, kFactoryPassword);
              ZOLT_CHILD_EXPECT(ZoltCtlDeviceFormat(h, c.data()) == 0);
              ZOLT_CHILD_EXPECT(ZoltCtlLogin(h, "admin", c.data()) == 0);
              uint8_t kcv[16] = {};
              // Initialising sets the new administrator password. The key is generated right after
              // it without another login, so this step must keep the current one.
              ZOLT_CHILD_EXPECT(ZoltCtlDeviceInit(h, cipher(h, "n3w-pass").data(), 0, param, 1800, kcv) == 0);
              ZOLT_CHILD_EXPECT(generate(h, ZO_ALG_SM4, 128, 7).size() == 8);
              return 0;
            }),
            0);
  EXPECT_EQ(run_in_child([&] {
              ZoltDevHandle h = open();
              ZOLT_CHILD_EXPECT(login(h, kFactoryPassword) == ZOLT_CTL_ERR_AUTH);
              ZOLT_CHILD_EXPECT(login(h, "n3w-pass") == 0);
              auto keys = list(h, ZO_ALG_SM4);
              ZOLT_CHILD_EXPECT(keys.size() == 1 && keys[0].index == 7);
              return 0;
            }),
            0);
}

TEST_F(CardTest, ConcurrentProcessesLoseNoKeys) {
  constexpr int kProcs = 4, kKeysEach = 5;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    // Empties the output buffers first, or each child would carry a copy and could print the same
    // text again.
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ZoltDevHandle h = nullptr;
      // Nothing has opened the card yet, so the children also race to make it.
      int bad = ZoltCtlOpenDevice("zoltsim0", &h) != 0 || login(h, kFactoryPassword) != 0;
      for (int k = 0; k < kKeysEach && !bad; ++k) {
        uint8_t sk[64], pk[64];
        uint32_t sl = sizeof sk, pl = sizeof pk;
        // Each process has its own range, such as 0 to 4 and 300 to 304, so no call can fail
        // because an index is taken.
        bad = ZoltCtlGenerateKey(h, ZO_ALG_SM4, 128, p * 100 + k, nullptr, 0, sk, &sl, pk, &pl) != 0;
      }
      // Leaves without the exit handlers and destructors copied from the parent, which would
      // otherwise run once more in each child.
      _exit(bad);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // All 4 * 5 = 20 keys must be there: a process that wrote back an outdated list would drop
  // others' keys although every call had returned 0.
  EXPECT_EQ(list(open_logged_in(), ZO_ALG_SM4).size(), std::size_t{kProcs * kKeysEach});
}

}  // namespace
}  // namespace zolt::test

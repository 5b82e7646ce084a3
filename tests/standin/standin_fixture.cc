/*
 * Sets up a card whose whole state lives in a temporary directory, and wraps the control calls the
 * tests repeat. The environment is set before a test opens a device, and each handle opened
 * through the fixture is kept for closing at the end. Helpers check results with EXPECT, so a
 * failed call marks the test failed but lets it run on; login returns its code instead, for tests
 * that expect a refusal.
 */
#include "standin_fixture.h"

#include <stdlib.h>

#include <filesystem>

namespace zolt::test {

void CardTest::SetUp() {
  char tmpl[] = "/tmp/zolt_card_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  setenv("ZOLT_CARD_STATE_DIR", (dir_ + "/state").c_str(), 1);
  for (const char* name :
       {"ZOLT_CTL_DEFAULT_PASSWORD", "ZOLT_CTL_CARD_NAMES", "ZOLT_CTL_TRACE", "ZOLT_CTL_MAX_LOGIN_FAILURES"})
    unsetenv(name);
  // Verifiers of the lowest count the card accepts keep the many logins quick;
  // one test looks at the default.
  setenv("ZOLT_CTL_PBKDF2_ITERATIONS", "1000", 1);
}

void CardTest::TearDown() {
  // Handles are closed before the directory under them is removed.
  for (auto h : handles_) ZoltCtlCloseDevice(h);
  std::filesystem::remove_all(dir_);
}

ZoltDevHandle CardTest::open() {
  ZoltDevHandle h = nullptr;
  EXPECT_EQ(ZoltCtlOpenDevice("zoltsim0", &h), 0);
  handles_.push_back(h);
  return h;
}

// Fetches the handle's public key anew on each call, so the result belongs to this handle.
Cipher CardTest::cipher(ZoltDevHandle h, const char* pwd) {
  uint8_t enc[ZOLT_CTL_ENC_KEY_LEN];
  Cipher c{};
  EXPECT_EQ(ZoltCtlRequestPwdHashEncPublicKey(h, enc), 0);
  EXPECT_EQ(ZoltCtlEncryptPwdHash(h, enc, pwd, c.data()), 0);
  return c;
}

int CardTest::login(ZoltDevHandle h, const char* pwd) { return ZoltCtlLogin(h, "admin", cipher(h, pwd).data()); }

ZoltDevHandle CardTest::open_logged_in(const char* pwd) {
  ZoltDevHandle h = open();
  EXPECT_EQ(login(h, pwd), 0);
  return h;
}

std::vector<ZoltKeyInfo> CardTest::list(ZoltDevHandle h, ZoltAlg alg) {
  std::vector<ZoltKeyInfo> keys(64);
  // The length counts bytes both ways: 64 records of room go in, and the bytes filled come back,
  // so two keys give 2 * sizeof(ZoltKeyInfo) and a vector of two.
  uint32_t len = static_cast<uint32_t>(keys.size() * sizeof(ZoltKeyInfo));
  EXPECT_EQ(ZoltCtlListKey(h, alg, keys.data(), &len), 0);
  keys.resize(len / sizeof(ZoltKeyInfo));
  return keys;
}

std::vector<uint8_t> CardTest::generate(ZoltDevHandle h, ZoltAlg alg, uint32_t bits, int32_t index) {
  uint8_t sk[1024], pk[1024];
  uint32_t sk_len = sizeof sk, pk_len = sizeof pk;
  EXPECT_EQ(ZoltCtlGenerateKey(h, alg, bits, index, nullptr, 0, sk, &sk_len, pk, &pk_len), 0);
  EXPECT_EQ(sk_len, 0u);
  return {pk, pk + pk_len};
}

std::vector<uint8_t> CardTest::backup(ZoltDevHandle h, const char* pwd) {
  std::vector<uint8_t> image(1 << 20);
  uint32_t len = static_cast<uint32_t>(image.size());
  EXPECT_EQ(ZoltCtlBackup(h, 0, cipher(h, pwd).data(), image.data(), &len), 0);
  image.resize(len);
  return image;
}

}  // namespace zolt::test

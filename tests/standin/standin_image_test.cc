// Backup images: only an intact image of the same card is accepted and restores it.
#include <stdlib.h>

#include <algorithm>
#include <functional>

#include "standin_fixture.h"
#include "zolt_cardsim/keystore/keystore.h"

namespace zolt::test {
namespace {

using Image = std::vector<uint8_t>;

int check(ZoltDevHandle h, const Cipher& c, const Image& image) {
  static const uint8_t kNothing = 0;  // an empty image still comes at an address
  return ZoltCtlCheckBackupInfoValid(h, c.data(), image.empty() ? &kNothing : image.data(),
                                     static_cast<uint32_t>(image.size()));
}

TEST_F(CardTest, DamagedConcatenatedOrForeignImagesAreRefused) {
  ZoltDevHandle h = open_logged_in();
  generate(h, ZO_ALG_SM4, 128, 1);
  const Image first = backup(h);
  const Image good = backup(h);  // the newest: an image older than that is refused
  // The rows below index fixed offsets up to 40, so the image must be longer than that.
  ASSERT_GT(good.size(), 60u);
  struct Row {
    const char* what;
    // Each row builds its image from a fresh copy, so damage from one row never reaches the next.
    std::function<Image()> make;
    int result;
  } rows[] = {
      {"intact", [&] { return good; }, 0},
      {"magic changed",
       [&] {
         Image i = good;
         i[0] ^= 1;
         return i;
       },
       ZOLT_CTL_ERR_BAD_IMAGE},
      {"length changed",
       [&] {
         Image i = good;
         i[11] ^= 1;
         return i;
       },
       ZOLT_CTL_ERR_BAD_IMAGE},
      {"IV changed",
       [&] {
         Image i = good;
         i[13] ^= 1;
         return i;
       },
       ZOLT_CTL_ERR_BAD_IMAGE},
      {"body changed",
       [&] {
         Image i = good;
         i[40] ^= 0x80;
         return i;
       },
       ZOLT_CTL_ERR_BAD_IMAGE},
      {"tag changed",
       [&] {
         Image i = good;
         i.back() ^= 1;
         return i;
       },
       ZOLT_CTL_ERR_BAD_IMAGE},
      {"cut short", [&] { return Image(good.begin(), good.end() - 1); }, ZOLT_CTL_ERR_BAD_IMAGE},
      {"byte appended",
       [&] {
         Image i = good;
         i.push_back(0);
         return i;
       },
       ZOLT_CTL_ERR_BAD_IMAGE},
      {"two images in a row",
       [&] {
         // Each half is intact by itself; the refusal must come from the bytes that follow the
         // first image.
         Image i = first;
         i.insert(i.end(), good.begin(), good.end());
         return i;
       },
       ZOLT_CTL_ERR_BAD_IMAGE},
      {"an older image", [&] { return first; }, ZOLT_CTL_ERR_BAD_IMAGE},
      {"empty", [] { return Image(); }, ZOLT_CTL_ERR_BAD_IMAGE},
  };
  // One encrypted password serves every row, so it has to stay valid across calls: otherwise later
  // rows would give an authentication error instead of the expected result.
  const Cipher c = cipher(h, kFactoryPassword);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(check(h, c, r.make()), r.result);
  }
  // The image is the intact one, so only the password can cause this refusal.
  EXPECT_EQ(check(h, cipher(h, "wrong"), good), ZOLT_CTL_ERR_AUTH);

  // Another card (its own state directory) has its own backup secret.
  setenv("ZOLT_CARD_STATE_DIR", (dir_ + "/other").c_str(), 1);
  // The first handle stays open on its own card. Both cards take the factory password, so the
  // refusal below is about the image and not the login.
  ZoltDevHandle other = open_logged_in();
  EXPECT_EQ(check(other, cipher(other, kFactoryPassword), good), ZOLT_CTL_ERR_BAD_IMAGE);
}

TEST_F(CardTest, ImageHoldsNoSecretInTheClear) {
  ZoltDevHandle h = open_logged_in();
  generate(h, ZO_ALG_SM4, 128, 1);
  const Image image = backup(h);
  auto keys = keystore::Store(dir_ + "/state/keystore").load(nullptr);
  ASSERT_TRUE(keys && keys->size() == 1);
  const auto& secret = (*keys)[0].secret;
  // A search that returns the end found no match. An empty secret would match at the beginning and
  // fail the test, so it cannot pass for want of something to look for.
  EXPECT_EQ(std::search(image.begin(), image.end(), secret.begin(), secret.end()), image.end());
}

TEST_F(CardTest, BackupRefusals) {
  ZoltDevHandle h = open_logged_in();
  Image image(32);
  // Carries the room offered in and, when that is too small, the size needed out: 32 goes in and a
  // larger number comes back.
  uint32_t len = static_cast<uint32_t>(image.size());
  EXPECT_EQ(ZoltCtlBackup(h, 0, cipher(h, kFactoryPassword).data(), image.data(), &len), ZOLT_CTL_ERR_BUFFER_TOO_SMALL);
  EXPECT_GT(len, 32u);
  // The call above raised the length past the real buffer; it must again say 32 before the buffer
  // is reused.
  len = 32;
  // The buffer is still too small here and in the next call, so these results also show that the
  // second argument and the password are checked before the room.
  EXPECT_EQ(ZoltCtlBackup(h, 1, cipher(h, kFactoryPassword).data(), image.data(), &len), ZOLT_CTL_ERR_UNSUPPORTED);
  EXPECT_EQ(ZoltCtlBackup(h, 0, cipher(h, "wrong").data(), image.data(), &len), ZOLT_CTL_ERR_AUTH);
}

TEST_F(CardTest, RecoverRestoresKeysAndAccessPasswordsAfterAFormat) {
  ZoltDevHandle h = open_logged_in();
  auto kcv = generate(h, ZO_ALG_SM4, 128, 1);
  auto pub = generate(h, ZO_ALG_SM2, 256, 2);
  const uint8_t pwd[] = {'k', 'p'};
  ASSERT_EQ(ZoltCtlChangePrivateKeyAccessRight(h, ZO_ALG_SM2, 2, pwd, 2), 0);
  const Image image = backup(h);
  // The stored keys as text, taken before the format wipes them, to compare with the recovered
  // ones.
  const std::string before = keystore::format(*keystore::Store(dir_ + "/state/keystore").load(nullptr));

  Cipher c = cipher(h, kFactoryPassword);
  // The card still holds its keys, and recover is refused in that state even with an intact image
  // and the right password.
  EXPECT_EQ(ZoltCtlRecover(h, c.data(), image.data(), static_cast<uint32_t>(image.size())), ZOLT_CTL_ERR_STATE);
  ASSERT_EQ(ZoltCtlDeviceFormat(h, c.data()), 0);
  ASSERT_EQ(login(h, kFactoryPassword), 0);
  Image damaged = image;
  damaged[30] ^= 1;
  EXPECT_EQ(ZoltCtlRecover(h, c.data(), damaged.data(), static_cast<uint32_t>(damaged.size())), ZOLT_CTL_ERR_BAD_IMAGE);
  // The refused image must leave nothing behind, so that the intact one below still meets a
  // formatted card.
  EXPECT_TRUE(list(h, ZO_ALG_SM4).empty());
  ASSERT_EQ(ZoltCtlRecover(h, c.data(), image.data(), static_cast<uint32_t>(image.size())), 0);
  ASSERT_EQ(login(h, kFactoryPassword), 0);

  EXPECT_EQ(keystore::format(*keystore::Store(dir_ + "/state/keystore").load(nullptr)), before);
  auto sm4 = list(h, ZO_ALG_SM4);
  ASSERT_EQ(sm4.size(), 1u);
  // Equality covers the length too: generate must have returned exactly the 8 bytes that the
  // listing shows.
  EXPECT_EQ(std::vector<uint8_t>(sm4[0].pk_kcv, sm4[0].pk_kcv + 8), kcv);
  // Access passwords are kept in a separate store, which the keystore comparison above does not
  // cover. Their records use the algorithm number plus 2000 with the key's own index, here 2. This
  // checks that the record is back, not which password it holds.
  auto state = keystore::Store(dir_ + "/state/ctlstate").load(nullptr);
  EXPECT_NE(keystore::find(*state, 2000 + ZO_ALG_SM2, 2), nullptr);
}

}  // namespace
}  // namespace zolt::test

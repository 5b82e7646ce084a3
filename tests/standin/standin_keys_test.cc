// Keys on the simulated card: generation, listing, import, export and access passwords.
#include <algorithm>
#include <cstring>

#include "standin_fixture.h"
#include "zolt_cardsim/keystore/keystore.h"
#include "zolt_cardsim/standin/crypto.h"

namespace zolt::test {
namespace {

// Checks key operations from two sides: by result codes and listings through a logged-in handle,
// and by reading the card's record files with stored(). One table of algorithms feeds the
// generation test, which walks every row, and the envelope tests, which take its asymmetric rows
// by position. export_key and import_key wrap the raw calls so that an Envelope can pass from one
// to the other and be altered on the way. Refusal tests also look for what a refused call might
// have left behind.
struct AlgRow {
  ZoltAlg alg;
  uint32_t bits;
  uint32_t public_len;
};
// The last column is the length of what generation returns as the public part: 64 or 260 bytes for
// asymmetric keys, an 8-byte check value for the others. EnvelopeTest picks rows 2, 3, 4 and 8 by
// position, so a row inserted before them changes what it runs on.
constexpr AlgRow kEveryAlg[] = {
    {ZO_ALG_SM4, 128, 8},
    {ZO_ALG_SM1, 128, 8},
    {ZO_ALG_SM2, 256, 64},
    {ZO_ALG_ECC_SECP_256R1, 256, 64},
    {ZO_ALG_RSA, 2048, 260},
    {ZO_ALG_AES, 128, 8},
    {ZO_ALG_DES, 128, 8},
    {ZO_ALG_SM7, 128, 8},
    {ZO_ALG_ECC_SECP_256K1, 256, 64},
    {ZO_ALG_HMAC, 384, 8},
};

// A file that fails to load comes back as an empty list, so the caller sees a missing key and not
// the reason.
std::vector<keystore::Key> stored(const std::string& dir, const char* file) {
  auto keys = keystore::Store(dir + "/state/" + file).load(nullptr);
  return keys ? *keys : std::vector<keystore::Key>{};
}

TEST_F(CardTest, ListingAndGenerationShowPublicPartsOnly) {
  ZoltDevHandle h = open_logged_in();
  for (const auto& r : kEveryAlg) {
    SCOPED_TRACE(r.alg);
    // Index 4 serves every algorithm, so this also needs indexes to be separate for each
    // algorithm.
    auto pub = generate(h, r.alg, r.bits, 4);
    EXPECT_EQ(pub.size(), r.public_len);
    auto keys = list(h, r.alg);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].index, 4);
    EXPECT_EQ(keys[0].sk_keyLen, 0u);
    // A length of zero alone would not show that the secret stayed out of the buffer, so its bytes
    // are checked too.
    EXPECT_TRUE(std::all_of(std::begin(keys[0].sk_key), std::end(keys[0].sk_key), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::vector<uint8_t>(keys[0].pk_kcv, keys[0].pk_kcv + keys[0].pk_kcvLen), pub);
  }
}

TEST_F(CardTest, Sm4KeyLandsInTheSharedKeyStoreWithItsCheckValue) {
  ZoltDevHandle h = open_logged_in();
  auto kcv = generate(h, ZO_ALG_SM4, 128, 3);
  auto keys = stored(dir_, "keystore");
  const keystore::Key* k = keystore::find(keys, 0, 3);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->secret.size(), 16u);
  // The check value is the first 8 of the 16 bytes SM4 gives for a zero block. Computing it from
  // the stored secret ties the file's key to the value the caller received.
  const uint8_t zero[16] = {};
  auto enc = ctl::sm4_ecb_block(k->secret, zero);
  EXPECT_EQ(std::vector<uint8_t>(enc.begin(), enc.begin() + 8), kcv);
}

TEST_F(CardTest, GenerationRefusals) {
  ZoltDevHandle h = open_logged_in();
  // Takes SM2 index 1 for the "index taken" row; the other rows use index 2 or a negative one, so
  // each meets only its own fault.
  generate(h, ZO_ALG_SM2, 256, 1);
  struct Row {
    const char* what;
    // A plain int, so that a row can hold 10, which the card must refuse as a type; it is cast at
    // the call.
    int alg;
    uint32_t bits;
    int32_t index;
    // Room claimed for the public key: 63 is one byte short of an SM2 key's 64. It must not exceed
    // the real buffer of 1024 bytes.
    uint32_t pk_room;
    int result;
  } rows[] = {
      {"SM4 of 256 bits", ZO_ALG_SM4, 256, 2, 1024, ZOLT_CTL_ERR_ARGUMENT},
      {"RSA 1024", ZO_ALG_RSA, 1024, 2, 1024, ZOLT_CTL_ERR_ARGUMENT},
      {"HMAC of 100 bits", ZO_ALG_HMAC, 100, 2, 1024, ZOLT_CTL_ERR_ARGUMENT},
      {"unknown type", 10, 128, 2, 1024, ZOLT_CTL_ERR_ARGUMENT},
      {"negative index", ZO_ALG_SM4, 128, -1, 1024, ZOLT_CTL_ERR_ARGUMENT},
      {"index taken", ZO_ALG_SM2, 256, 1, 1024, ZOLT_CTL_ERR_KEY_EXISTS},
      {"no room for the public key", ZO_ALG_SM2, 256, 2, 63, ZOLT_CTL_ERR_BUFFER_TOO_SMALL},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    uint8_t sk[1024], pk[1024];
    uint32_t sl = sizeof sk, pl = r.pk_room;
    EXPECT_EQ(ZoltCtlGenerateKey(h, static_cast<ZoltAlg>(r.alg), r.bits, r.index, nullptr, 0, sk, &sl, pk, &pl),
              r.result);
  }
  EXPECT_EQ(list(h, ZO_ALG_SM2).size(), 1u);  // no refused key was stored
}

TEST_F(CardTest, PlainImportChecksTheKey) {
  auto pair = ctl::ec_generate(ctl::Curve::kSm2);
  ASSERT_TRUE(pair);
  auto other = ctl::ec_generate(ctl::Curve::kSm2);
  // The SM2 group order begins FFFFFFFE, so 32 bytes of 0xFF are a number above it and no valid
  // private key.
  const std::vector<uint8_t> sm4(16, 0x42), short_sm4(15, 0x42), out_of_range(32, 0xFF), none;
  struct Row {
    const char* what;
    ZoltAlg alg;
    const std::vector<uint8_t>& sk;
    const std::vector<uint8_t>& pk;
    int result;
    // Expected length of the listed public part, 0 when no key may be listed. A private key
    // imported alone still lists 64 bytes, so the card has to derive the public key itself.
    uint32_t listed_len;
  } rows[] = {
      {"SM2 pair", ZO_ALG_SM2, pair->priv, pair->pub, 0, 64},
      {"SM2 private key alone", ZO_ALG_SM2, pair->priv, none, 0, 64},
      {"SM2 mismatched pair", ZO_ALG_SM2, pair->priv, other->pub, ZOLT_CTL_ERR_BAD_KEY, 0},
      {"SM2 scalar beyond the order", ZO_ALG_SM2, out_of_range, none, ZOLT_CTL_ERR_BAD_KEY, 0},
      {"SM4 key, empty public part", ZO_ALG_SM4, sm4, none, 0, 8},
      {"SM4 key of 15 bytes", ZO_ALG_SM4, short_sm4, none, ZOLT_CTL_ERR_BAD_KEY, 0},
      {"SM4 key with a public part", ZO_ALG_SM4, sm4, pair->pub, ZOLT_CTL_ERR_BAD_KEY, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ZoltDevHandle h = open_logged_in();
    // Clears what an earlier row left at index 5; otherwise the refused mismatched pair would
    // still list the key of the row before. The result is ignored because there may be nothing to
    // destroy.
    ZoltCtlDestroyKey(h, r.alg, 5);
    EXPECT_EQ(ZoltCtlImportPlainKey(h, r.alg, 5, nullptr, 0, r.sk.data(), static_cast<uint32_t>(r.sk.size()),
                                    r.pk.data(), static_cast<uint32_t>(r.pk.size())),
              r.result);
    auto keys = list(h, r.alg);
    EXPECT_EQ(keys.empty() ? 0u : keys[0].pk_kcvLen, r.listed_len);
  }
}

TEST_F(CardTest, DestroyRemovesTheKeyOnce) {
  ZoltDevHandle h = open_logged_in();
  generate(h, ZO_ALG_HMAC, 256, 9);
  EXPECT_EQ(ZoltCtlDestroyKey(h, ZO_ALG_HMAC, 9), 0);
  EXPECT_EQ(ZoltCtlDestroyKey(h, ZO_ALG_HMAC, 9), ZOLT_CTL_ERR_NO_KEY);
  EXPECT_TRUE(list(h, ZO_ALG_HMAC).empty());
}

// What one export gives and one import takes: the wrapped key, the public key in the clear, and
// the private key enciphered.
struct Envelope {
  std::vector<uint8_t> key_cipher, pk, sk_cipher;
};

// Offers 1024 bytes for each part, then cuts each vector to the length the call reports. The parts
// mean something only when the result is 0. The protecting key is passed without a length, so the
// vector must hold a whole key.
int export_key(ZoltDevHandle h, const std::vector<uint8_t>& protect_pk, ZoltAlg alg, uint32_t index, const Cipher& c,
               Envelope* e) {
  e->key_cipher.resize(1024);
  e->pk.resize(1024);
  e->sk_cipher.resize(1024);
  uint32_t kl = 1024, pl = 1024, sl = 1024;
  int rc = ZoltCtlExportKey(h, protect_pk.data(), alg, index, c.data(), e->key_cipher.data(), &kl, e->pk.data(), &pl,
                            e->sk_cipher.data(), &sl);
  e->key_cipher.resize(kl);
  e->pk.resize(pl);
  e->sk_cipher.resize(sl);
  return rc;
}

int import_key(ZoltDevHandle h, const std::vector<uint8_t>& protect_sk, ZoltAlg alg, uint32_t index,
               const Envelope& e) {
  return ZoltCtlImportKey(h, protect_sk.data(), alg, index, "", 0, e.key_cipher.data(),
                          static_cast<uint32_t>(e.key_cipher.size()), e.pk.data(), static_cast<uint32_t>(e.pk.size()),
                          e.sk_cipher.data(), static_cast<uint32_t>(e.sk_cipher.size()));
}

class EnvelopeTest : public CardTest, public testing::WithParamInterface<AlgRow> {};

TEST_P(EnvelopeTest, ExportedPairImportsUnderTheProtectingKeyOnly) {
  const AlgRow r = GetParam();
  // The protecting pair is SM2 whatever the type of the exported key.
  auto protect = ctl::ec_generate(ctl::Curve::kSm2), stranger = ctl::ec_generate(ctl::Curve::kSm2);
  ASSERT_TRUE(protect && stranger);
  ZoltDevHandle h = open_logged_in();
  auto pub = generate(h, r.alg, r.bits, 1);
  Envelope e;
  ASSERT_EQ(export_key(h, protect->pub, r.alg, 1, cipher(h, kFactoryPassword), &e), 0);
  EXPECT_EQ(e.pk, pub);
  // An SM2 ciphertext is a 64-byte point, a 32-byte hash and a body as long as its plaintext, so
  // 112 bytes mean a wrapped key of 16 bytes.
  EXPECT_EQ(e.key_cipher.size(), 64u + 32u + 16u);

  // Both refused imports aim at index 2 before the good one does, so the success that follows also
  // shows they did not occupy it.
  EXPECT_EQ(import_key(h, stranger->priv, r.alg, 2, e), ZOLT_CTL_ERR_BAD_KEY);
  Envelope tampered = e;
  tampered.sk_cipher[0] ^= 1;
  EXPECT_EQ(import_key(h, protect->priv, r.alg, 2, tampered), ZOLT_CTL_ERR_BAD_KEY);
  ASSERT_EQ(import_key(h, protect->priv, r.alg, 2, e), 0);
  EXPECT_EQ(import_key(h, protect->priv, r.alg, 2, e), ZOLT_CTL_ERR_KEY_EXISTS);

  auto keys = list(h, r.alg);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(keys[1].pk_kcv, keys[1].pk_kcv + keys[1].pk_kcvLen), pub);
  auto all = stored(dir_, "keystore");
  // Listings leave the secret out, so only the store file can show that the imported private key
  // equals the original.
  EXPECT_EQ(keystore::find(all, r.alg, 1)->secret, keystore::find(all, r.alg, 2)->secret);
}

// The generator's names become part of the test names, which must be unique and made of letters,
// digits or underscores; the algorithm number gives, for example, "alg" and its digits.
INSTANTIATE_TEST_SUITE_P(AsymmetricTypes, EnvelopeTest,
                         testing::Values(kEveryAlg[2], kEveryAlg[3], kEveryAlg[4], kEveryAlg[8]),
                         [](const testing::TestParamInfo<AlgRow>& p) { return "alg" + std::to_string(p.param.alg); });

TEST_F(CardTest, ExportRefusals) {
  auto protect = ctl::ec_generate(ctl::Curve::kSm2);
  ZoltDevHandle h = open_logged_in();
  generate(h, ZO_ALG_SM2, 256, 1);
  // With an SM4 key really present at index 1, its refusal below can only be about the type, not
  // about a missing key.
  generate(h, ZO_ALG_SM4, 128, 1);
  Envelope e;
  EXPECT_EQ(export_key(h, protect->pub, ZO_ALG_SM2, 1, cipher(h, "wrong"), &e), ZOLT_CTL_ERR_AUTH);
  EXPECT_EQ(export_key(h, protect->pub, ZO_ALG_SM2, 2, cipher(h, kFactoryPassword), &e), ZOLT_CTL_ERR_NO_KEY);
  EXPECT_EQ(export_key(h, protect->pub, ZO_ALG_SM4, 1, cipher(h, kFactoryPassword), &e), ZOLT_CTL_ERR_UNSUPPORTED);
  std::vector<uint8_t> off_curve(64, 0x01);
  EXPECT_EQ(export_key(h, off_curve, ZO_ALG_SM2, 1, cipher(h, kFactoryPassword), &e), ZOLT_CTL_ERR_BAD_KEY);
}

TEST_F(CardTest, AccessPasswordIsKeptAsAVerifierOnly) {
  ZoltDevHandle h = open_logged_in();
  generate(h, ZO_ALG_ECC_SECP_256K1, 256, 6);
  const char pwd[] = "key-pass-0001";
  auto bytes = reinterpret_cast<const uint8_t*>(pwd);
  // The length leaves out the terminating zero: 13 bytes.
  EXPECT_EQ(ZoltCtlChangePrivateKeyAccessRight(h, ZO_ALG_ECC_SECP_256K1, 6, bytes, sizeof pwd - 1), 0);
  EXPECT_EQ(ZoltCtlChangePrivateKeyAccessRight(h, ZO_ALG_ECC_SECP_256K1, 7, bytes, sizeof pwd - 1),
            ZOLT_CTL_ERR_NO_KEY);
  EXPECT_EQ(ZoltCtlChangePrivateKeyAccessRight(h, ZO_ALG_SM4, 6, bytes, sizeof pwd - 1), ZOLT_CTL_ERR_UNSUPPORTED);
  EXPECT_EQ(ZoltCtlChangePrivateKeyAccessRight(h, ZO_ALG_ECC_SECP_256K1, 6, bytes, 0), ZOLT_CTL_ERR_ARGUMENT);
  auto records = stored(dir_, "ctlstate");
  // Access passwords share the state file with the card's other records, under 2000 plus the
  // algorithm number and the key's own index.
  const keystore::Key* k = keystore::find(records, 2000 + ZO_ALG_ECC_SECP_256K1, 6);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->secret.size(), 52u);  // salt, verifier and its iteration count
  // The search below expects capital hexadecimal digits; if format() wrote small ones, it would
  // find nothing whatever the file held.
  std::string hex = keystore::format(records);
  EXPECT_EQ(hex.find("6B65792D70617373"), std::string::npos);  // "key-pass" in hexadecimal
}

}  // namespace
}  // namespace zolt::test

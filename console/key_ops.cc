// Key operations, inside the key-management login.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "console.h"
#include "hex_file.h"
#include "input.h"
#include "result.h"

// ScanfKey steps through an array the library fills and divides its byte count by this size, so a
// struct of another size would shift each record after the first and miscount them.
static_assert(sizeof(ZoltKeyInfo) == 7324, "ZoltKeyInfo is the control library's record");

namespace zolt::console {
namespace {

// These are the numbers kAllTypesList shows, so the two change together. A number added here but
// not to KeyBitsOf would be generated with 128 bits.
constexpr int kAllTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int kAsymTypes[] = {ZO_ALG_SM2, ZO_ALG_ECC_SECP_256R1, ZO_ALG_RSA, ZO_ALG_ECC_SECP_256K1};
constexpr const char* kAllRefusal = "该类型不支持!";
constexpr const char* kAsymRefusal = "该类型不支持！";
constexpr const char* kAllTypesList =
    "0-SM4, 1-SM1，2-SM2，3-ECC_SECP_256R1, 4-RSA, 5-AES, 6-DES，7-SM7, 8-ECC_SECP_256K1, 9-HMAC: ";
constexpr const char* kAsymTypesList = "2-SM2，3-ECC_SECP_256R1, 4-RSA, 8-ECC_SECP_256K1: ";
constexpr std::size_t kListRecords = 64;
constexpr std::size_t kOutBufferSize = 1024;
constexpr uint8_t kEmptyText[1] = {};  // the empty public key of an SM4 import
// Keys that go to the library without a length are read to these sizes.
constexpr std::size_t kProtectSkLen = 32, kProtectPkLen = 64;

// Repeats the prompt until a type of the set is typed.
ZoltAlg AskType(const std::string& prompt, std::span<const int> set, const char* refusal) {
  for (;;) {
    int32_t type = AskInt(prompt.c_str());
    // The cast comes after the search, so no number outside the set becomes a ZoltAlg. A listed
    // number ends the loop; otherwise only an exception such as InputClosed does.
    if (std::find(set.begin(), set.end(), type) != set.end()) return static_cast<ZoltAlg>(type);
    std::printf("%s\n", refusal);
  }
}

ZoltAlg AskAllType(const char* what) { return AskType(std::string(what) + kAllTypesList, kAllTypes, kAllRefusal); }
ZoltAlg AskAsymType(const char* what) { return AskType(std::string(what) + kAsymTypesList, kAsymTypes, kAsymRefusal); }

// Gives the key length in bits for ZoltCtlGenerateKey. Only HMAC asks the operator, and it repeats
// until one of four sizes is typed: 200 prints the refusal and asks again, 384 is returned.
uint32_t KeyBitsOf(ZoltAlg type) {
  switch (type) {
    case ZO_ALG_SM2:
    case ZO_ALG_ECC_SECP_256R1:
    case ZO_ALG_ECC_SECP_256K1: return 256;
    case ZO_ALG_RSA: return 2048;
    case ZO_ALG_HMAC:
      for (;;) {
        int32_t bits = AskInt("请输入要生成的HMAC密钥的模长 128、256、384、512：");
        if (bits == 128 || bits == 256 || bits == 384 || bits == 512) return static_cast<uint32_t>(bits);
        std::printf("该模长不支持!\n");
      }
    // The other types offered, such as SM4 and AES, take this fixed length without a question.
    default: return 128;
  }
}

// The pointer goes with Len of the same buffer, which is 0 for an empty vector, whose data() may
// be null. It holds only while s lives and is not resized.
const uint8_t* Bytes(const SecretBytes& s) {
  return s.empty() ? kEmptyText : reinterpret_cast<const uint8_t*>(s.data());  // never a null pointer
}
uint32_t Len(const SecretBytes& s) { return static_cast<uint32_t>(s.size()); }

// A typed hexadecimal key as bytes; neither the text nor the bytes outlive their use unwiped.
SecretBytes AskKey(const char* prompt) { return String2Bin(AskSecretWord(prompt)); }
// len is what the library reported and cap the size of the buffer it filled. The smaller wins, so
// a reported 2000 for a 1024-byte buffer reads 1024 bytes and stays inside it.
std::string Hex(const uint8_t* p, uint32_t len, std::size_t cap) {
  return Bin2String(p, static_cast<uint32_t>(std::min<std::size_t>(len, cap)), true);
}

// Typed hexadecimal key, zero-filled to the size the library reads when no length goes with it.
SecretBytes AskFixedKey(const char* prompt, std::size_t size) {
  SecretBytes key = AskKey(prompt);
  // The library gets no length for this key, so a short one would be read past its end. Zeros are
  // added at the end: 30 bytes typed for a size of 32 gain two. A longer key is left as it is.
  if (key.size() < size) key.resize(size, '\0');
  return key;
}

}  // namespace

int ScanfKey(ZoltDevHandle hDev) {
  ZoltAlg type = AskAllType("请输入要查询的密钥类型，");
  auto records = std::make_unique<ZoltKeyInfo[]>(kListRecords);
  uint32_t len = kListRecords * sizeof(ZoltKeyInfo);
  if (int rt = Report("ZoltCtlListKey", Ctl().ZoltCtlListKey(hDev, type, records.get(), &len))) return rt;
  // len now counts bytes, not records: 14648 gives 2. The cap keeps the loop inside the array
  // should the library report more than it was given room for.
  const std::size_t count = std::min<std::size_t>(len / sizeof(ZoltKeyInfo), kListRecords);
  std::printf("密钥个数 = %d\n", static_cast<int>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const ZoltKeyInfo& k = records[i];
    std::printf("index = %d, pk_kcv: %s\nsk_key: %s\n", k.index, Hex(k.pk_kcv, k.pk_kcvLen, sizeof k.pk_kcv).c_str(),
                Hex(k.sk_key, k.sk_keyLen, sizeof k.sk_key).c_str());
  }
  std::printf("\n");
  return 0;
}

int DeleteKey(ZoltDevHandle hDev) {
  ZoltAlg type = AskAllType("请输入要删除的密钥类型，");
  uint32_t index = AskUint("请输入要删除的密钥索引号：");
  if (int rt = Report("ZoltCtlDestroyKey", Ctl().ZoltCtlDestroyKey(hDev, type, index))) return rt;
  std::printf("\n删除密钥成功!\n\n");
  return 0;
}

int GenerateKey(ZoltDevHandle hDev) {
  ZoltAlg type = AskAllType("请输入要生成的密钥类型，");
  uint32_t keyBits = KeyBitsOf(type);
  int32_t index = AskInt("请输入要存储的密钥索引号：");
  uint8_t sk_key[kOutBufferSize] = {}, pk_kcv[kOutBufferSize] = {};
  // The lengths go in as the buffers' capacity and come back as what the library reports. The
  // number printed is that report, while Hex shows at most the buffer.
  uint32_t skLen = sizeof sk_key, pkLen = sizeof pk_kcv;
  int rt = Ctl().ZoltCtlGenerateKey(hDev, type, keyBits, index, nullptr, 0, sk_key, &skLen, pk_kcv, &pkLen);
  if (Report("ZoltCtlGenerateKey", rt)) return rt;
  std::printf("sk_keyLen = %d, sk_key = %s\n", static_cast<int>(skLen), Hex(sk_key, skLen, sizeof sk_key).c_str());
  std::printf("pk_kcvLen = %d, pk_kcv = %s\n", static_cast<int>(pkLen), Hex(pk_kcv, pkLen, sizeof pk_kcv).c_str());
  std::printf("\n生成密钥成功!\n\n");
  return 0;
}

int Device_ImporPlaintKey(ZoltDevHandle hDev) {
  SecretBytes sm2Pub = AskKey("请输入SM2的公钥：");
  SecretBytes sm2Pri = AskKey("请输入SM2的私钥：");
  std::printf("SM2\n");
  int32_t indexSm2 = AskInt("请输入导入SM2的密钥索引号：");
  if (int rt = Report("ZoltCtlImportPlainKey",
                      Ctl().ZoltCtlImportPlainKey(hDev, ZO_ALG_SM2, indexSm2, nullptr, 0, Bytes(sm2Pri), Len(sm2Pri),
                                                  Bytes(sm2Pub), Len(sm2Pub))))
    return rt;
  std::printf("SM4\n");
  SecretBytes sm4Key = AskKey("请输入SM4的密钥：");
  int32_t indexSm4 = AskInt("请输入导入SM4的密钥索引号：");
  return Report("ZoltCtlImportPlainKey", Ctl().ZoltCtlImportPlainKey(hDev, ZO_ALG_SM4, indexSm4, nullptr, 0,
                                                                     Bytes(sm4Key), Len(sm4Key), kEmptyText, 0));
}

int Device_ChangePrikeyPwd(ZoltDevHandle hDev) {
  ZoltAlg type = AskAsymType("请输入修改私钥权限的密钥类型：");
  uint32_t index = AskUint("请输入要修改私钥权限口令的索引：");
  SecretBytes privateKeyPwd = ReadSecret("请输入新的私钥权限口令：");
  int rt = Ctl().ZoltCtlChangePrivateKeyAccessRight(hDev, type, index,
                                                    reinterpret_cast<const uint8_t*>(privateKeyPwd.data()),
                                                    static_cast<uint32_t>(privateKeyPwd.size()));
  if (Report("ZoltCtlChangePrivateKeyAccessRight", rt)) return rt;
  std::printf("\n修改私钥权限口令成功!\n\n");
  return 0;
}

int ImportAsymKey(ZoltDevHandle hDev) {
  SecretBytes sm2Sk = AskFixedKey("请输入SM2的保护私钥: ", kProtectSkLen);
  SecretBytes symmKey = AskKey("请输入随机对称密钥: ");
  SecretBytes pk = AskKey("请输入要导入的公钥: ");
  SecretBytes sk = AskKey("请输入要导入的私钥: ");
  ZoltAlg importedKeyAlg = AskAsymType("请输入要导入密钥的类型：");
  uint32_t importedKeyIndex = AskUint("请输入要导入密钥的索引：");
  int rt = Ctl().ZoltCtlImportKey(hDev, Bytes(sm2Sk), importedKeyAlg, importedKeyIndex, "", 0, Bytes(symmKey),
                                  Len(symmKey), Bytes(pk), Len(pk), Bytes(sk), Len(sk));
  if (Report("ZoltCtlImportKey", rt)) return rt;
  std::printf("导入非对称密钥成功！\n");
  return 0;
}

int ExportAsymKey(ZoltDevHandle hDev) {
  SecretBytes sm2Pk = AskFixedKey("请输入SM2的保护公钥: ", kProtectPkLen);
  ZoltAlg exportedKeyAlg = AskAsymType("请输入导出密钥的类型：");
  uint32_t exportedKeyIndex = AskUint("请输入要导出密钥的索引：");
  uint8_t symmKeyCipher[kOutBufferSize] = {}, exportedPk[kOutBufferSize] = {},
          exportedKeyCipherByPk[kOutBufferSize] = {};
  uint32_t symmLen = kOutBufferSize, pkLen = kOutBufferSize, skLen = kOutBufferSize;
  int rt = Ctl().ZoltCtlExportKey(hDev, Bytes(sm2Pk), exportedKeyAlg, exportedKeyIndex, g_pwdHashCipher, symmKeyCipher,
                                  &symmLen, exportedPk, &pkLen, exportedKeyCipherByPk, &skLen);
  if (Report("ZoltCtlExportKey", rt)) return rt;
  std::printf("导出非对称密钥成功！\n");
  std::printf("随机对称密钥：symmKeyCipherLen = %d, symmKeyCipher: %s\n\n", static_cast<int>(symmLen),
              Hex(symmKeyCipher, symmLen, kOutBufferSize).c_str());
  std::printf("导出的公钥：exportedPkLen = %d, exportedPk: %s\n", static_cast<int>(pkLen),
              Hex(exportedPk, pkLen, kOutBufferSize).c_str());
  std::printf("导出的私钥：exportedKeyCipherByPkLen = %d, exportedKeyCipherByPk: %s\n", static_cast<int>(skLen),
              Hex(exportedKeyCipherByPk, skLen, kOutBufferSize).c_str());
  return 0;
}

}  // namespace zolt::console

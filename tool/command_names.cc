#include "command_names.h"

#include <cctype>
#include <string>

#include "zolt_pcie_cmd.h"

namespace zolt::tool {
namespace {

struct CodeRow {
  unsigned index;
  std::uint32_t code;
};

// The command code of each index, which the public header does not give: the
// tool needs it to build a request's header. Each row names its index by the
// header's enumerator, and a test holds the codes against the library's table.
constexpr CodeRow kCodes[] = {
    {.index = ZOLT_CMD_RANDOM_GEN, .code = 0xC10D},
    {.index = ZOLT_CMD_SM2_GEN_KEY, .code = 0xC10E},
    {.index = ZOLT_CMD_SM2_SIGN, .code = 0xC112},
    {.index = ZOLT_CMD_SM2_VERIFY, .code = 0xC113},
    {.index = ZOLT_CMD_SM2_ENCRYPT, .code = 0xC114},
    {.index = ZOLT_CMD_SM2_DECRYPT, .code = 0xC115},
    {.index = ZOLT_CMD_SM2_KEY_EX, .code = 0xC117},
    {.index = ZOLT_CMD_SM2_GETPUB_FROMPRIV, .code = 0xC11E},
    {.index = ZOLT_CMD_SM4_GEN_KEY, .code = 0xC10F},
    {.index = ZOLT_CMD_SM4_ECB_ENCRYPT, .code = 0x9000},
    {.index = ZOLT_CMD_SM4_ECB_DECRYPT, .code = 0x9100},
    {.index = ZOLT_CMD_SM4_CBC_ENCRYPT, .code = 0x9010},
    {.index = ZOLT_CMD_SM4_CBC_DECRYPT, .code = 0x9110},
    {.index = ZOLT_CMD_SM4_GEN_MAC, .code = 0x9111},
    {.index = ZOLT_CMD_SM3_ONE_PACK, .code = 0x8000},
    {.index = ZOLT_CMD_SM3_INIT, .code = 0x8100},
    {.index = ZOLT_CMD_SM3_UPDATE, .code = 0x8200},
    {.index = ZOLT_CMD_SM3_FINAL, .code = 0x8300},
    {.index = ZOLT_CMD_SSL_GEN_MASTERKEY, .code = 0xC127},
    {.index = ZOLT_CMD_SSL_GEN_WORKEY, .code = 0xC128},
    {.index = ZOLT_CMD_PKI_SM2_SIGN, .code = 0xC112},
    {.index = ZOLT_CMD_PKI_SM2_VERIFY, .code = 0xC113},
    {.index = ZOLT_CMD_PKI_SM2_ENCRYPT, .code = 0xC114},
    {.index = ZOLT_CMD_PKI_SM2_DECRYPT, .code = 0xC115},
    {.index = ZOLT_CMD_PKI_SM2_KEY_EX, .code = 0xC117},
    {.index = ZOLT_CMD_PKI_SM4_ECB_ENCRYPT, .code = 0x9000},
    {.index = ZOLT_CMD_PKI_SM4_ECB_DECRYPT, .code = 0x9100},
    {.index = ZOLT_CMD_PKI_SM4_CBC_ENCRYPT, .code = 0x9010},
    {.index = ZOLT_CMD_PKI_SM4_CBC_DECRYPT, .code = 0x9110},
    {.index = ZOLT_CMD_PKI_SM4_GEN_MAC, .code = 0x9111},
    {.index = ZOLT_CMD_PKI_MNG_ALL_INDEX_GET, .code = 0x0861},
    {.index = ZOLT_CMD_PKI_MNG_LABEL_SET_BY_INDEX, .code = 0x0805},
    {.index = ZOLT_CMD_PKI_MNG_LABEL_GET_BY_INDEX, .code = 0x0806},
    {.index = ZOLT_CMD_PKI_MNG_INDEX_GET_BY_LABEL, .code = 0x0807},
    {.index = ZOLT_CMD_PKI_MNG_ATTR_SET_BY_INDEX, .code = 0x1001},
    {.index = ZOLT_CMD_PKI_MNG_ATTR_GET_BY_INDEX, .code = 0x1002},
    {.index = ZOLT_CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX, .code = 0x0207},
    {.index = ZOLT_CMD_PKI_MNG_SM2_IMPORT_TO_INDEX, .code = 0x0802},
    {.index = ZOLT_CMD_PKI_MNG_SM4_IMPORT_TO_INDEX, .code = 0x0803},
    {.index = ZOLT_CMD_PKI_MNG_DEL_KEY, .code = 0x0808},
    {.index = ZOLT_CMD_PKI_MNG_FLASH, .code = 0x1102},
    {.index = ZOLT_CMD_PART_GEN, .code = 0x0F01C10E},
    {.index = ZOLT_CMD_PART_SIGN, .code = 0x0F01C112},
    {.index = ZOLT_CMD_PART_DEC, .code = 0x0F01C113},
    {.index = ZOLT_CMD_PART_GEN_WORKKEY, .code = 0x0E01C10E},
    {.index = ZOLT_CMD_SM4_CTR, .code = 0x9020},
    {.index = ZOLT_CMD_SM4_CFB_ENCRYPT, .code = 0x9020},
    {.index = ZOLT_CMD_SM4_CFB_DECRYPT, .code = 0x9120},
    {.index = ZOLT_CMD_PKI_SM4_CFB_ENCRYPT, .code = 0x9020},
    {.index = ZOLT_CMD_PKI_SM4_CFB_DECRYPT, .code = 0x9120},
    {.index = ZOLT_CMD_SM1_ECB_ENCRYPT, .code = 0x1000},
    {.index = ZOLT_CMD_SM1_ECB_DECRYPT, .code = 0x1100},
    {.index = ZOLT_CMD_SM1_CBC_ENCRYPT, .code = 0x1010},
    {.index = ZOLT_CMD_SM1_CBC_DECRYPT, .code = 0x1110},
    {.index = ZOLT_CMD_SM1_CFB_ENCRYPT, .code = 0x1020},
    {.index = ZOLT_CMD_SM1_CFB_DECRYPT, .code = 0x1120},
    {.index = ZOLT_CMD_PKI_SM1_ECB_ENCRYPT, .code = 0x1000},
    {.index = ZOLT_CMD_PKI_SM1_ECB_DECRYPT, .code = 0x1100},
    {.index = ZOLT_CMD_PKI_SM1_CBC_ENCRYPT, .code = 0x1010},
    {.index = ZOLT_CMD_PKI_SM1_CBC_DECRYPT, .code = 0x1110},
    {.index = ZOLT_CMD_PKI_SM1_CFB_ENCRYPT, .code = 0x1020},
    {.index = ZOLT_CMD_PKI_SM1_CFB_DECRYPT, .code = 0x1120},
    {.index = ZOLT_CMD_SM7_ECB_ENCRYPT, .code = 0x1700},
    {.index = ZOLT_CMD_SM7_ECB_DECRYPT, .code = 0x1701},
    {.index = ZOLT_CMD_SM7_CBC_ENCRYPT, .code = 0x1710},
    {.index = ZOLT_CMD_SM7_CBC_DECRYPT, .code = 0x1711},
    {.index = ZOLT_CMD_ECC_GEN_KEY, .code = 0xC40E},
    {.index = ZOLT_CMD_ECC_SIGN, .code = 0xC412},
    {.index = ZOLT_CMD_ECC_VERIFY, .code = 0xC413},
    {.index = ZOLT_CMD_ECC_KEY_EX, .code = 0xC417},
    {.index = ZOLT_CMD_RSA_GEN_KEY, .code = 0xC40E},
    {.index = ZOLT_CMD_RSA_PRI_OP, .code = 0xC415},
    {.index = ZOLT_CMD_RSA_PUB_OP, .code = 0xC414},
    {.index = ZOLT_CMD_SYMM_GEN_KEY, .code = 0xC40F},
    {.index = ZOLT_CMD_SYMM_OP, .code = 0xC401},
    {.index = ZOLT_CMD_PKI_ECC_SIGN, .code = 0xC412},
    {.index = ZOLT_CMD_PKI_ECC_VERIFY, .code = 0xC413},
    {.index = ZOLT_CMD_PKI_ECC_KEY_EX, .code = 0xC417},
    {.index = ZOLT_CMD_PKI_RSA_PRI_OP, .code = 0xC415},
    {.index = ZOLT_CMD_PKI_RSA_PUB_OP, .code = 0xC414},
    {.index = ZOLT_CMD_PKI_SYMM_OP, .code = 0xC401},
    {.index = ZOLT_CMD_HMAC_ONE_PACK, .code = 0x8600},
    {.index = ZOLT_CMD_HMAC_INIT, .code = 0x8700},
    {.index = ZOLT_CMD_HMAC_UPDATE, .code = 0x8800},
    {.index = ZOLT_CMD_HMAC_FINAL, .code = 0x8900},
    {.index = ZOLT_CMD_PKI_HMAC_ONE_PACK, .code = 0x8600},
    {.index = ZOLT_CMD_PKI_HMAC_INIT, .code = 0x8700},
    {.index = ZOLT_CMD_PKI_HMAC_UPDATE, .code = 0x8800},
    {.index = ZOLT_CMD_PKI_HMAC_FINAL, .code = 0x8900},
};
static_assert(std::size(kCodes) == ZOLT_CMD_COUNT);
constexpr bool rows_in_order() {
  for (unsigned i = 0; i < std::size(kCodes); ++i)
    if (kCodes[i].index != i) return false;
  return true;
}
static_assert(rows_in_order());

}  // namespace

std::optional<unsigned> command_by_name(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const int index = zolt_cmd_find(upper.c_str());
  if (index < 0) return std::nullopt;
  return static_cast<unsigned>(index);
}

const char* command_name(unsigned index) { return zolt_cmd_name(index); }

std::uint32_t command_code(unsigned index) { return index < std::size(kCodes) ? kCodes[index].code : 0; }

std::optional<unsigned> command_by_code(std::uint32_t code) {
  for (const CodeRow& r : kCodes)
    if (r.code == code) return r.index;
  return std::nullopt;
}

}  // namespace zolt::tool

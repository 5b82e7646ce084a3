#include "command_names.h"

#include <cctype>
#include <string>

#include "zolt_pcie_api.h"

namespace zolt::tool {
namespace {

struct Row {
  const char* name;
  std::uint32_t code;
};

// TEMPORARY copy until the library's public command header lands.
constexpr Row kCommands[] = {
    {.name = "CMD_RANDOM_GEN", .code = 0xC10D},
    {.name = "CMD_SM2_GEN_KEY", .code = 0xC10E},
    {.name = "CMD_SM2_SIGN", .code = 0xC112},
    {.name = "CMD_SM2_VERIFY", .code = 0xC113},
    {.name = "CMD_SM2_ENCRYPT", .code = 0xC114},
    {.name = "CMD_SM2_DECRYPT", .code = 0xC115},
    {.name = "CMD_SM2_KEY_EX", .code = 0xC117},
    {.name = "CMD_SM2_GETPUB_FROMPRIV", .code = 0xC11E},
    {.name = "CMD_SM4_GEN_KEY", .code = 0xC10F},
    {.name = "CMD_SM4_ECB_ENCRYPT", .code = 0x9000},
    {.name = "CMD_SM4_ECB_DECRYPT", .code = 0x9100},
    {.name = "CMD_SM4_CBC_ENCRYPT", .code = 0x9010},
    {.name = "CMD_SM4_CBC_DECRYPT", .code = 0x9110},
    {.name = "CMD_SM4_GEN_MAC", .code = 0x9111},
    {.name = "CMD_SM3_ONE_PACK", .code = 0x8000},
    {.name = "CMD_SM3_INIT", .code = 0x8100},
    {.name = "CMD_SM3_UPDATE", .code = 0x8200},
    {.name = "CMD_SM3_FINAL", .code = 0x8300},
    {.name = "CMD_SSL_GEN_MASTERKEY", .code = 0xC127},
    {.name = "CMD_SSL_GEN_WORKEY", .code = 0xC128},
    {.name = "CMD_PKI_SM2_SIGN", .code = 0xC112},
    {.name = "CMD_PKI_SM2_VERIFY", .code = 0xC113},
    {.name = "CMD_PKI_SM2_ENCRYPT", .code = 0xC114},
    {.name = "CMD_PKI_SM2_DECRYPT", .code = 0xC115},
    {.name = "CMD_PKI_SM2_KEY_EX", .code = 0xC117},
    {.name = "CMD_PKI_SM4_ECB_ENCRYPT", .code = 0x9000},
    {.name = "CMD_PKI_SM4_ECB_DECRYPT", .code = 0x9100},
    {.name = "CMD_PKI_SM4_CBC_ENCRYPT", .code = 0x9010},
    {.name = "CMD_PKI_SM4_CBC_DECRYPT", .code = 0x9110},
    {.name = "CMD_PKI_SM4_GEN_MAC", .code = 0x9111},
    {.name = "CMD_PKI_MNG_ALL_INDEX_GET", .code = 0x0861},
    {.name = "CMD_PKI_MNG_LABEL_SET_BY_INDEX", .code = 0x0805},
    {.name = "CMD_PKI_MNG_LABEL_GET_BY_INDEX", .code = 0x0806},
    {.name = "CMD_PKI_MNG_INDEX_GET_BY_LABEL", .code = 0x0807},
    {.name = "CMD_PKI_MNG_ATTR_SET_BY_INDEX", .code = 0x1001},
    {.name = "CMD_PKI_MNG_ATTR_GET_BY_INDEX", .code = 0x1002},
    {.name = "CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX", .code = 0x0207},
    {.name = "CMD_PKI_MNG_SM2_IMPORT_TO_INDEX", .code = 0x0802},
    {.name = "CMD_PKI_MNG_SM4_IMPORT_TO_INDEX", .code = 0x0803},
    {.name = "CMD_PKI_MNG_DEL_KEY", .code = 0x0808},
    {.name = "CMD_PKI_MNG_FLASH", .code = 0x1102},
    {.name = "CMD_PART_GEN", .code = 0x0F01C10E},
    {.name = "CMD_PART_SIGN", .code = 0x0F01C112},
    {.name = "CMD_PART_DEC", .code = 0x0F01C113},
    {.name = "CMD_PART_GEN_WORKKEY", .code = 0x0E01C10E},
    {.name = "CMD_SM4_CTR", .code = 0x9020},
    {.name = "CMD_SM4_CFB_ENCRYPT", .code = 0x9020},
    {.name = "CMD_SM4_CFB_DECRYPT", .code = 0x9120},
    {.name = "CMD_PKI_SM4_CFB_ENCRYPT", .code = 0x9020},
    {.name = "CMD_PKI_SM4_CFB_DECRYPT", .code = 0x9120},
    {.name = "CMD_SM1_ECB_ENCRYPT", .code = 0x1000},
    {.name = "CMD_SM1_ECB_DECRYPT", .code = 0x1100},
    {.name = "CMD_SM1_CBC_ENCRYPT", .code = 0x1010},
    {.name = "CMD_SM1_CBC_DECRYPT", .code = 0x1110},
    {.name = "CMD_SM1_CFB_ENCRYPT", .code = 0x1020},
    {.name = "CMD_SM1_CFB_DECRYPT", .code = 0x1120},
    {.name = "CMD_PKI_SM1_ECB_ENCRYPT", .code = 0x1000},
    {.name = "CMD_PKI_SM1_ECB_DECRYPT", .code = 0x1100},
    {.name = "CMD_PKI_SM1_CBC_ENCRYPT", .code = 0x1010},
    {.name = "CMD_PKI_SM1_CBC_DECRYPT", .code = 0x1110},
    {.name = "CMD_PKI_SM1_CFB_ENCRYPT", .code = 0x1020},
    {.name = "CMD_PKI_SM1_CFB_DECRYPT", .code = 0x1120},
    {.name = "CMD_SM7_ECB_ENCRYPT", .code = 0x1700},
    {.name = "CMD_SM7_ECB_DECRYPT", .code = 0x1701},
    {.name = "CMD_SM7_CBC_ENCRYPT", .code = 0x1710},
    {.name = "CMD_SM7_CBC_DECRYPT", .code = 0x1711},
    {.name = "CMD_ECC_GEN_KEY", .code = 0xC40E},
    {.name = "CMD_ECC_SIGN", .code = 0xC412},
    {.name = "CMD_ECC_VERIFY", .code = 0xC413},
    {.name = "CMD_ECC_KEY_EX", .code = 0xC417},
    {.name = "CMD_RSA_GEN_KEY", .code = 0xC40E},
    {.name = "CMD_RSA_PRI_OP", .code = 0xC415},
    {.name = "CMD_RSA_PUB_OP", .code = 0xC414},
    {.name = "CMD_SYMM_GEN_KEY", .code = 0xC40F},
    {.name = "CMD_SYMM_OP", .code = 0xC401},
    {.name = "CMD_PKI_ECC_SIGN", .code = 0xC412},
    {.name = "CMD_PKI_ECC_VERIFY", .code = 0xC413},
    {.name = "CMD_PKI_ECC_KEY_EX", .code = 0xC417},
    {.name = "CMD_PKI_RSA_PRI_OP", .code = 0xC415},
    {.name = "CMD_PKI_RSA_PUB_OP", .code = 0xC414},
    {.name = "CMD_PKI_SYMM_OP", .code = 0xC401},
    {.name = "CMD_HMAC_ONE_PACK", .code = 0x8600},
    {.name = "CMD_HMAC_INIT", .code = 0x8700},
    {.name = "CMD_HMAC_UPDATE", .code = 0x8800},
    {.name = "CMD_HMAC_FINAL", .code = 0x8900},
    {.name = "CMD_PKI_HMAC_ONE_PACK", .code = 0x8600},
    {.name = "CMD_PKI_HMAC_INIT", .code = 0x8700},
    {.name = "CMD_PKI_HMAC_UPDATE", .code = 0x8800},
    {.name = "CMD_PKI_HMAC_FINAL", .code = 0x8900},
};
static_assert(std::size(kCommands) == ZOLT_CMD_COUNT);

}  // namespace

std::optional<unsigned> command_by_name(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.rfind("CMD_", 0) != 0) upper = "CMD_" + upper;
  for (unsigned i = 0; i < std::size(kCommands); ++i)
    if (upper == kCommands[i].name) return i;
  return std::nullopt;
}

const char* command_name(unsigned index) { return index < std::size(kCommands) ? kCommands[index].name : nullptr; }

std::uint32_t command_code(unsigned index) { return index < std::size(kCommands) ? kCommands[index].code : 0; }

std::optional<unsigned> command_by_code(std::uint32_t code) {
  for (unsigned i = 0; i < std::size(kCommands); ++i)
    if (kCommands[i].code == code) return i;
  return std::nullopt;
}

}  // namespace zolt::tool

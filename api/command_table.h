// The 89 commands the library knows, by command index.
#pragma once

#include <array>
#include <cstdint>

namespace zolt {

struct CommandRow {
  std::uint32_t index;
  std::uint32_t code;     // compared with the frame's 16-bit command code, unmasked
  std::uint32_t poll_ns;  // pause before each read while waiting for the answer
};

struct CommandName {
  std::uint32_t index;
  const char* name;
};

inline constexpr std::size_t kCommandCount = 89;

namespace detail {
struct CommandSpec {
  std::uint32_t index, code, poll_ns;
  const char* name;
};
inline constexpr CommandSpec kCommands[kCommandCount] = {
    {0, 0xC10D, 10000, "CMD_RANDOM_GEN"},
    {1, 0xC10E, 30000, "CMD_SM2_GEN_KEY"},
    {2, 0xC112, 30000, "CMD_SM2_SIGN"},
    {3, 0xC113, 30000, "CMD_SM2_VERIFY"},
    {4, 0xC114, 30000, "CMD_SM2_ENCRYPT"},
    {5, 0xC115, 30000, "CMD_SM2_DECRYPT"},
    {6, 0xC117, 300000, "CMD_SM2_KEY_EX"},
    {7, 0xC11E, 30000, "CMD_SM2_GETPUB_FROMPRIV"},
    {8, 0xC10F, 100000, "CMD_SM4_GEN_KEY"},
    {9, 0x9000, 8000, "CMD_SM4_ECB_ENCRYPT"},
    {10, 0x9100, 8000, "CMD_SM4_ECB_DECRYPT"},
    {11, 0x9010, 8000, "CMD_SM4_CBC_ENCRYPT"},
    {12, 0x9110, 8000, "CMD_SM4_CBC_DECRYPT"},
    {13, 0x9111, 8000, "CMD_SM4_GEN_MAC"},
    {14, 0x8000, 30000, "CMD_SM3_ONE_PACK"},
    {15, 0x8100, 30000, "CMD_SM3_INIT"},
    {16, 0x8200, 30000, "CMD_SM3_UPDATE"},
    {17, 0x8300, 30000, "CMD_SM3_FINAL"},
    {18, 0xC127, 30000, "CMD_SSL_GEN_MASTERKEY"},
    {19, 0xC128, 30000, "CMD_SSL_GEN_WORKEY"},
    {20, 0xC112, 30000, "CMD_PKI_SM2_SIGN"},
    {21, 0xC113, 30000, "CMD_PKI_SM2_VERIFY"},
    {22, 0xC114, 30000, "CMD_PKI_SM2_ENCRYPT"},
    {23, 0xC115, 30000, "CMD_PKI_SM2_DECRYPT"},
    {24, 0xC117, 300000, "CMD_PKI_SM2_KEY_EX"},
    {25, 0x9000, 8000, "CMD_PKI_SM4_ECB_ENCRYPT"},
    {26, 0x9100, 8000, "CMD_PKI_SM4_ECB_DECRYPT"},
    {27, 0x9010, 8000, "CMD_PKI_SM4_CBC_ENCRYPT"},
    {28, 0x9110, 8000, "CMD_PKI_SM4_CBC_DECRYPT"},
    {29, 0x9111, 8000, "CMD_PKI_SM4_GEN_MAC"},
    {30, 0x0861, 100000, "CMD_PKI_MNG_ALL_INDEX_GET"},
    {31, 0x0805, 100000, "CMD_PKI_MNG_LABEL_SET_BY_INDEX"},
    {32, 0x0806, 100000, "CMD_PKI_MNG_LABEL_GET_BY_INDEX"},
    {33, 0x0807, 100000, "CMD_PKI_MNG_INDEX_GET_BY_LABEL"},
    {34, 0x1001, 100000, "CMD_PKI_MNG_ATTR_SET_BY_INDEX"},
    {35, 0x1002, 100000, "CMD_PKI_MNG_ATTR_GET_BY_INDEX"},
    {36, 0x0207, 100000, "CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX"},
    {37, 0x0802, 100000, "CMD_PKI_MNG_SM2_IMPORT_TO_INDEX"},
    {38, 0x0803, 100000, "CMD_PKI_MNG_SM4_IMPORT_TO_INDEX"},
    {39, 0x0808, 100000, "CMD_PKI_MNG_DEL_KEY"},
    {40, 0x1102, 100000, "CMD_PKI_MNG_FLASH"},
    {41, 0x0F01C10E, 30000, "CMD_PART_GEN"},
    {42, 0x0F01C112, 30000, "CMD_PART_SIGN"},
    {43, 0x0F01C113, 30000, "CMD_PART_DEC"},
    {44, 0x0E01C10E, 30000, "CMD_PART_GEN_WORKKEY"},
    {45, 0x9020, 8000, "CMD_SM4_CTR"},
    {46, 0x9020, 8000, "CMD_SM4_CFB_ENCRYPT"},
    {47, 0x9120, 8000, "CMD_SM4_CFB_DECRYPT"},
    {48, 0x9020, 8000, "CMD_PKI_SM4_CFB_ENCRYPT"},
    {49, 0x9120, 8000, "CMD_PKI_SM4_CFB_DECRYPT"},
    {50, 0x1000, 10000, "CMD_SM1_ECB_ENCRYPT"},
    {51, 0x1100, 10000, "CMD_SM1_ECB_DECRYPT"},
    {52, 0x1010, 10000, "CMD_SM1_CBC_ENCRYPT"},
    {53, 0x1110, 10000, "CMD_SM1_CBC_DECRYPT"},
    {54, 0x1020, 10000, "CMD_SM1_CFB_ENCRYPT"},
    {55, 0x1120, 10000, "CMD_SM1_CFB_DECRYPT"},
    {56, 0x1000, 10000, "CMD_PKI_SM1_ECB_ENCRYPT"},
    {57, 0x1100, 10000, "CMD_PKI_SM1_ECB_DECRYPT"},
    {58, 0x1010, 10000, "CMD_PKI_SM1_CBC_ENCRYPT"},
    {59, 0x1110, 10000, "CMD_PKI_SM1_CBC_DECRYPT"},
    {60, 0x1020, 10000, "CMD_PKI_SM1_CFB_ENCRYPT"},
    {61, 0x1120, 10000, "CMD_PKI_SM1_CFB_DECRYPT"},
    {62, 0x1700, 500000, "CMD_SM7_ECB_ENCRYPT"},
    {63, 0x1701, 500000, "CMD_SM7_ECB_DECRYPT"},
    {64, 0x1710, 500000, "CMD_SM7_CBC_ENCRYPT"},
    {65, 0x1711, 500000, "CMD_SM7_CBC_DECRYPT"},
    {66, 0xC40E, 500000, "CMD_ECC_GEN_KEY"},
    {67, 0xC412, 500000, "CMD_ECC_SIGN"},
    {68, 0xC413, 500000, "CMD_ECC_VERIFY"},
    {69, 0xC417, 500000, "CMD_ECC_KEY_EX"},
    {70, 0xC40E, 500000, "CMD_RSA_GEN_KEY"},
    {71, 0xC415, 500000, "CMD_RSA_PRI_OP"},
    {72, 0xC414, 500000, "CMD_RSA_PUB_OP"},
    {73, 0xC40F, 500000, "CMD_SYMM_GEN_KEY"},
    {74, 0xC401, 500000, "CMD_SYMM_OP"},
    {75, 0xC412, 500000, "CMD_PKI_ECC_SIGN"},
    {76, 0xC413, 500000, "CMD_PKI_ECC_VERIFY"},
    {77, 0xC417, 500000, "CMD_PKI_ECC_KEY_EX"},
    {78, 0xC415, 500000, "CMD_PKI_RSA_PRI_OP"},
    {79, 0xC414, 500000, "CMD_PKI_RSA_PUB_OP"},
    {80, 0xC401, 500000, "CMD_PKI_SYMM_OP"},
    {81, 0x8600, 8000, "CMD_HMAC_ONE_PACK"},
    {82, 0x8700, 8000, "CMD_HMAC_INIT"},
    {83, 0x8800, 8000, "CMD_HMAC_UPDATE"},
    {84, 0x8900, 8000, "CMD_HMAC_FINAL"},
    {85, 0x8600, 8000, "CMD_PKI_HMAC_ONE_PACK"},
    {86, 0x8700, 8000, "CMD_PKI_HMAC_INIT"},
    {87, 0x8800, 8000, "CMD_PKI_HMAC_UPDATE"},
    {88, 0x8900, 8000, "CMD_PKI_HMAC_FINAL"},
};
template <typename Row, typename F>
constexpr std::array<Row, kCommandCount> project(F f) {
  std::array<Row, kCommandCount> rows{};
  for (std::size_t i = 0; i < kCommandCount; ++i) rows[i] = f(kCommands[i]);
  return rows;
}
}  // namespace detail

// Rows 41 to 44 hold codes wider than 16 bits, so no frame ever matches them.
inline constexpr std::array<CommandRow, kCommandCount> st_cmdlist =
    detail::project<CommandRow>([](const detail::CommandSpec& c) { return CommandRow{c.index, c.code, c.poll_ns}; });
inline constexpr std::array<CommandName, kCommandCount> st_cmdliststr =
    detail::project<CommandName>([](const detail::CommandSpec& c) { return CommandName{c.index, c.name}; });

static_assert([] {
  for (std::size_t i = 0; i < kCommandCount; ++i)
    if (st_cmdlist[i].index != i || st_cmdliststr[i].index != i) return false;
  return true;
}());

// The frame's command-code field matches row `index`; the caller has checked index < 89.
constexpr bool code_matches(std::uint32_t index, std::uint32_t frame_code16) {
  return st_cmdlist[index].code == frame_code16;
}

}  // namespace zolt

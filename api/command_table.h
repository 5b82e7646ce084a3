// The 89 commands the library knows, by command index.
#pragma once

#include <array>
#include <cstdint>

#include "zolt_pcie_cmd.h"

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

inline constexpr std::size_t kCommandCount = ZOLT_CMD_COUNT;

namespace detail {
struct CommandSpec {
  std::uint32_t index, code, poll_ns;
  const char* name;
};
// Each row takes its index from the public header's enumerator of the same
// name, so the two cannot drift: the index must equal the row's position.
#define ZOLT_ROW(name, code, poll_ns) {ZOLT_##name, code, poll_ns, #name}
inline constexpr CommandSpec kCommands[kCommandCount] = {
    /*  0 */ ZOLT_ROW(CMD_RANDOM_GEN, 0xC10D, 10000),
    /*  1 */ ZOLT_ROW(CMD_SM2_GEN_KEY, 0xC10E, 30000),
    /*  2 */ ZOLT_ROW(CMD_SM2_SIGN, 0xC112, 30000),
    /*  3 */ ZOLT_ROW(CMD_SM2_VERIFY, 0xC113, 30000),
    /*  4 */ ZOLT_ROW(CMD_SM2_ENCRYPT, 0xC114, 30000),
    /*  5 */ ZOLT_ROW(CMD_SM2_DECRYPT, 0xC115, 30000),
    /*  6 */ ZOLT_ROW(CMD_SM2_KEY_EX, 0xC117, 300000),
    /*  7 */ ZOLT_ROW(CMD_SM2_GETPUB_FROMPRIV, 0xC11E, 30000),
    /*  8 */ ZOLT_ROW(CMD_SM4_GEN_KEY, 0xC10F, 100000),
    /*  9 */ ZOLT_ROW(CMD_SM4_ECB_ENCRYPT, 0x9000, 8000),
    /* 10 */ ZOLT_ROW(CMD_SM4_ECB_DECRYPT, 0x9100, 8000),
    /* 11 */ ZOLT_ROW(CMD_SM4_CBC_ENCRYPT, 0x9010, 8000),
    /* 12 */ ZOLT_ROW(CMD_SM4_CBC_DECRYPT, 0x9110, 8000),
    /* 13 */ ZOLT_ROW(CMD_SM4_GEN_MAC, 0x9111, 8000),
    /* 14 */ ZOLT_ROW(CMD_SM3_ONE_PACK, 0x8000, 30000),
    /* 15 */ ZOLT_ROW(CMD_SM3_INIT, 0x8100, 30000),
    /* 16 */ ZOLT_ROW(CMD_SM3_UPDATE, 0x8200, 30000),
    /* 17 */ ZOLT_ROW(CMD_SM3_FINAL, 0x8300, 30000),
    /* 18 */ ZOLT_ROW(CMD_SSL_GEN_MASTERKEY, 0xC127, 30000),
    /* 19 */ ZOLT_ROW(CMD_SSL_GEN_WORKEY, 0xC128, 30000),
    /* 20 */ ZOLT_ROW(CMD_PKI_SM2_SIGN, 0xC112, 30000),
    /* 21 */ ZOLT_ROW(CMD_PKI_SM2_VERIFY, 0xC113, 30000),
    /* 22 */ ZOLT_ROW(CMD_PKI_SM2_ENCRYPT, 0xC114, 30000),
    /* 23 */ ZOLT_ROW(CMD_PKI_SM2_DECRYPT, 0xC115, 30000),
    /* 24 */ ZOLT_ROW(CMD_PKI_SM2_KEY_EX, 0xC117, 300000),
    /* 25 */ ZOLT_ROW(CMD_PKI_SM4_ECB_ENCRYPT, 0x9000, 8000),
    /* 26 */ ZOLT_ROW(CMD_PKI_SM4_ECB_DECRYPT, 0x9100, 8000),
    /* 27 */ ZOLT_ROW(CMD_PKI_SM4_CBC_ENCRYPT, 0x9010, 8000),
    /* 28 */ ZOLT_ROW(CMD_PKI_SM4_CBC_DECRYPT, 0x9110, 8000),
    /* 29 */ ZOLT_ROW(CMD_PKI_SM4_GEN_MAC, 0x9111, 8000),
    /* 30 */ ZOLT_ROW(CMD_PKI_MNG_ALL_INDEX_GET, 0x0861, 100000),
    /* 31 */ ZOLT_ROW(CMD_PKI_MNG_LABEL_SET_BY_INDEX, 0x0805, 100000),
    /* 32 */ ZOLT_ROW(CMD_PKI_MNG_LABEL_GET_BY_INDEX, 0x0806, 100000),
    /* 33 */ ZOLT_ROW(CMD_PKI_MNG_INDEX_GET_BY_LABEL, 0x0807, 100000),
    /* 34 */ ZOLT_ROW(CMD_PKI_MNG_ATTR_SET_BY_INDEX, 0x1001, 100000),
    /* 35 */ ZOLT_ROW(CMD_PKI_MNG_ATTR_GET_BY_INDEX, 0x1002, 100000),
    /* 36 */ ZOLT_ROW(CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX, 0x0207, 100000),
    /* 37 */ ZOLT_ROW(CMD_PKI_MNG_SM2_IMPORT_TO_INDEX, 0x0802, 100000),
    /* 38 */ ZOLT_ROW(CMD_PKI_MNG_SM4_IMPORT_TO_INDEX, 0x0803, 100000),
    /* 39 */ ZOLT_ROW(CMD_PKI_MNG_DEL_KEY, 0x0808, 100000),
    /* 40 */ ZOLT_ROW(CMD_PKI_MNG_FLASH, 0x1102, 100000),
    /* 41 */ ZOLT_ROW(CMD_PART_GEN, 0x0F01C10E, 30000),
    /* 42 */ ZOLT_ROW(CMD_PART_SIGN, 0x0F01C112, 30000),
    /* 43 */ ZOLT_ROW(CMD_PART_DEC, 0x0F01C113, 30000),
    /* 44 */ ZOLT_ROW(CMD_PART_GEN_WORKKEY, 0x0E01C10E, 30000),
    /* 45 */ ZOLT_ROW(CMD_SM4_CTR, 0x9020, 8000),
    /* 46 */ ZOLT_ROW(CMD_SM4_CFB_ENCRYPT, 0x9020, 8000),
    /* 47 */ ZOLT_ROW(CMD_SM4_CFB_DECRYPT, 0x9120, 8000),
    /* 48 */ ZOLT_ROW(CMD_PKI_SM4_CFB_ENCRYPT, 0x9020, 8000),
    /* 49 */ ZOLT_ROW(CMD_PKI_SM4_CFB_DECRYPT, 0x9120, 8000),
    /* 50 */ ZOLT_ROW(CMD_SM1_ECB_ENCRYPT, 0x1000, 10000),
    /* 51 */ ZOLT_ROW(CMD_SM1_ECB_DECRYPT, 0x1100, 10000),
    /* 52 */ ZOLT_ROW(CMD_SM1_CBC_ENCRYPT, 0x1010, 10000),
    /* 53 */ ZOLT_ROW(CMD_SM1_CBC_DECRYPT, 0x1110, 10000),
    /* 54 */ ZOLT_ROW(CMD_SM1_CFB_ENCRYPT, 0x1020, 10000),
    /* 55 */ ZOLT_ROW(CMD_SM1_CFB_DECRYPT, 0x1120, 10000),
    /* 56 */ ZOLT_ROW(CMD_PKI_SM1_ECB_ENCRYPT, 0x1000, 10000),
    /* 57 */ ZOLT_ROW(CMD_PKI_SM1_ECB_DECRYPT, 0x1100, 10000),
    /* 58 */ ZOLT_ROW(CMD_PKI_SM1_CBC_ENCRYPT, 0x1010, 10000),
    /* 59 */ ZOLT_ROW(CMD_PKI_SM1_CBC_DECRYPT, 0x1110, 10000),
    /* 60 */ ZOLT_ROW(CMD_PKI_SM1_CFB_ENCRYPT, 0x1020, 10000),
    /* 61 */ ZOLT_ROW(CMD_PKI_SM1_CFB_DECRYPT, 0x1120, 10000),
    /* 62 */ ZOLT_ROW(CMD_SM7_ECB_ENCRYPT, 0x1700, 500000),
    /* 63 */ ZOLT_ROW(CMD_SM7_ECB_DECRYPT, 0x1701, 500000),
    /* 64 */ ZOLT_ROW(CMD_SM7_CBC_ENCRYPT, 0x1710, 500000),
    /* 65 */ ZOLT_ROW(CMD_SM7_CBC_DECRYPT, 0x1711, 500000),
    /* 66 */ ZOLT_ROW(CMD_ECC_GEN_KEY, 0xC40E, 500000),
    /* 67 */ ZOLT_ROW(CMD_ECC_SIGN, 0xC412, 500000),
    /* 68 */ ZOLT_ROW(CMD_ECC_VERIFY, 0xC413, 500000),
    /* 69 */ ZOLT_ROW(CMD_ECC_KEY_EX, 0xC417, 500000),
    /* 70 */ ZOLT_ROW(CMD_RSA_GEN_KEY, 0xC40E, 500000),
    /* 71 */ ZOLT_ROW(CMD_RSA_PRI_OP, 0xC415, 500000),
    /* 72 */ ZOLT_ROW(CMD_RSA_PUB_OP, 0xC414, 500000),
    /* 73 */ ZOLT_ROW(CMD_SYMM_GEN_KEY, 0xC40F, 500000),
    /* 74 */ ZOLT_ROW(CMD_SYMM_OP, 0xC401, 500000),
    /* 75 */ ZOLT_ROW(CMD_PKI_ECC_SIGN, 0xC412, 500000),
    /* 76 */ ZOLT_ROW(CMD_PKI_ECC_VERIFY, 0xC413, 500000),
    /* 77 */ ZOLT_ROW(CMD_PKI_ECC_KEY_EX, 0xC417, 500000),
    /* 78 */ ZOLT_ROW(CMD_PKI_RSA_PRI_OP, 0xC415, 500000),
    /* 79 */ ZOLT_ROW(CMD_PKI_RSA_PUB_OP, 0xC414, 500000),
    /* 80 */ ZOLT_ROW(CMD_PKI_SYMM_OP, 0xC401, 500000),
    /* 81 */ ZOLT_ROW(CMD_HMAC_ONE_PACK, 0x8600, 8000),
    /* 82 */ ZOLT_ROW(CMD_HMAC_INIT, 0x8700, 8000),
    /* 83 */ ZOLT_ROW(CMD_HMAC_UPDATE, 0x8800, 8000),
    /* 84 */ ZOLT_ROW(CMD_HMAC_FINAL, 0x8900, 8000),
    /* 85 */ ZOLT_ROW(CMD_PKI_HMAC_ONE_PACK, 0x8600, 8000),
    /* 86 */ ZOLT_ROW(CMD_PKI_HMAC_INIT, 0x8700, 8000),
    /* 87 */ ZOLT_ROW(CMD_PKI_HMAC_UPDATE, 0x8800, 8000),
    /* 88 */ ZOLT_ROW(CMD_PKI_HMAC_FINAL, 0x8900, 8000),
};
#undef ZOLT_ROW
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

/* zolt_pcie_cmd: the 89 commands the library knows, by command index, for
 * zolt_pcie_cmd_run, zolt_pcie_cmd_run_endian, zolt_pcie_cmd_write and
 * zolt_pcie_cmd_read.
 *
 * A request frame's command-code field (bytes 8-9) must carry the code of the
 * index's command; several indexes share a code (the stored-key "PKI" forms
 * are told apart by the qualifier, bytes 10-11, which the library does not
 * compare), and indexes 41 to 44 have codes wider than 16 bits that no frame
 * can carry. The names are the library's own: its log lines name a command by
 * the text zolt_cmd_name() returns. Header only: nothing here is exported by
 * the library. In C++ the functions are constexpr.
 */
#ifndef ZOLT_PCIE_CMD_H
#define ZOLT_PCIE_CMD_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "zolt_pcie_api.h"

/* The one list of the commands, row by row: X(name, index, command code, poll
 * interval in nanoseconds). The poll interval is the pause before each read
 * while the library waits for the command's answer. Expand it with a macro of
 * four parameters; the enum, the names, the codes below and the library's own
 * table are all made from it. */
/* clang-format off */
#define ZOLT_COMMANDS(X) \
  X(CMD_RANDOM_GEN,                       0, 0xC10D,      10000) \
  X(CMD_SM2_GEN_KEY,                      1, 0xC10E,      30000) \
  X(CMD_SM2_SIGN,                         2, 0xC112,      30000) \
  X(CMD_SM2_VERIFY,                       3, 0xC113,      30000) \
  X(CMD_SM2_ENCRYPT,                      4, 0xC114,      30000) \
  X(CMD_SM2_DECRYPT,                      5, 0xC115,      30000) \
  X(CMD_SM2_KEY_EX,                       6, 0xC117,     300000) \
  X(CMD_SM2_GETPUB_FROMPRIV,              7, 0xC11E,      30000) \
  X(CMD_SM4_GEN_KEY,                      8, 0xC10F,     100000) \
  X(CMD_SM4_ECB_ENCRYPT,                  9, 0x9000,       8000) \
  X(CMD_SM4_ECB_DECRYPT,                 10, 0x9100,       8000) \
  X(CMD_SM4_CBC_ENCRYPT,                 11, 0x9010,       8000) \
  X(CMD_SM4_CBC_DECRYPT,                 12, 0x9110,       8000) \
  X(CMD_SM4_GEN_MAC,                     13, 0x9111,       8000) \
  X(CMD_SM3_ONE_PACK,                    14, 0x8000,      30000) \
  X(CMD_SM3_INIT,                        15, 0x8100,      30000) \
  X(CMD_SM3_UPDATE,                      16, 0x8200,      30000) \
  X(CMD_SM3_FINAL,                       17, 0x8300,      30000) \
  X(CMD_SSL_GEN_MASTERKEY,               18, 0xC127,      30000) \
  X(CMD_SSL_GEN_WORKEY,                  19, 0xC128,      30000) \
  X(CMD_PKI_SM2_SIGN,                    20, 0xC112,      30000) \
  X(CMD_PKI_SM2_VERIFY,                  21, 0xC113,      30000) \
  X(CMD_PKI_SM2_ENCRYPT,                 22, 0xC114,      30000) \
  X(CMD_PKI_SM2_DECRYPT,                 23, 0xC115,      30000) \
  X(CMD_PKI_SM2_KEY_EX,                  24, 0xC117,     300000) \
  X(CMD_PKI_SM4_ECB_ENCRYPT,             25, 0x9000,       8000) \
  X(CMD_PKI_SM4_ECB_DECRYPT,             26, 0x9100,       8000) \
  X(CMD_PKI_SM4_CBC_ENCRYPT,             27, 0x9010,       8000) \
  X(CMD_PKI_SM4_CBC_DECRYPT,             28, 0x9110,       8000) \
  X(CMD_PKI_SM4_GEN_MAC,                 29, 0x9111,       8000) \
  X(CMD_PKI_MNG_ALL_INDEX_GET,           30, 0x0861,     100000) \
  X(CMD_PKI_MNG_LABEL_SET_BY_INDEX,      31, 0x0805,     100000) \
  X(CMD_PKI_MNG_LABEL_GET_BY_INDEX,      32, 0x0806,     100000) \
  X(CMD_PKI_MNG_INDEX_GET_BY_LABEL,      33, 0x0807,     100000) \
  X(CMD_PKI_MNG_ATTR_SET_BY_INDEX,       34, 0x1001,     100000) \
  X(CMD_PKI_MNG_ATTR_GET_BY_INDEX,       35, 0x1002,     100000) \
  X(CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX, 36, 0x0207,     100000) \
  X(CMD_PKI_MNG_SM2_IMPORT_TO_INDEX,     37, 0x0802,     100000) \
  X(CMD_PKI_MNG_SM4_IMPORT_TO_INDEX,     38, 0x0803,     100000) \
  X(CMD_PKI_MNG_DEL_KEY,                 39, 0x0808,     100000) \
  X(CMD_PKI_MNG_FLASH,                   40, 0x1102,     100000) \
  X(CMD_PART_GEN,                        41, 0x0F01C10E,  30000) \
  X(CMD_PART_SIGN,                       42, 0x0F01C112,  30000) \
  X(CMD_PART_DEC,                        43, 0x0F01C113,  30000) \
  X(CMD_PART_GEN_WORKKEY,                44, 0x0E01C10E,  30000) \
  X(CMD_SM4_CTR,                         45, 0x9020,       8000) \
  X(CMD_SM4_CFB_ENCRYPT,                 46, 0x9020,       8000) \
  X(CMD_SM4_CFB_DECRYPT,                 47, 0x9120,       8000) \
  X(CMD_PKI_SM4_CFB_ENCRYPT,             48, 0x9020,       8000) \
  X(CMD_PKI_SM4_CFB_DECRYPT,             49, 0x9120,       8000) \
  X(CMD_SM1_ECB_ENCRYPT,                 50, 0x1000,      10000) \
  X(CMD_SM1_ECB_DECRYPT,                 51, 0x1100,      10000) \
  X(CMD_SM1_CBC_ENCRYPT,                 52, 0x1010,      10000) \
  X(CMD_SM1_CBC_DECRYPT,                 53, 0x1110,      10000) \
  X(CMD_SM1_CFB_ENCRYPT,                 54, 0x1020,      10000) \
  X(CMD_SM1_CFB_DECRYPT,                 55, 0x1120,      10000) \
  X(CMD_PKI_SM1_ECB_ENCRYPT,             56, 0x1000,      10000) \
  X(CMD_PKI_SM1_ECB_DECRYPT,             57, 0x1100,      10000) \
  X(CMD_PKI_SM1_CBC_ENCRYPT,             58, 0x1010,      10000) \
  X(CMD_PKI_SM1_CBC_DECRYPT,             59, 0x1110,      10000) \
  X(CMD_PKI_SM1_CFB_ENCRYPT,             60, 0x1020,      10000) \
  X(CMD_PKI_SM1_CFB_DECRYPT,             61, 0x1120,      10000) \
  X(CMD_SM7_ECB_ENCRYPT,                 62, 0x1700,     500000) \
  X(CMD_SM7_ECB_DECRYPT,                 63, 0x1701,     500000) \
  X(CMD_SM7_CBC_ENCRYPT,                 64, 0x1710,     500000) \
  X(CMD_SM7_CBC_DECRYPT,                 65, 0x1711,     500000) \
  X(CMD_ECC_GEN_KEY,                     66, 0xC40E,     500000) \
  X(CMD_ECC_SIGN,                        67, 0xC412,     500000) \
  X(CMD_ECC_VERIFY,                      68, 0xC413,     500000) \
  X(CMD_ECC_KEY_EX,                      69, 0xC417,     500000) \
  X(CMD_RSA_GEN_KEY,                     70, 0xC40E,     500000) \
  X(CMD_RSA_PRI_OP,                      71, 0xC415,     500000) \
  X(CMD_RSA_PUB_OP,                      72, 0xC414,     500000) \
  X(CMD_SYMM_GEN_KEY,                    73, 0xC40F,     500000) \
  X(CMD_SYMM_OP,                         74, 0xC401,     500000) \
  X(CMD_PKI_ECC_SIGN,                    75, 0xC412,     500000) \
  X(CMD_PKI_ECC_VERIFY,                  76, 0xC413,     500000) \
  X(CMD_PKI_ECC_KEY_EX,                  77, 0xC417,     500000) \
  X(CMD_PKI_RSA_PRI_OP,                  78, 0xC415,     500000) \
  X(CMD_PKI_RSA_PUB_OP,                  79, 0xC414,     500000) \
  X(CMD_PKI_SYMM_OP,                     80, 0xC401,     500000) \
  X(CMD_HMAC_ONE_PACK,                   81, 0x8600,       8000) \
  X(CMD_HMAC_INIT,                       82, 0x8700,       8000) \
  X(CMD_HMAC_UPDATE,                     83, 0x8800,       8000) \
  X(CMD_HMAC_FINAL,                      84, 0x8900,       8000) \
  X(CMD_PKI_HMAC_ONE_PACK,               85, 0x8600,       8000) \
  X(CMD_PKI_HMAC_INIT,                   86, 0x8700,       8000) \
  X(CMD_PKI_HMAC_UPDATE,                 87, 0x8800,       8000) \
  X(CMD_PKI_HMAC_FINAL,                  88, 0x8900,       8000)
/* clang-format on */

#ifdef __cplusplus
#define ZOLT_CMD_FN static constexpr
extern "C" {
#else
#define ZOLT_CMD_FN static inline
#endif

#define ZOLT_CMD_ENUM_ROW_(name, index, code, poll_ns) ZOLT_##name = (index),
enum zolt_cmd_index { ZOLT_COMMANDS(ZOLT_CMD_ENUM_ROW_) };
#undef ZOLT_CMD_ENUM_ROW_

/* Each command's code by its name, for tables keyed by code:
 * ZOLT_CODE_CMD_SM4_ECB_ENCRYPT is 0x9000. */
#define ZOLT_CMD_CODE_ENUM_ROW_(name, index, code, poll_ns) ZOLT_CODE_##name = (code),
enum zolt_cmd_code_value { ZOLT_COMMANDS(ZOLT_CMD_CODE_ENUM_ROW_) };
#undef ZOLT_CMD_CODE_ENUM_ROW_

/* The command's name as the library logs it ("CMD_RANDOM_GEN" for 0), or
 * NULL for an index of ZOLT_CMD_COUNT or more. */
ZOLT_CMD_FN const char *zolt_cmd_name(unsigned int index) {
  switch (index) {
#define ZOLT_CMD_NAME_ROW_(name, index, code, poll_ns) \
  case index: return #name;
    ZOLT_COMMANDS(ZOLT_CMD_NAME_ROW_)
#undef ZOLT_CMD_NAME_ROW_
  }
  return NULL;
}

/* The command code a request frame for the index must carry (compared with
 * the frame's 16-bit field as it stands, so codes wider than 16 bits never
 * match), or 0 for an index of ZOLT_CMD_COUNT or more. */
ZOLT_CMD_FN uint32_t zolt_cmd_code(unsigned int index) {
  switch (index) {
#define ZOLT_CMD_CODE_ROW_(name, index, code, poll_ns) \
  case index: return code;
    ZOLT_COMMANDS(ZOLT_CMD_CODE_ROW_) /* NOLINT(bugprone-branch-clone): the stored-key forms share codes */
#undef ZOLT_CMD_CODE_ROW_
  }
  return 0;
}

/* The index whose name is `name` ("CMD_RANDOM_GEN" or "RANDOM_GEN"), or -1. */
static inline int zolt_cmd_find(const char *name) {
  unsigned int i;
  if (name == NULL) return -1;
  for (i = 0; i < (unsigned int)ZOLT_CMD_COUNT; ++i) {
    const char *known = zolt_cmd_name(i);
    if (strcmp(name, known) == 0 || strcmp(name, known + 4) == 0) return (int)i;
  }
  return -1;
}

#undef ZOLT_CMD_FN

#ifdef __cplusplus
}
#endif

#endif /* ZOLT_PCIE_CMD_H */

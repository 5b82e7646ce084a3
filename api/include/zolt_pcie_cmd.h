/* zolt_pcie_cmd: names for the command indexes of zolt_pcie_cmd_run,
 * zolt_pcie_cmd_run_endian, zolt_pcie_cmd_write and zolt_pcie_cmd_read.
 *
 * The library knows 89 commands by index (0..ZOLT_CMD_COUNT - 1). A request
 * frame's command-code field (bytes 8-9) must carry the code of the index's
 * command; several indexes share a code (the stored-key "PKI" forms), and
 * indexes 41 to 44 have codes wider than 16 bits that no frame can carry.
 * The names below are the library's own: its log lines name a command by the
 * text zolt_cmd_name() returns. Header only: nothing here is exported by the
 * library.
 */
#ifndef ZOLT_PCIE_CMD_H
#define ZOLT_PCIE_CMD_H

#include <stddef.h>
#include <string.h>

#include "zolt_pcie_api.h"

#ifdef __cplusplus
extern "C" {
#endif

enum zolt_cmd_index {
  ZOLT_CMD_RANDOM_GEN = 0,
  ZOLT_CMD_SM2_GEN_KEY = 1,
  ZOLT_CMD_SM2_SIGN = 2,
  ZOLT_CMD_SM2_VERIFY = 3,
  ZOLT_CMD_SM2_ENCRYPT = 4,
  ZOLT_CMD_SM2_DECRYPT = 5,
  ZOLT_CMD_SM2_KEY_EX = 6,
  ZOLT_CMD_SM2_GETPUB_FROMPRIV = 7,
  ZOLT_CMD_SM4_GEN_KEY = 8,
  ZOLT_CMD_SM4_ECB_ENCRYPT = 9,
  ZOLT_CMD_SM4_ECB_DECRYPT = 10,
  ZOLT_CMD_SM4_CBC_ENCRYPT = 11,
  ZOLT_CMD_SM4_CBC_DECRYPT = 12,
  ZOLT_CMD_SM4_GEN_MAC = 13,
  ZOLT_CMD_SM3_ONE_PACK = 14,
  ZOLT_CMD_SM3_INIT = 15,
  ZOLT_CMD_SM3_UPDATE = 16,
  ZOLT_CMD_SM3_FINAL = 17,
  ZOLT_CMD_SSL_GEN_MASTERKEY = 18,
  ZOLT_CMD_SSL_GEN_WORKEY = 19,
  ZOLT_CMD_PKI_SM2_SIGN = 20,
  ZOLT_CMD_PKI_SM2_VERIFY = 21,
  ZOLT_CMD_PKI_SM2_ENCRYPT = 22,
  ZOLT_CMD_PKI_SM2_DECRYPT = 23,
  ZOLT_CMD_PKI_SM2_KEY_EX = 24,
  ZOLT_CMD_PKI_SM4_ECB_ENCRYPT = 25,
  ZOLT_CMD_PKI_SM4_ECB_DECRYPT = 26,
  ZOLT_CMD_PKI_SM4_CBC_ENCRYPT = 27,
  ZOLT_CMD_PKI_SM4_CBC_DECRYPT = 28,
  ZOLT_CMD_PKI_SM4_GEN_MAC = 29,
  ZOLT_CMD_PKI_MNG_ALL_INDEX_GET = 30,
  ZOLT_CMD_PKI_MNG_LABEL_SET_BY_INDEX = 31,
  ZOLT_CMD_PKI_MNG_LABEL_GET_BY_INDEX = 32,
  ZOLT_CMD_PKI_MNG_INDEX_GET_BY_LABEL = 33,
  ZOLT_CMD_PKI_MNG_ATTR_SET_BY_INDEX = 34,
  ZOLT_CMD_PKI_MNG_ATTR_GET_BY_INDEX = 35,
  ZOLT_CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX = 36,
  ZOLT_CMD_PKI_MNG_SM2_IMPORT_TO_INDEX = 37,
  ZOLT_CMD_PKI_MNG_SM4_IMPORT_TO_INDEX = 38,
  ZOLT_CMD_PKI_MNG_DEL_KEY = 39,
  ZOLT_CMD_PKI_MNG_FLASH = 40,
  ZOLT_CMD_PART_GEN = 41,
  ZOLT_CMD_PART_SIGN = 42,
  ZOLT_CMD_PART_DEC = 43,
  ZOLT_CMD_PART_GEN_WORKKEY = 44,
  ZOLT_CMD_SM4_CTR = 45,
  ZOLT_CMD_SM4_CFB_ENCRYPT = 46,
  ZOLT_CMD_SM4_CFB_DECRYPT = 47,
  ZOLT_CMD_PKI_SM4_CFB_ENCRYPT = 48,
  ZOLT_CMD_PKI_SM4_CFB_DECRYPT = 49,
  ZOLT_CMD_SM1_ECB_ENCRYPT = 50,
  ZOLT_CMD_SM1_ECB_DECRYPT = 51,
  ZOLT_CMD_SM1_CBC_ENCRYPT = 52,
  ZOLT_CMD_SM1_CBC_DECRYPT = 53,
  ZOLT_CMD_SM1_CFB_ENCRYPT = 54,
  ZOLT_CMD_SM1_CFB_DECRYPT = 55,
  ZOLT_CMD_PKI_SM1_ECB_ENCRYPT = 56,
  ZOLT_CMD_PKI_SM1_ECB_DECRYPT = 57,
  ZOLT_CMD_PKI_SM1_CBC_ENCRYPT = 58,
  ZOLT_CMD_PKI_SM1_CBC_DECRYPT = 59,
  ZOLT_CMD_PKI_SM1_CFB_ENCRYPT = 60,
  ZOLT_CMD_PKI_SM1_CFB_DECRYPT = 61,
  ZOLT_CMD_SM7_ECB_ENCRYPT = 62,
  ZOLT_CMD_SM7_ECB_DECRYPT = 63,
  ZOLT_CMD_SM7_CBC_ENCRYPT = 64,
  ZOLT_CMD_SM7_CBC_DECRYPT = 65,
  ZOLT_CMD_ECC_GEN_KEY = 66,
  ZOLT_CMD_ECC_SIGN = 67,
  ZOLT_CMD_ECC_VERIFY = 68,
  ZOLT_CMD_ECC_KEY_EX = 69,
  ZOLT_CMD_RSA_GEN_KEY = 70,
  ZOLT_CMD_RSA_PRI_OP = 71,
  ZOLT_CMD_RSA_PUB_OP = 72,
  ZOLT_CMD_SYMM_GEN_KEY = 73,
  ZOLT_CMD_SYMM_OP = 74,
  ZOLT_CMD_PKI_ECC_SIGN = 75,
  ZOLT_CMD_PKI_ECC_VERIFY = 76,
  ZOLT_CMD_PKI_ECC_KEY_EX = 77,
  ZOLT_CMD_PKI_RSA_PRI_OP = 78,
  ZOLT_CMD_PKI_RSA_PUB_OP = 79,
  ZOLT_CMD_PKI_SYMM_OP = 80,
  ZOLT_CMD_HMAC_ONE_PACK = 81,
  ZOLT_CMD_HMAC_INIT = 82,
  ZOLT_CMD_HMAC_UPDATE = 83,
  ZOLT_CMD_HMAC_FINAL = 84,
  ZOLT_CMD_PKI_HMAC_ONE_PACK = 85,
  ZOLT_CMD_PKI_HMAC_INIT = 86,
  ZOLT_CMD_PKI_HMAC_UPDATE = 87,
  ZOLT_CMD_PKI_HMAC_FINAL = 88
};

/* The command's name as the library logs it ("CMD_RANDOM_GEN" for 0), or
 * NULL for an index of ZOLT_CMD_COUNT or more. */
static inline const char *zolt_cmd_name(unsigned int index) {
  static const char *const names[ZOLT_CMD_COUNT] = {
      "CMD_RANDOM_GEN",
      "CMD_SM2_GEN_KEY",
      "CMD_SM2_SIGN",
      "CMD_SM2_VERIFY",
      "CMD_SM2_ENCRYPT",
      "CMD_SM2_DECRYPT",
      "CMD_SM2_KEY_EX",
      "CMD_SM2_GETPUB_FROMPRIV",
      "CMD_SM4_GEN_KEY",
      "CMD_SM4_ECB_ENCRYPT",
      "CMD_SM4_ECB_DECRYPT",
      "CMD_SM4_CBC_ENCRYPT",
      "CMD_SM4_CBC_DECRYPT",
      "CMD_SM4_GEN_MAC",
      "CMD_SM3_ONE_PACK",
      "CMD_SM3_INIT",
      "CMD_SM3_UPDATE",
      "CMD_SM3_FINAL",
      "CMD_SSL_GEN_MASTERKEY",
      "CMD_SSL_GEN_WORKEY",
      "CMD_PKI_SM2_SIGN",
      "CMD_PKI_SM2_VERIFY",
      "CMD_PKI_SM2_ENCRYPT",
      "CMD_PKI_SM2_DECRYPT",
      "CMD_PKI_SM2_KEY_EX",
      "CMD_PKI_SM4_ECB_ENCRYPT",
      "CMD_PKI_SM4_ECB_DECRYPT",
      "CMD_PKI_SM4_CBC_ENCRYPT",
      "CMD_PKI_SM4_CBC_DECRYPT",
      "CMD_PKI_SM4_GEN_MAC",
      "CMD_PKI_MNG_ALL_INDEX_GET",
      "CMD_PKI_MNG_LABEL_SET_BY_INDEX",
      "CMD_PKI_MNG_LABEL_GET_BY_INDEX",
      "CMD_PKI_MNG_INDEX_GET_BY_LABEL",
      "CMD_PKI_MNG_ATTR_SET_BY_INDEX",
      "CMD_PKI_MNG_ATTR_GET_BY_INDEX",
      "CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX",
      "CMD_PKI_MNG_SM2_IMPORT_TO_INDEX",
      "CMD_PKI_MNG_SM4_IMPORT_TO_INDEX",
      "CMD_PKI_MNG_DEL_KEY",
      "CMD_PKI_MNG_FLASH",
      "CMD_PART_GEN",
      "CMD_PART_SIGN",
      "CMD_PART_DEC",
      "CMD_PART_GEN_WORKKEY",
      "CMD_SM4_CTR",
      "CMD_SM4_CFB_ENCRYPT",
      "CMD_SM4_CFB_DECRYPT",
      "CMD_PKI_SM4_CFB_ENCRYPT",
      "CMD_PKI_SM4_CFB_DECRYPT",
      "CMD_SM1_ECB_ENCRYPT",
      "CMD_SM1_ECB_DECRYPT",
      "CMD_SM1_CBC_ENCRYPT",
      "CMD_SM1_CBC_DECRYPT",
      "CMD_SM1_CFB_ENCRYPT",
      "CMD_SM1_CFB_DECRYPT",
      "CMD_PKI_SM1_ECB_ENCRYPT",
      "CMD_PKI_SM1_ECB_DECRYPT",
      "CMD_PKI_SM1_CBC_ENCRYPT",
      "CMD_PKI_SM1_CBC_DECRYPT",
      "CMD_PKI_SM1_CFB_ENCRYPT",
      "CMD_PKI_SM1_CFB_DECRYPT",
      "CMD_SM7_ECB_ENCRYPT",
      "CMD_SM7_ECB_DECRYPT",
      "CMD_SM7_CBC_ENCRYPT",
      "CMD_SM7_CBC_DECRYPT",
      "CMD_ECC_GEN_KEY",
      "CMD_ECC_SIGN",
      "CMD_ECC_VERIFY",
      "CMD_ECC_KEY_EX",
      "CMD_RSA_GEN_KEY",
      "CMD_RSA_PRI_OP",
      "CMD_RSA_PUB_OP",
      "CMD_SYMM_GEN_KEY",
      "CMD_SYMM_OP",
      "CMD_PKI_ECC_SIGN",
      "CMD_PKI_ECC_VERIFY",
      "CMD_PKI_ECC_KEY_EX",
      "CMD_PKI_RSA_PRI_OP",
      "CMD_PKI_RSA_PUB_OP",
      "CMD_PKI_SYMM_OP",
      "CMD_HMAC_ONE_PACK",
      "CMD_HMAC_INIT",
      "CMD_HMAC_UPDATE",
      "CMD_HMAC_FINAL",
      "CMD_PKI_HMAC_ONE_PACK",
      "CMD_PKI_HMAC_INIT",
      "CMD_PKI_HMAC_UPDATE",
      "CMD_PKI_HMAC_FINAL",
  };
  return index < (unsigned int)ZOLT_CMD_COUNT ? names[index] : NULL;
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

#ifdef __cplusplus
}
#endif

#endif /* ZOLT_PCIE_CMD_H */

/* zolt_pcie_keys: which command frames carry key material in the clear.
 *
 * The library's traces show these bytes as zeros; programs over the library
 * use the same rows to keep such frames off the command line. A command is
 * told by its command word (bytes 8-11 of the frame): the command code in the
 * low 16 bits, the qualifier in the high 16 (0x0E00 and 0x0E01 name a stored
 * key, so the body carries no key). Header only: nothing here is exported by
 * the library.
 */
#ifndef ZOLT_PCIE_KEYS_H
#define ZOLT_PCIE_KEYS_H

#include <stddef.h>
#include <stdint.h>

#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the key travels whatever the qualifier. */
enum zolt_key_carries {
  ZOLT_KEY_UNLESS_STORED = 0, /* in the body unless the qualifier names a stored key */
  ZOLT_KEY_ALWAYS = 1         /* key material in any case: imports, private-key input */
};

/* Where in the body the key lies. */
enum zolt_key_where {
  ZOLT_KEY_SM4_AT_BODY_START = 0, /* the 16-byte SM4 key, frame bytes 16 to 31 */
  ZOLT_KEY_WHOLE_BODY = 1         /* layout not known here: the whole body */
};

struct zolt_key_carrier {
  uint16_t code;
  uint8_t carries; /* enum zolt_key_carries */
  uint8_t where;   /* enum zolt_key_where */
};

/* The request row of a command code, or NULL when its requests carry no key. */
static inline const struct zolt_key_carrier *zolt_key_request_row(uint16_t code) {
#define ZOLT_KEY_ROW_(c, k, w) \
  { .code = (c), .carries = (uint8_t)ZOLT_KEY_##k, .where = (uint8_t)ZOLT_KEY_##w }
  static const struct zolt_key_carrier rows[] = {
      /* SM4 ECB, CBC, CFB/CTR, MAC: the counter-mode frames' layout, key first. */
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM4_ECB_ENCRYPT, UNLESS_STORED, SM4_AT_BODY_START),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM4_CBC_ENCRYPT, UNLESS_STORED, SM4_AT_BODY_START),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM4_CTR, UNLESS_STORED, SM4_AT_BODY_START),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM4_ECB_DECRYPT, UNLESS_STORED, SM4_AT_BODY_START),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM4_CBC_DECRYPT, UNLESS_STORED, SM4_AT_BODY_START),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM4_GEN_MAC, UNLESS_STORED, SM4_AT_BODY_START),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM4_CFB_DECRYPT, UNLESS_STORED, SM4_AT_BODY_START),
      /* SM1 and SM7. */
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM1_ECB_ENCRYPT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM1_CBC_ENCRYPT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM1_CFB_ENCRYPT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM1_ECB_DECRYPT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM1_CBC_DECRYPT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM1_CFB_DECRYPT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM7_ECB_ENCRYPT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM7_ECB_DECRYPT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM7_CBC_ENCRYPT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM7_CBC_DECRYPT, UNLESS_STORED, WHOLE_BODY),
      /* HMAC with its key (the update carries data only). */
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_HMAC_ONE_PACK, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_HMAC_INIT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_HMAC_FINAL, UNLESS_STORED, WHOLE_BODY),
      /* Private-key and symmetric operations: sign, decrypt, key exchange, RSA private, generic. */
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM2_SIGN, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM2_DECRYPT, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM2_KEY_EX, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_ECC_SIGN, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_ECC_KEY_EX, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_RSA_PRI_OP, UNLESS_STORED, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SYMM_OP, UNLESS_STORED, WHOLE_BODY),
      /* Key imports, the public key from a private one, the SSL master and work keys. */
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_PKI_MNG_SM2_IMPORT_TO_INDEX, ALWAYS, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_PKI_MNG_SM4_IMPORT_TO_INDEX, ALWAYS, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SM2_GETPUB_FROMPRIV, ALWAYS, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SSL_GEN_MASTERKEY, ALWAYS, WHOLE_BODY),
      ZOLT_KEY_ROW_(ZOLT_CODE_CMD_SSL_GEN_WORKEY, ALWAYS, WHOLE_BODY),
  };
#undef ZOLT_KEY_ROW_
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    if (rows[i].code == code) return &rows[i];
  return NULL;
}

/* The qualifier names one of the card's stored keys. */
static inline int zolt_key_qualifier_is_stored(uint32_t command_word) {
  const uint32_t qualifier = command_word >> 16;
  return qualifier == ZOLT_QUALIFIER_STORED_KEY || qualifier == ZOLT_QUALIFIER_STORED_KEY_EXT;
}

/* Non-zero when a request with this command word carries key material in its body. */
static inline int zolt_key_in_request(uint32_t command_word) {
  const struct zolt_key_carrier *row = zolt_key_request_row((uint16_t)(command_word & 0xFFFFu));
  if (row == NULL) return 0;
  return row->carries == ZOLT_KEY_ALWAYS || !zolt_key_qualifier_is_stored(command_word);
}

/* Non-zero when the answer's whole body is key material or what becomes one:
 * key generation, SSL keys, key agreement, and random numbers (made into keys
 * and seeds). */
static inline int zolt_key_in_answer_body(uint32_t command_word) {
  static const uint16_t codes[] = {
      ZOLT_CODE_CMD_SM2_GEN_KEY,  ZOLT_CODE_CMD_SM4_GEN_KEY,       ZOLT_CODE_CMD_ECC_GEN_KEY /* and RSA */,
      ZOLT_CODE_CMD_SYMM_GEN_KEY, ZOLT_CODE_CMD_SSL_GEN_MASTERKEY, ZOLT_CODE_CMD_SSL_GEN_WORKEY,
      ZOLT_CODE_CMD_SM2_KEY_EX,   ZOLT_CODE_CMD_ECC_KEY_EX,        ZOLT_CODE_CMD_RANDOM_GEN};
  const uint16_t code = (uint16_t)(command_word & 0xFFFFu);
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i)
    if (codes[i] == code) return 1;
  return 0;
}

#ifdef __cplusplus
}
#endif

#endif /* ZOLT_PCIE_KEYS_H */

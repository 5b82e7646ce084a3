# Generated from the library's headers by tests/python/gen_tables.cc; do not edit.
# `cmake --build build --target zolt_python_tables` writes it again; the test
# python.tables fails when it differs from what the headers say.

# (name, command code), by command index.
COMMANDS = (
    ("CMD_RANDOM_GEN", 0xC10D),
    ("CMD_SM2_GEN_KEY", 0xC10E),
    ("CMD_SM2_SIGN", 0xC112),
    ("CMD_SM2_VERIFY", 0xC113),
    ("CMD_SM2_ENCRYPT", 0xC114),
    ("CMD_SM2_DECRYPT", 0xC115),
    ("CMD_SM2_KEY_EX", 0xC117),
    ("CMD_SM2_GETPUB_FROMPRIV", 0xC11E),
    ("CMD_SM4_GEN_KEY", 0xC10F),
    ("CMD_SM4_ECB_ENCRYPT", 0x9000),
    ("CMD_SM4_ECB_DECRYPT", 0x9100),
    ("CMD_SM4_CBC_ENCRYPT", 0x9010),
    ("CMD_SM4_CBC_DECRYPT", 0x9110),
    ("CMD_SM4_GEN_MAC", 0x9111),
    ("CMD_SM3_ONE_PACK", 0x8000),
    ("CMD_SM3_INIT", 0x8100),
    ("CMD_SM3_UPDATE", 0x8200),
    ("CMD_SM3_FINAL", 0x8300),
    ("CMD_SSL_GEN_MASTERKEY", 0xC127),
    ("CMD_SSL_GEN_WORKEY", 0xC128),
    ("CMD_PKI_SM2_SIGN", 0xC112),
    ("CMD_PKI_SM2_VERIFY", 0xC113),
    ("CMD_PKI_SM2_ENCRYPT", 0xC114),
    ("CMD_PKI_SM2_DECRYPT", 0xC115),
    ("CMD_PKI_SM2_KEY_EX", 0xC117),
    ("CMD_PKI_SM4_ECB_ENCRYPT", 0x9000),
    ("CMD_PKI_SM4_ECB_DECRYPT", 0x9100),
    ("CMD_PKI_SM4_CBC_ENCRYPT", 0x9010),
    ("CMD_PKI_SM4_CBC_DECRYPT", 0x9110),
    ("CMD_PKI_SM4_GEN_MAC", 0x9111),
    ("CMD_PKI_MNG_ALL_INDEX_GET", 0x861),
    ("CMD_PKI_MNG_LABEL_SET_BY_INDEX", 0x805),
    ("CMD_PKI_MNG_LABEL_GET_BY_INDEX", 0x806),
    ("CMD_PKI_MNG_INDEX_GET_BY_LABEL", 0x807),
    ("CMD_PKI_MNG_ATTR_SET_BY_INDEX", 0x1001),
    ("CMD_PKI_MNG_ATTR_GET_BY_INDEX", 0x1002),
    ("CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX", 0x207),
    ("CMD_PKI_MNG_SM2_IMPORT_TO_INDEX", 0x802),
    ("CMD_PKI_MNG_SM4_IMPORT_TO_INDEX", 0x803),
    ("CMD_PKI_MNG_DEL_KEY", 0x808),
    ("CMD_PKI_MNG_FLASH", 0x1102),
    ("CMD_PART_GEN", 0xF01C10E),
    ("CMD_PART_SIGN", 0xF01C112),
    ("CMD_PART_DEC", 0xF01C113),
    ("CMD_PART_GEN_WORKKEY", 0xE01C10E),
    ("CMD_SM4_CTR", 0x9020),
    ("CMD_SM4_CFB_ENCRYPT", 0x9020),
    ("CMD_SM4_CFB_DECRYPT", 0x9120),
    ("CMD_PKI_SM4_CFB_ENCRYPT", 0x9020),
    ("CMD_PKI_SM4_CFB_DECRYPT", 0x9120),
    ("CMD_SM1_ECB_ENCRYPT", 0x1000),
    ("CMD_SM1_ECB_DECRYPT", 0x1100),
    ("CMD_SM1_CBC_ENCRYPT", 0x1010),
    ("CMD_SM1_CBC_DECRYPT", 0x1110),
    ("CMD_SM1_CFB_ENCRYPT", 0x1020),
    ("CMD_SM1_CFB_DECRYPT", 0x1120),
    ("CMD_PKI_SM1_ECB_ENCRYPT", 0x1000),
    ("CMD_PKI_SM1_ECB_DECRYPT", 0x1100),
    ("CMD_PKI_SM1_CBC_ENCRYPT", 0x1010),
    ("CMD_PKI_SM1_CBC_DECRYPT", 0x1110),
    ("CMD_PKI_SM1_CFB_ENCRYPT", 0x1020),
    ("CMD_PKI_SM1_CFB_DECRYPT", 0x1120),
    ("CMD_SM7_ECB_ENCRYPT", 0x1700),
    ("CMD_SM7_ECB_DECRYPT", 0x1701),
    ("CMD_SM7_CBC_ENCRYPT", 0x1710),
    ("CMD_SM7_CBC_DECRYPT", 0x1711),
    ("CMD_ECC_GEN_KEY", 0xC40E),
    ("CMD_ECC_SIGN", 0xC412),
    ("CMD_ECC_VERIFY", 0xC413),
    ("CMD_ECC_KEY_EX", 0xC417),
    ("CMD_RSA_GEN_KEY", 0xC40E),
    ("CMD_RSA_PRI_OP", 0xC415),
    ("CMD_RSA_PUB_OP", 0xC414),
    ("CMD_SYMM_GEN_KEY", 0xC40F),
    ("CMD_SYMM_OP", 0xC401),
    ("CMD_PKI_ECC_SIGN", 0xC412),
    ("CMD_PKI_ECC_VERIFY", 0xC413),
    ("CMD_PKI_ECC_KEY_EX", 0xC417),
    ("CMD_PKI_RSA_PRI_OP", 0xC415),
    ("CMD_PKI_RSA_PUB_OP", 0xC414),
    ("CMD_PKI_SYMM_OP", 0xC401),
    ("CMD_HMAC_ONE_PACK", 0x8600),
    ("CMD_HMAC_INIT", 0x8700),
    ("CMD_HMAC_UPDATE", 0x8800),
    ("CMD_HMAC_FINAL", 0x8900),
    ("CMD_PKI_HMAC_ONE_PACK", 0x8600),
    ("CMD_PKI_HMAC_INIT", 0x8700),
    ("CMD_PKI_HMAC_UPDATE", 0x8800),
    ("CMD_PKI_HMAC_FINAL", 0x8900),
)

# (code, name, meaning) of the library's own result codes.
RESULTS = (
    (0, "ZOLT_OK",
     "success; for an exchange, an answer arrived (its status word is the card's verdict)"),
    (256, "ZOLT_ERR_CTR_STATUS",
     "the card answered a counter-mode frame with a non-zero status word"),
    (258, "ZOLT_ERR_NULL_ARG",
     "a required pointer is null"),
    (259, "ZOLT_ERR_RANGE",
     "an argument is out of range (handle, command index, frame length, answer capacity, path)"),
    (260, "ZOLT_ERR_NO_CARD",
     "no card node under /dev"),
    (261, "ZOLT_ERR_NOT_INIT",
     "no handle was opened in this process yet"),
    (262, "ZOLT_ERR_FRAME_LEN",
     "the frame length is not the body-length field plus 16 (counter mode: an answer too short for its keystream)"),
    (263, "ZOLT_ERR_SHORT_WRITE",
     "the device took only part of the frame, or nothing until the time limit"),
    (264, "ZOLT_ERR_CMD_CODE",
     "the frame's command code is not the command table's code for the index"),
    (265, "ZOLT_ERR_TIMEOUT",
     "the time limit was reached: the card stayed busy or did not answer"),
)

# (name, number) of the key types, as the control library numbers algorithms.
KEY_TYPES = (
    ("SM4", 0),
    ("SM1", 1),
    ("SM2", 2),
    ("ECC_SECP_256R1", 3),
    ("RSA", 4),
    ("AES", 5),
    ("DES", 6),
    ("SM7", 7),
    ("ECC_SECP_256K1", 8),
    ("HMAC", 9),
)

API_VERSION = 126
FRAME_HEADER_LEN = 16
FRAME_MAX_LEN = 2048
FRAME_CMD_WORD_OFFSET = 8
FRAME_STATUS_OFFSET = 8
FRAME_BODY_LEN_OFFSET = 12
DEVNAME_SLOT = 256
DEVNAME_MAX_SLOTS = 5
CTR_CHUNK = 1984
CTR_MAX_LEN = 2097152
CTR_ORG_MAX_LEN = 11904
QUALIFIER_STORED_KEY = 3584
QUALIFIER_STORED_KEY_EXT = 3585

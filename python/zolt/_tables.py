# Generated from the library's headers and the programs' shared kit by python/tools/gen_tables.cc;
# do not edit. `cmake --build build --target zolt_python_tables` writes it again; the test
# python.tables fails when it differs from what they say.
# pylint: disable=line-too-long
from enum import IntEnum

#: The project's version (the package's, the library's).
VERSION = "1.0.0"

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


class Command(IntEnum):
    """The library's command indexes, named as zolt_pcie_cmd.h names them."""

    CMD_RANDOM_GEN = 0
    CMD_SM2_GEN_KEY = 1
    CMD_SM2_SIGN = 2
    CMD_SM2_VERIFY = 3
    CMD_SM2_ENCRYPT = 4
    CMD_SM2_DECRYPT = 5
    CMD_SM2_KEY_EX = 6
    CMD_SM2_GETPUB_FROMPRIV = 7
    CMD_SM4_GEN_KEY = 8
    CMD_SM4_ECB_ENCRYPT = 9
    CMD_SM4_ECB_DECRYPT = 10
    CMD_SM4_CBC_ENCRYPT = 11
    CMD_SM4_CBC_DECRYPT = 12
    CMD_SM4_GEN_MAC = 13
    CMD_SM3_ONE_PACK = 14
    CMD_SM3_INIT = 15
    CMD_SM3_UPDATE = 16
    CMD_SM3_FINAL = 17
    CMD_SSL_GEN_MASTERKEY = 18
    CMD_SSL_GEN_WORKEY = 19
    CMD_PKI_SM2_SIGN = 20
    CMD_PKI_SM2_VERIFY = 21
    CMD_PKI_SM2_ENCRYPT = 22
    CMD_PKI_SM2_DECRYPT = 23
    CMD_PKI_SM2_KEY_EX = 24
    CMD_PKI_SM4_ECB_ENCRYPT = 25
    CMD_PKI_SM4_ECB_DECRYPT = 26
    CMD_PKI_SM4_CBC_ENCRYPT = 27
    CMD_PKI_SM4_CBC_DECRYPT = 28
    CMD_PKI_SM4_GEN_MAC = 29
    CMD_PKI_MNG_ALL_INDEX_GET = 30
    CMD_PKI_MNG_LABEL_SET_BY_INDEX = 31
    CMD_PKI_MNG_LABEL_GET_BY_INDEX = 32
    CMD_PKI_MNG_INDEX_GET_BY_LABEL = 33
    CMD_PKI_MNG_ATTR_SET_BY_INDEX = 34
    CMD_PKI_MNG_ATTR_GET_BY_INDEX = 35
    CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX = 36
    CMD_PKI_MNG_SM2_IMPORT_TO_INDEX = 37
    CMD_PKI_MNG_SM4_IMPORT_TO_INDEX = 38
    CMD_PKI_MNG_DEL_KEY = 39
    CMD_PKI_MNG_FLASH = 40
    CMD_PART_GEN = 41
    CMD_PART_SIGN = 42
    CMD_PART_DEC = 43
    CMD_PART_GEN_WORKKEY = 44
    CMD_SM4_CTR = 45
    CMD_SM4_CFB_ENCRYPT = 46
    CMD_SM4_CFB_DECRYPT = 47
    CMD_PKI_SM4_CFB_ENCRYPT = 48
    CMD_PKI_SM4_CFB_DECRYPT = 49
    CMD_SM1_ECB_ENCRYPT = 50
    CMD_SM1_ECB_DECRYPT = 51
    CMD_SM1_CBC_ENCRYPT = 52
    CMD_SM1_CBC_DECRYPT = 53
    CMD_SM1_CFB_ENCRYPT = 54
    CMD_SM1_CFB_DECRYPT = 55
    CMD_PKI_SM1_ECB_ENCRYPT = 56
    CMD_PKI_SM1_ECB_DECRYPT = 57
    CMD_PKI_SM1_CBC_ENCRYPT = 58
    CMD_PKI_SM1_CBC_DECRYPT = 59
    CMD_PKI_SM1_CFB_ENCRYPT = 60
    CMD_PKI_SM1_CFB_DECRYPT = 61
    CMD_SM7_ECB_ENCRYPT = 62
    CMD_SM7_ECB_DECRYPT = 63
    CMD_SM7_CBC_ENCRYPT = 64
    CMD_SM7_CBC_DECRYPT = 65
    CMD_ECC_GEN_KEY = 66
    CMD_ECC_SIGN = 67
    CMD_ECC_VERIFY = 68
    CMD_ECC_KEY_EX = 69
    CMD_RSA_GEN_KEY = 70
    CMD_RSA_PRI_OP = 71
    CMD_RSA_PUB_OP = 72
    CMD_SYMM_GEN_KEY = 73
    CMD_SYMM_OP = 74
    CMD_PKI_ECC_SIGN = 75
    CMD_PKI_ECC_VERIFY = 76
    CMD_PKI_ECC_KEY_EX = 77
    CMD_PKI_RSA_PRI_OP = 78
    CMD_PKI_RSA_PUB_OP = 79
    CMD_PKI_SYMM_OP = 80
    CMD_HMAC_ONE_PACK = 81
    CMD_HMAC_INIT = 82
    CMD_HMAC_UPDATE = 83
    CMD_HMAC_FINAL = 84
    CMD_PKI_HMAC_ONE_PACK = 85
    CMD_PKI_HMAC_INIT = 86
    CMD_PKI_HMAC_UPDATE = 87
    CMD_PKI_HMAC_FINAL = 88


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


class Result(IntEnum):
    """The library's own result codes, as zolt_pcie_api.h names them."""

    ZOLT_OK = 0
    ZOLT_ERR_CTR_STATUS = 256
    ZOLT_ERR_NULL_ARG = 258
    ZOLT_ERR_RANGE = 259
    ZOLT_ERR_NO_CARD = 260
    ZOLT_ERR_NOT_INIT = 261
    ZOLT_ERR_FRAME_LEN = 262
    ZOLT_ERR_SHORT_WRITE = 263
    ZOLT_ERR_CMD_CODE = 264
    ZOLT_ERR_TIMEOUT = 265


# (code, name, meaning) of the emulated card's status words (bytes 8-11 of an answer, least significant first).
CARD_STATUSES = (
    (0, "CARD_OK",
     "the card carried the command out"),
    (1, "CARD_FRAME_LEN",
     "frame length is not body length + 16, or the frame is too short for its fields"),
    (2, "CARD_NO_KEY",
     "no such key"),
    (3, "CARD_KEY_LEN",
     "not a 16-byte SM4 key"),
    (4, "CARD_BLOCKS",
     "SM4 data is not a whole number of 16-byte blocks"),
    (5, "CARD_NO_RANDOM",
     "the card's random source gave no bytes"),
)

# What a library function's result means, as (kind, name, meaning): every result with a reading
# of its own but errno values (1 to ERRNO_LIMIT - 1, their names and texts the system's). Any other
# result above ZOLT_ERR_TIMEOUT is a key probe's status word read big-endian: PROBE_UNKNOWN_MEANING.
EXPLAINED = {
    0: ("library result", "ZOLT_OK",
        "success; for an exchange, an answer arrived (its status word is the card's verdict)"),
    256: ("library result", "ZOLT_ERR_CTR_STATUS",
        "the card answered a counter-mode frame with a non-zero status word"),
    258: ("library result", "ZOLT_ERR_NULL_ARG",
        "a required pointer is null"),
    259: ("library result", "ZOLT_ERR_RANGE",
        "an argument is out of range (handle, command index, frame length, answer capacity, path)"),
    260: ("library result", "ZOLT_ERR_NO_CARD",
        "no card node under /dev"),
    261: ("library result", "ZOLT_ERR_NOT_INIT",
        "no handle was opened in this process yet"),
    262: ("library result", "ZOLT_ERR_FRAME_LEN",
        "the frame length is not the body-length field plus 16 (counter mode: an answer too short for its keystream)"),
    263: ("library result", "ZOLT_ERR_SHORT_WRITE",
        "the device took only part of the frame, or nothing until the time limit"),
    264: ("library result", "ZOLT_ERR_CMD_CODE",
        "the frame's command code is not the command table's code for the index"),
    265: ("library result", "ZOLT_ERR_TIMEOUT",
        "the time limit was reached: the card stayed busy or did not answer"),
    512: ("card group result", "ZOLT_CARDGROUP_ERR_NO_CARD_UP",
        "no card that could run the job is up"),
    513: ("card group result", "ZOLT_CARDGROUP_ERR_KEY_DIFFERS",
        "a key index holds different keys on two cards"),
    514: ("card group result", "ZOLT_CARDGROUP_ERR_DEVICES",
        "the device list names no card node, or one twice"),
    -1: ("close result", "-1",
        "zolt_pcie_close_fd: close failed, errno tells why"),
    16777216: ("key probe result", "CARD_FRAME_LEN",
        "the card's status 1 read big-endian: frame length is not body length + 16, or the frame is too short for its fields"),
    33554432: ("key probe result", "CARD_NO_KEY",
        "the card's status 2 read big-endian: no such key"),
    50331648: ("key probe result", "CARD_KEY_LEN",
        "the card's status 3 read big-endian: not a 16-byte SM4 key"),
    67108864: ("key probe result", "CARD_BLOCKS",
        "the card's status 4 read big-endian: SM4 data is not a whole number of 16-byte blocks"),
    83886080: ("key probe result", "CARD_NO_RANDOM",
        "the card's status 5 read big-endian: the card's random source gave no bytes"),
}
ERRNO_LIMIT = 256
PROBE_UNKNOWN_MEANING = "the card's status 0x{status:08X} read big-endian (a status word the emulated card never sends)"
UNKNOWN_MEANING = "not a code of the library, the card group, the card or the control library"
ERRNO_KIND = "errno"
PROBE_KIND = "key probe result"
UNKNOWN_KIND = "unknown"

# (name, number) of the key types, numbered as the control library numbers its algorithms.
KEY_TYPES = (
    ("sm4", 0),
    ("sm1", 1),
    ("sm2", 2),
    ("ecc-p256", 3),
    ("rsa", 4),
    ("aes", 5),
    ("des", 6),
    ("sm7", 7),
    ("ecc-k256", 8),
    ("hmac", 9),
)


class KeyType(IntEnum):
    """Key types by the tools' names (KeyType.SM4 is 0), and by the control library's."""

    SM4 = 0
    SM1 = 1
    SM2 = 2
    ECC_P256 = 3
    RSA = 4
    AES = 5
    DES = 6
    SM7 = 7
    ECC_K256 = 8
    HMAC = 9
    ECC_SECP_256R1 = 3
    ECC_SECP_256K1 = 8


# (code, name, meaning) of the card group's own result codes (zolt_cardgroup.h).
GROUP_RESULTS = (
    (512, "ZOLT_CARDGROUP_ERR_NO_CARD_UP",
     "no card that could run the job is up"),
    (513, "ZOLT_CARDGROUP_ERR_KEY_DIFFERS",
     "a key index holds different keys on two cards"),
    (514, "ZOLT_CARDGROUP_ERR_DEVICES",
     "the device list names no card node, or one twice"),
)

# The card group's settings and sizes.
GROUP_ALL = "all"
GROUP_MAX_CARDS = 16
GROUP_NODE_LEN = 256
GROUP_BACKOFF_FIRST_MS = 1000
GROUP_BACKOFF_MAX_MS = 30000
GROUP_CHECK_VALUE_LEN = 8

# (name, number) of the fallbacks, by their names in settings.
GROUP_FALLBACKS = (
    ("none", 0),
    ("software", 1),
)

# The fields of zolt_cardgroup_card in order: (name, ctypes type, array length or 0).
GROUP_CARD_FIELDS = (
    ("node", "c_char", 256),
    ("up", "c_int", 0),
    ("since_ms", "c_int64", 0),
    ("retry_in_ms", "c_int64", 0),
    ("jobs", "c_uint64", 0),
    ("failures", "c_uint64", 0),
    ("bytes_in_flight", "c_uint64", 0),
)

# The fields of zolt_cardgroup_counters in order: (name, ctypes type, array length or 0).
GROUP_COUNTERS_FIELDS = (
    ("software_fallback", "c_uint64", 0),
    ("software_below", "c_uint64", 0),
    ("reruns", "c_uint64", 0),
)

# The library's log settings: the environment variables it reads.
LOG_VAR_LEVEL = "ZOLT_API_LOG_LEVEL"
LOG_VAR_PATH = "ZOLT_API_LOG_PATH"
LOG_VAR_FILENAME = "ZOLT_API_LOG_FILENAME"
LOG_VAR_SIZE = "ZOLT_API_LOG_SIZE"

# The time limit of one card job in milliseconds: when none is given, and the most there is.
DEFAULT_TIMEOUT_MS = 10000
MAX_TIMEOUT_MS = 4294967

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

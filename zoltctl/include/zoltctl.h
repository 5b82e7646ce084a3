/* The card's control library libzoltctl: records, enumerations and functions
 * that cardconsole calls for all card work.
 *
 * Every function returns a 32-bit code: 0 on success, else one of the
 * ZOLT_CTL_ERR_ codes below (the codes are those of our simulated card; a
 * library for real hardware may return codes of its own, all non-zero).
 * A length word (uint32_t *) goes in as the size of the buffer it belongs to
 * and comes back as the number of bytes written; when the buffer is too small
 * the call fails with ZOLT_CTL_ERR_BUFFER_TOO_SMALL and the word holds the
 * size needed.
 */
#ifndef ZOLTCTL_H
#define ZOLTCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  ZO_ALG_SM4 = 0,
  ZO_ALG_SM1 = 1,
  ZO_ALG_SM2 = 2,
  ZO_ALG_ECC_SECP_256R1 = 3,
  ZO_ALG_RSA = 4,
  ZO_ALG_AES = 5,
  ZO_ALG_DES = 6,
  ZO_ALG_SM7 = 7,
  ZO_ALG_ECC_SECP_256K1 = 8,
  ZO_ALG_HMAC = 9
} ZoltAlg;

typedef enum { ZO_BOOL_FALSE = 0, ZO_BOOL_TRUE = 1 } ZoltBool;

typedef enum { ZO_DEV_ADMIN = 0, ZO_KEY_ADMIN = 1 } ZoltAdminType;

typedef struct {
  ZoltAdminType type;
  char name[9];
  char ukeySn[6];
} ZoltAdminInfo;

/* Lengths count the bytes used in the array before them. */
typedef struct {
  ZoltAlg alg;
  int32_t index;
  char label[129];
  uint8_t sk_key[4096]; /* secret or private key; a card never fills it */
  uint32_t sk_keyLen;
  uint8_t sk_keyAttr[1024];
  uint32_t sk_keyAttrLen;
  uint8_t pk_kcv[1024]; /* public key or check value */
  uint32_t pk_kcvLen;
  uint8_t pkAttr[1024];
  uint32_t pkAttrLen;
} ZoltKeyInfo;

typedef void *ZoltDevHandle;

#define ZOLT_CTL_CIPHER_LEN 128  /* pwdHashCipher */
#define ZOLT_CTL_ENC_KEY_LEN 128 /* encKey */
#define ZOLT_CTL_KEK_CV_LEN 16   /* kekCv */

/* Result codes of the simulated card. */
#define ZOLT_CTL_OK 0
#define ZOLT_CTL_ERR_ARGUMENT 0x0C000001         /* null pointer, bad length, bad alg or key size */
#define ZOLT_CTL_ERR_HANDLE 0x0C000002           /* handle not open */
#define ZOLT_CTL_ERR_NO_DEVICE 0x0C000003        /* no card of that name */
#define ZOLT_CTL_ERR_BUFFER_TOO_SMALL 0x0C000004 /* length word now holds the size needed */
#define ZOLT_CTL_ERR_NOT_LOGGED_IN 0x0C000005    /* no login on this handle, or the card was reset since */
#define ZOLT_CTL_ERR_AUTH 0x0C000006             /* wrong password, or a cipher the card cannot open */
#define ZOLT_CTL_ERR_STATE 0x0C000007            /* not allowed in the card's lifecycle state */
#define ZOLT_CTL_ERR_KEY_EXISTS 0x0C000008       /* a key is already stored at that index */
#define ZOLT_CTL_ERR_NO_KEY 0x0C000009           /* no key stored at that index */
#define ZOLT_CTL_ERR_BAD_KEY 0x0C00000A          /* malformed key, key pair mismatch, envelope that does not open */
#define ZOLT_CTL_ERR_BAD_IMAGE 0x0C00000B        /* backup image damaged, of another card, or of wrong length */
#define ZOLT_CTL_ERR_STORAGE 0x0C00000C          /* the card's memory (state directory) cannot be read or written */
#define ZOLT_CTL_ERR_CRYPTO 0x0C00000D           /* the card's cryptography failed */
#define ZOLT_CTL_ERR_UNSUPPORTED 0x0C00000E      /* option or algorithm the card does not offer */

/* Names: a list of zero-terminated names ended by an empty name. With null
 * names only the length word is set. A buffer too small for the whole list
 * receives the names that fit, whole, and the closing empty name; the call
 * then fails with ZOLT_CTL_ERR_BUFFER_TOO_SMALL. */
int32_t ZoltCtlScanDevice(char *names, uint32_t *namesLen);
int32_t ZoltCtlOpenDevice(const char *name, ZoltDevHandle *hDev);
int32_t ZoltCtlCloseDevice(ZoltDevHandle hDev);
/* With a null array only the length word is set (a multiple of sizeof(ZoltAdminInfo)). */
int32_t ZoltCtlListAdmin(ZoltDevHandle hDev, ZoltAdminInfo *admins, uint32_t *adminsLen);

/* encKey: the card's SM2 public key, x || y (64 bytes), then 64 zero bytes. */
int32_t ZoltCtlRequestPwdHashEncPublicKey(ZoltDevHandle hDev, uint8_t encKey[128]);
/* pwdHashCipher: SM2 encryption of SM3(password) under encKey, C1 (x || y) || C3 || C2. */
int32_t ZoltCtlEncryptPwdHash(ZoltDevHandle hDev, const uint8_t encKey[128], const char *password,
                              uint8_t pwdHashCipher[128]);
int32_t ZoltCtlLogin(ZoltDevHandle hDev, const char *adminName, const uint8_t pwdHashCipher[128]);
int32_t ZoltCtlLogout(ZoltDevHandle hDev);

/* Erases every key and returns the administrator password to the factory
 * default; the card is then formatted and must be initialised (or recovered)
 * after a new login. */
int32_t ZoltCtlDeviceFormat(ZoltDevHandle hDev, const uint8_t pwdHashCipher[128]);
/* initParam: four bytes, the first the parameter version (0); timeoutSec: the
 * time the host allows the card for the initialisation, 1 to 3600. */
int32_t ZoltCtlDeviceInitRestoreFactory(ZoltDevHandle hDev, const uint8_t initParam[4], uint32_t timeoutSec);
/* Production state: sets the administrator password of newPwdHashCipher and a
 * new key-encryption key, whose check value goes to kekCv. reserved must be 0. */
int32_t ZoltCtlDeviceInit(ZoltDevHandle hDev, const uint8_t newPwdHashCipher[128], uint32_t reserved,
                          const uint8_t initParam[4], uint32_t timeoutSec, uint8_t kekCv[16]);

/* Images are authenticated by the card that made them; only that card accepts them. flags must be 0. */
int32_t ZoltCtlBackup(ZoltDevHandle hDev, uint32_t flags, const uint8_t pwdHashCipher[128], uint8_t *image,
                      uint32_t *imageLen);
int32_t ZoltCtlCheckBackupInfoValid(ZoltDevHandle hDev, const uint8_t pwdHashCipher[128], const uint8_t *image,
                                    uint32_t imageLen);
int32_t ZoltCtlRecover(ZoltDevHandle hDev, const uint8_t pwdHashCipher[128], const uint8_t *image, uint32_t imageLen);

/* Key formats: SM2 and ECC private keys 32 bytes, public keys x || y (64);
 * RSA private key d (256), public key n (256) || e (4); symmetric keys 16
 * bytes (HMAC 16, 32, 48 or 64) with an 8-byte check value as public part.
 * label/labelLen: an optional label of printable characters without blanks. */
int32_t ZoltCtlListKey(ZoltDevHandle hDev, ZoltAlg alg, ZoltKeyInfo *keys, uint32_t *keysLen);
int32_t ZoltCtlGenerateKey(ZoltDevHandle hDev, ZoltAlg alg, uint32_t keyBits, int32_t index, const char *label,
                           uint32_t labelLen, uint8_t *sk, uint32_t *skLen, uint8_t *pkKcv, uint32_t *pkKcvLen);
int32_t ZoltCtlDestroyKey(ZoltDevHandle hDev, ZoltAlg alg, uint32_t index);
int32_t ZoltCtlImportPlainKey(ZoltDevHandle hDev, ZoltAlg alg, int32_t index, const char *label, uint32_t labelLen,
                              const uint8_t *sk, uint32_t skLen, const uint8_t *pk, uint32_t pkLen);

/* Envelope: keyCipher is the SM2 encryption (C1 || C3 || C2) of a 16-byte
 * SM4 key under the protecting key; skCipher the private key under that SM4
 * key in CBC mode, zero IV, PKCS#7 padding. protectSk is 32 bytes, protectPk
 * 64 bytes (x || y). */
int32_t ZoltCtlImportKey(ZoltDevHandle hDev, const uint8_t *protectSk, ZoltAlg alg, uint32_t index, const char *label,
                         uint32_t labelLen, const uint8_t *keyCipher, uint32_t keyCipherLen, const uint8_t *pk,
                         uint32_t pkLen, const uint8_t *skCipher, uint32_t skCipherLen);
int32_t ZoltCtlExportKey(ZoltDevHandle hDev, const uint8_t *protectPk, ZoltAlg alg, uint32_t index,
                         const uint8_t pwdHashCipher[128], uint8_t *keyCipher, uint32_t *keyCipherLen, uint8_t *pk,
                         uint32_t *pkLen, uint8_t *skCipher, uint32_t *skCipherLen);
int32_t ZoltCtlChangePrivateKeyAccessRight(ZoltDevHandle hDev, ZoltAlg alg, uint32_t index, const uint8_t *password,
                                           uint32_t passwordLen);

#ifdef __cplusplus
}
#endif

#endif /* ZOLTCTL_H */

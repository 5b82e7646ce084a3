/* zolt: the OpenSSL 3 provider of the ZOLT PCIe cryptographic card.
 *
 * Load it like any provider module ("zolt"), next to the default provider:
 *   OSSL_PROVIDER_load(libctx, "zolt");
 *   EVP_CIPHER_fetch(libctx, "SM4-CTR", "provider=zolt");
 *   EVP_RAND_fetch(libctx, ZOLT_PROV_RAND_NAME, "provider=zolt");
 * Its algorithms carry the property "provider=zolt"; without that query the
 * default provider's algorithms of the same name may be chosen.
 */
#ifndef ZOLT_PROVIDER_H
#define ZOLT_PROVIDER_H

/* The random generator over the card's random-number command. */
#define ZOLT_PROV_RAND_NAME "ZOLT-RAND"

/* SM4-CTR context parameter, integer: a non-zero value makes the cipher use
 * the card's stored SM4 key of that index (no key is then given or needed);
 * 0, the default, uses the key given at init. */
#define ZOLT_PROV_CIPHER_PARAM_KEY_INDEX "key-index"
/* Context parameter of SM4-CTR and ZOLT-RAND, unsigned integer: the time limit
 * in milliseconds of one card job. The provider's configuration section may set
 * the default with "timeout-ms = N" (else 10000). */
#define ZOLT_PROV_PARAM_TIMEOUT_MS "timeout-ms"
/* Configuration keys of the provider's section, text: the library's log level
 * (0 to 3) and directory prefix (joined to the file name without a separator,
 * so a directory ends in "/"), used when no ZOLT_API_LOG_* variable is set.
 * Without either and without those variables the library writes no log. */
#define ZOLT_PROV_PARAM_LOG_LEVEL "log-level"
#define ZOLT_PROV_PARAM_LOG_PATH "log-path"
/* Configuration keys for several cards as one (the card group, zolt_cardgroup.h):
 *   devices = all | NODE,NODE,...   SM4-CTR and ZOLT-RAND of this provider go to
 *                                   one group of these cards ("all": every card
 *                                   node); without it each context uses one card
 *   fallback = none | software      software: a job with a key given (not a
 *                                   stored key) runs in OpenSSL's default
 *                                   provider when no card is up, said at log level 1
 *   software-below = BYTES          jobs with a key given shorter than this run in
 *                                   software (default 0: none)
 * fallback and software-below need devices. */
#define ZOLT_PROV_PARAM_DEVICES "devices"
#define ZOLT_PROV_PARAM_FALLBACK "fallback"
#define ZOLT_PROV_PARAM_SOFTWARE_BELOW "software-below"

/* Reason codes of the errors the provider raises (ERR_GET_REASON). The error's
 * text names the library's result code and its meaning. */
enum zolt_prov_reason {
  ZOLT_PROV_R_NO_CARD = 1,     /* no card handle could be opened (or no card group made) */
  ZOLT_PROV_R_CARD_FAILED = 2, /* a card job returned a non-zero result */
  ZOLT_PROV_R_CARD_STATUS = 3, /* the card answered with a non-zero status word */
  ZOLT_PROV_R_INVALID_KEY_LENGTH = 4,
  ZOLT_PROV_R_INVALID_IV_LENGTH = 5,
  ZOLT_PROV_R_NO_KEY = 6, /* neither a key nor a key index was given */
  ZOLT_PROV_R_NO_IV = 7,
  ZOLT_PROV_R_STREAM_FAILED = 8, /* an earlier update failed: initialise again */
  ZOLT_PROV_R_INVALID_PARAMETER = 9,
  ZOLT_PROV_R_OUTPUT_TOO_SMALL = 10,
  ZOLT_PROV_R_NOT_INSTANTIATED = 11,
  ZOLT_PROV_R_STRENGTH_TOO_HIGH = 12
};

#endif /* ZOLT_PROVIDER_H */

/* zolt_pcie_api: host-side transport library of the ZOLT PCIe cryptographic card.
 *
 * A handle is a file descriptor of the card's character device. Every
 * operation returns an int result code: 0, an errno value (always below 256),
 * or one of the library's own codes below; and the exchanges that ask the card
 * for a missing stored key (see _check_key_exist) can also return the card's
 * status word. Nothing is thrown; nothing is allocated on the caller's behalf.
 *
 * Command frame (request and answer), header words little-endian:
 *   bytes 0-7    reserved, passed to the device unchanged
 *   bytes 8-9    command code          (answer: bytes 8-11 are the status word)
 *   bytes 10-11  qualifier (e.g. 0x0E00 for a stored-key command)
 *   bytes 12-15  body length; the frame length must be this plus 16
 *   bytes 16-    body; integers the library reads there are big-endian
 */
#ifndef ZOLT_PCIE_API_H
#define ZOLT_PCIE_API_H

#include <pthread.h>
#include <stdint.h>

#include "log.h"

/* Nothing the library exports ever throws. */
#ifndef ZOLT_NOEXCEPT
#ifdef __cplusplus
#define ZOLT_NOEXCEPT noexcept
#else
#define ZOLT_NOEXCEPT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ------------------------------------------------------
 * Beside these and errno values: when the card refuses a request for a stored
 * key it has not loaded (ENOKEY), zolt_pcie_cmd_run, _endian, _manage and both
 * counter-mode jobs ask it with the key probe, and a probe answer with a
 * non-zero status word ends the call with that word read big-endian (a card's
 * word may be any non-zero value, so such a result need not lie above 265). */
enum zolt_result {
  ZOLT_OK = 0,
  ZOLT_ERR_CTR_STATUS = 256,  /* counter mode: an answer's status word is not 0 */
  ZOLT_ERR_NULL_ARG = 258,    /* a required pointer is null */
  ZOLT_ERR_RANGE = 259,       /* an argument is out of range */
  ZOLT_ERR_NO_CARD = 260,     /* no card node under /dev */
  ZOLT_ERR_NOT_INIT = 261,    /* no handle was opened in this process yet */
  ZOLT_ERR_FRAME_LEN = 262,   /* frame length is not body length + 16 */
  ZOLT_ERR_SHORT_WRITE = 263, /* the device took only part of the frame */
  ZOLT_ERR_CMD_CODE = 264,    /* command code differs from the command table */
  ZOLT_ERR_TIMEOUT = 265      /* the time limit was reached */
};

/* ---- frame layout ------------------------------------------------------ */
enum zolt_frame_layout {
  ZOLT_FRAME_HEADER_LEN = 16,
  ZOLT_FRAME_MAX_LEN = 2048,
  ZOLT_FRAME_CMD_WORD_OFFSET = 8, /* command code at 8-9, qualifier at 10-11 */
  ZOLT_FRAME_STATUS_OFFSET = 8,   /* in an answer */
  ZOLT_FRAME_BODY_LEN_OFFSET = 12,
  ZOLT_FRAME_BODY_OFFSET = 16
};

enum zolt_constants {
  ZOLT_API_VERSION = 126,
  ZOLT_CMD_COUNT = 89,     /* command indexes 0..88 */
  ZOLT_DEVNAME_SLOT = 256, /* bytes per name slot of zolt_pcie_get_devnames */
  ZOLT_DEVNAME_MAX_SLOTS = 5,
  ZOLT_IOCTL_CHANNEL_RESET = 0x800A,
  ZOLT_CARD_NONE = 200, /* card kinds */
  ZOLT_CARD_ORDINARY = 201,
  ZOLT_CARD_KX40 = 202,        /* the zolt_pci_kx40 node: no SM2 reordering */
  ZOLT_CTR_CHUNK = 1984,       /* counter bytes per counter-mode frame */
  ZOLT_CTR_MAX_LEN = 2097152,  /* zolt_pcie_cmd_run_ctr */
  ZOLT_CTR_ORG_MAX_LEN = 11904 /* zolt_pcie_cmd_run_ctr_org */
};

/* Serialises card discovery. */
ZOLT_EXPORT extern pthread_mutex_t mutex_init;

/* ---- discovery and handles -------------------------------------------- */
ZOLT_EXPORT int zolt_pcie_api_version(void) ZOLT_NOEXCEPT;
/* Fills up to `count` (at most 5) slots with "/dev/zolt_pci*" paths. */
ZOLT_EXPORT int zolt_pcie_get_devnames(char names[][256], int count, int *filled) ZOLT_NOEXCEPT;
/* Handles are opened close-on-exec. A node that is neither a character device
 * nor a file of a FUSE file system (the emulated card) is refused with ENODEV;
 * discovery and the listing pass over such entries. */
/* Opens the card node found by discovery (the first "/dev/zolt_pci*"). */
ZOLT_EXPORT int zolt_pcie_open_fd(int *fd) ZOLT_NOEXCEPT;
/* Opens a named node; the path must begin with "/dev/zolt_pci". */
ZOLT_EXPORT int zolt_pcie_open_fd_mul(const char *path, int *fd) ZOLT_NOEXCEPT;
/* 259 for a negative handle, otherwise close()'s own result (0 or -1). */
ZOLT_EXPORT int zolt_pcie_close_fd(int fd) ZOLT_NOEXCEPT;

/* ---- exchanges ---------------------------------------------------------
 * ans_len: in, the capacity of `ans`; out, the answer's length (0 after a
 * read time-out). A result of 0 means an answer arrived: its status word
 * (bytes 8-11) carries the card's verdict. A write refused for a missing
 * stored key runs the key probe first, whose failure is the result: then the
 * probe's status word read big-endian is returned.
 * The request may be reordered in place (SM2 data) and, for the byte-order
 * variants, header-converted.
 * Log traces of frames that carry key material in the clear (key-in-body
 * forms, key imports, generated keys) show those bytes as zeros. */
ZOLT_EXPORT int zolt_pcie_cmd_run(int fd, unsigned int cmd_index, unsigned int timeout_ms, unsigned char *req,
                                  int req_len, unsigned char *ans, int *ans_len) ZOLT_NOEXCEPT;
/* Asks the card whether a stored key exists: 0 when it does, otherwise the
 * probe answer's status word read big-endian, an errno value, 263 or 265. */
ZOLT_EXPORT int _check_key_exist(int fd, int64_t timeout_us, int key_type, int key_index) ZOLT_NOEXCEPT;

/* As zolt_pcie_cmd_run, with header words most significant byte first. */
ZOLT_EXPORT int zolt_pcie_cmd_run_endian(int fd, unsigned int cmd_index, unsigned int timeout_ms, unsigned char *req,
                                         int req_len, unsigned char *ans, int *ans_len) ZOLT_NOEXCEPT;
/* Any command word, no command table; fixed 100 us poll. */
ZOLT_EXPORT int zolt_pcie_cmd_run_manage(int fd, unsigned int timeout_ms, unsigned char *req, int req_len,
                                         unsigned char *ans, int *ans_len) ZOLT_NOEXCEPT;

/* Split exchange: one write, then reads until an answer (ans_len > 0).
 * The write returns EBUSY (16) when the card is busy; the read returns 0 with
 * *ans_len == 0 when no answer is waiting. *ans_len must be at least 2048. */
ZOLT_EXPORT int zolt_pcie_cmd_write(int fd, unsigned int cmd_index, const unsigned char *req,
                                    int req_len) ZOLT_NOEXCEPT;
ZOLT_EXPORT int zolt_pcie_cmd_read(int fd, unsigned int cmd_index, unsigned char *ans, int *ans_len) ZOLT_NOEXCEPT;

/* ---- SM4 counter mode on the card --------------------------------------
 * key_index != 0: the card's stored SM4 key of that index; 0: `key` (16
 * bytes) travels in every frame. `out` may equal `in`. *out_len: in, the
 * output capacity; out, in_len on success.
 * An answer too short to hold the keystream its chunk needs (48 header bytes
 * plus the data bytes it combines) ends the job with ZOLT_ERR_FRAME_LEN (262);
 * *out_len is then left as it was. The frames of the key-in-body form are
 * traced with their key bytes (16-31) shown as zeros, and a key probe after a
 * refusal of one shows its key index (the key's first bytes) as 0. */
ZOLT_EXPORT int zolt_pcie_cmd_run_ctr(int fd, int timeout_ms, int key_index, const unsigned char *key,
                                      const unsigned char *iv, const unsigned char *in, int in_len, unsigned char *out,
                                      int *out_len) ZOLT_NOEXCEPT;
/* The serial job: up to 11904 bytes, one handle per frame. */
ZOLT_EXPORT int zolt_pcie_cmd_run_ctr_org(int fd, int timeout_ms, int key_index, const unsigned char *key,
                                          const unsigned char *iv, const unsigned char *in, int in_len,
                                          unsigned char *out, int *out_len) ZOLT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZOLT_PCIE_API_H */

/* zolt_cardgroup: several ZOLT cards as one.
 *
 * A group takes its cards from every node the library lists
 * (zolt_pcie_get_devnames) or from a list of node names, and runs SM4 counter
 * mode and random-number requests on them:
 *   - each job goes to the healthy card with the least work in flight, and a
 *     large counter-mode job is split by whole 1984-byte chunks over several
 *     cards, each card running the library's pipelined job on its share at
 *     the share's own counter offset;
 *   - a transport failure (a write or read error, a time-out, a reset, a node
 *     gone; the key probe's own, when a card refuses a frame with ENOKEY, as
 *     well) counts against the card: it is taken out, the unfinished share
 *     runs again on another card (its output is simply written again), and
 *     the card is tried again with a harmless command after a back-off
 *     (1 s, doubling up to 30 s) before it takes work;
 *   - a card that answers with a non-zero status word has not failed: that
 *     answer is the caller's result and nothing is retried;
 *   - a stored key is used only on cards that hold its index, and two cards
 *     are mixed for one index only when the key's check value (the first
 *     bytes of its encryption of a zero block, computed on each card) agrees;
 *   - software fallback (OpenSSL) is off by default; when turned on, a job
 *     with a key given by the caller runs on the host when no card is
 *     healthy, and says so (a level-1 line in the library's log, a counter).
 *     A stored key never runs in software: its key is not on the host.
 *
 * Every function returns an int result: 0, an errno value, one of the
 * library's result codes (zolt_pcie_api.h) or the group's own below. Nothing
 * is thrown. zolt_cardgroup_last_error() tells the calling thread's last
 * failure in words (naming the cards concerned).
 *
 * A group may be used by any number of threads at once. After fork() the
 * child builds its own group state on its first call (no handle or answer of
 * the parent's is ever used in the child); the parent's group goes on as it was.
 * The group writes its lines to the library's process log.
 */
#ifndef ZOLT_CARDGROUP_H
#define ZOLT_CARDGROUP_H

#include <stddef.h>
#include <stdint.h>

#ifndef ZOLT_CARDGROUP_EXPORT
#define ZOLT_CARDGROUP_EXPORT __attribute__((visibility("default")))
#endif
#ifndef ZOLT_CARDGROUP_NOEXCEPT
#ifdef __cplusplus
#define ZOLT_CARDGROUP_NOEXCEPT noexcept
#else
#define ZOLT_CARDGROUP_NOEXCEPT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the group's own result codes (above the library's) ---------------- */
/* X(code, name, meaning) for each: the list the enum below is made from, and
 * the one that programs explaining a code (zoltcard rc, the provider, the
 * Python binding's tables) read their names and meanings from. */
#define ZOLT_CARDGROUP_RESULTS(X)                                                         \
  X(512, ZOLT_CARDGROUP_ERR_NO_CARD_UP, "no card that could run the job is up")           \
  X(513, ZOLT_CARDGROUP_ERR_KEY_DIFFERS, "a key index holds different keys on two cards") \
  X(514, ZOLT_CARDGROUP_ERR_DEVICES, "the device list names no card node, or one twice")

#define ZOLT_CARDGROUP_RESULT_ENUMERATOR_(code, name, meaning) name = (code),
enum zolt_cardgroup_result { ZOLT_CARDGROUP_RESULTS(ZOLT_CARDGROUP_RESULT_ENUMERATOR_) };
#undef ZOLT_CARDGROUP_RESULT_ENUMERATOR_

/* ---- facts every program over the group shares ------------------------ */
#define ZOLT_CARDGROUP_ALL "all"             /* the device list of every listed node */
#define ZOLT_CARDGROUP_MAX_CARDS 16          /* nodes in one group */
#define ZOLT_CARDGROUP_BACKOFF_FIRST_MS 1000 /* first wait before a card taken out is tried again */
#define ZOLT_CARDGROUP_BACKOFF_MAX_MS 30000  /* the wait doubles up to this */
#define ZOLT_CARDGROUP_CHECK_VALUE_LEN 8     /* bytes of a key's check value compared */
#define ZOLT_CARDGROUP_NODE_LEN 256          /* bytes of a node name with its terminator */

enum zolt_cardgroup_fallback {
  ZOLT_CARDGROUP_FALLBACK_NONE = 0,    /* the default: no card up is an error */
  ZOLT_CARDGROUP_FALLBACK_SOFTWARE = 1 /* a caller-given key runs in OpenSSL when no card is up */
};
/* Their names in settings (the tool's --fallback, the provider's "fallback"). */
#define ZOLT_CARDGROUP_FALLBACK_NONE_NAME "none"
#define ZOLT_CARDGROUP_FALLBACK_SOFTWARE_NAME "software"

typedef struct zolt_cardgroup zolt_cardgroup;

/* Makes a group. `devices`: NULL, "" or "all" for every node the library
 * lists; otherwise node names separated by commas, as "/dev/zolt_pci1" or
 * "zolt_pci1". Nothing is sent to the cards yet: every card starts up.
 * 0, 258 (group null), 259 (a name that is no card node), 260 (no card
 * node listed), ZOLT_CARDGROUP_ERR_DEVICES, or ENOMEM. */
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_open(const char *devices, zolt_cardgroup **group) ZOLT_CARDGROUP_NOEXCEPT;
/* Frees the group; no call on it may be running. NULL does nothing. */
ZOLT_CARDGROUP_EXPORT void zolt_cardgroup_close(zolt_cardgroup *group) ZOLT_CARDGROUP_NOEXCEPT;

/* Settings; each may be changed at any time. */
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_set_fallback(zolt_cardgroup *group, int fallback) ZOLT_CARDGROUP_NOEXCEPT;
/* Jobs with a caller-given key shorter than `bytes` run in OpenSSL; 0 (the default): none. */
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_set_software_below(zolt_cardgroup *group,
                                                            uint64_t bytes) ZOLT_CARDGROUP_NOEXCEPT;
/* The back-off of a card taken out: `first_ms`, doubling up to `max_ms` (1 <= first <= max). */
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_set_backoff(zolt_cardgroup *group, unsigned first_ms,
                                                     unsigned max_ms) ZOLT_CARDGROUP_NOEXCEPT;

/* SM4 in counter mode over `length` bytes (1 or more) of `in` into `out`,
 * which may be `in` itself; the counter is `iv` read as a 128-bit big-endian
 * number, one step a 16-byte block. A non-zero `key_index` uses the cards'
 * stored key of that index, otherwise the 16 bytes of `key`. `timeout_ms`
 * bounds each card's share of the job, and again each rerun of a share.
 * 0 when all of `out` is written; otherwise `out` may be partly written. */
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_sm4_ctr(zolt_cardgroup *group, int timeout_ms, int key_index,
                                                 const unsigned char *key, const unsigned char *iv,
                                                 const unsigned char *in, size_t length,
                                                 unsigned char *out) ZOLT_CARDGROUP_NOEXCEPT;

/* `length` random bytes from a healthy card. */
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_random(zolt_cardgroup *group, int timeout_ms, unsigned char *out,
                                                size_t length) ZOLT_CARDGROUP_NOEXCEPT;

/* Tries every card with the harmless command now, whether up or out, and
 * takes each in or out by its answer; returns the number of cards up in *up. */
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_check(zolt_cardgroup *group, int timeout_ms, int *up) ZOLT_CARDGROUP_NOEXCEPT;

/* One card as the group sees it. */
typedef struct zolt_cardgroup_card {
  char node[ZOLT_CARDGROUP_NODE_LEN]; /* "/dev/zolt_pci1" */
  int up;                             /* 1 up, 0 taken out */
  int64_t since_ms;                   /* up or out since: milliseconds of the system clock (Unix time) */
  int64_t retry_in_ms;                /* out: tried again in this many milliseconds (0: at the next job) */
  uint64_t jobs;                      /* shares and random requests it finished */
  uint64_t failures;                  /* transport failures counted against it */
  uint64_t bytes_in_flight;           /* work it has now */
} zolt_cardgroup_card;

ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_card_count(const zolt_cardgroup *group, int *count) ZOLT_CARDGROUP_NOEXCEPT;
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_card_info(const zolt_cardgroup *group, int index,
                                                   zolt_cardgroup_card *card) ZOLT_CARDGROUP_NOEXCEPT;

/* What the group did besides running jobs on cards. */
typedef struct zolt_cardgroup_counters {
  uint64_t software_fallback; /* jobs (or shares) run in software because no card was up */
  uint64_t software_below;    /* jobs run in software for being under the software-below size */
  uint64_t reruns;            /* shares run again after a card failed them */
} zolt_cardgroup_counters;

ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_get_counters(const zolt_cardgroup *group,
                                                      zolt_cardgroup_counters *counters) ZOLT_CARDGROUP_NOEXCEPT;

/* The calling thread's last failure of a group call in words, "" after a
 * success; valid until this thread's next group call. */
ZOLT_CARDGROUP_EXPORT const char *zolt_cardgroup_last_error(void) ZOLT_CARDGROUP_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZOLT_CARDGROUP_H */

/* Diagnostic log of the card transport library.
 *
 * One text file per process, named from four environment variables:
 *   ZOLT_API_LOG_LEVEL     0 (off) .. 3 (every frame traced); default 1
 *   ZOLT_API_LOG_PATH      directory prefix, joined without a separator; default "./"
 *   ZOLT_API_LOG_FILENAME  file-name stem; default "log_zolt_api_"
 *   ZOLT_API_LOG_SIZE      rotation limit in bytes; default 104857600
 * The file is <path><stem><pid>.log; at the limit it is renamed to "<file>_bak".
 * Level 1: failures; level 2: handles opened and closed; level 3: progress and
 * a hexadecimal trace of every frame.
 */
#ifndef ZOLT_LOG_H
#define ZOLT_LOG_H

#include <pthread.h>

/* The four variables' names, and the list of them: X(name). */
#define ZOLT_LOG_VAR_LEVEL "ZOLT_API_LOG_LEVEL"
#define ZOLT_LOG_VAR_PATH "ZOLT_API_LOG_PATH"
#define ZOLT_LOG_VAR_FILENAME "ZOLT_API_LOG_FILENAME"
#define ZOLT_LOG_VAR_SIZE "ZOLT_API_LOG_SIZE"
#define ZOLT_LOG_VARIABLES(X) X(ZOLT_LOG_VAR_LEVEL) X(ZOLT_LOG_VAR_PATH) X(ZOLT_LOG_VAR_FILENAME) X(ZOLT_LOG_VAR_SIZE)

#ifndef ZOLT_EXPORT
#define ZOLT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Current settings; written by the library's per-process settings reload. */
ZOLT_EXPORT extern int g_logLevel;
ZOLT_EXPORT extern int g_logFileSize;
ZOLT_EXPORT extern char g_logFullPath[256];

/* The settings as the environment gives them now. */
ZOLT_EXPORT int _log_level(void);
ZOLT_EXPORT const char *_log_filepath(void);
ZOLT_EXPORT const char *_log_filename(void);
ZOLT_EXPORT long _log_filesize(void);

/* One line at `level`; nothing at all happens above the configured level.
 * Both writers leave errno as they found it. */
ZOLT_EXPORT void _log_error(const char *func, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* A titled line followed by a hexadecimal dump of `length` bytes of `data`. */
ZOLT_EXPORT void _log_trace(const char *func, int level, const char *title, const void *data, int length);

#ifdef __cplusplus
}
#endif

#endif /* ZOLT_LOG_H */

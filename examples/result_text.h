/* What a result code of zolt_pcie_api means, for the examples' messages. */
#ifndef ZOLT_EXAMPLES_RESULT_TEXT_H
#define ZOLT_EXAMPLES_RESULT_TEXT_H

#include <string.h>

#include "zolt_pcie_api.h"

/* Codes below 256 are errno values; the library's own lie above them. */
static inline const char *result_text(int rc) {
  switch (rc) {
    case ZOLT_OK: return "success";
    case ZOLT_ERR_CTR_STATUS: return "a counter-mode answer carried a non-zero status word";
    case ZOLT_ERR_NULL_ARG: return "a required pointer is null";
    case ZOLT_ERR_RANGE: return "an argument is out of range";
    case ZOLT_ERR_NO_CARD: return "no card node under /dev";
    case ZOLT_ERR_NOT_INIT: return "no handle was opened in this process yet";
    case ZOLT_ERR_FRAME_LEN: return "frame length is not body length + 16";
    case ZOLT_ERR_SHORT_WRITE: return "the device took only part of the frame";
    case ZOLT_ERR_CMD_CODE: return "command code differs from the command table";
    case ZOLT_ERR_TIMEOUT: return "the time limit was reached";
    default: return rc > 0 && rc < 256 ? strerror(rc) : "status word of the key probe's answer";
  }
}

#endif

// The library's own result codes (zolt_pcie_api.h) by name and meaning, in one
// place for the programs that explain them to people.
#pragma once

#include "zolt_pcie_api.h"

namespace zolt::cardops {

struct LibraryResult {
  int code;
  const char* name;
  const char* meaning;
};

inline constexpr LibraryResult kLibraryResults[] = {
    {.code = ZOLT_OK, .name = "ZOLT_OK",
     .meaning = "success; for an exchange, an answer arrived (its status word is the card's verdict)"},
    {.code = ZOLT_ERR_CTR_STATUS, .name = "ZOLT_ERR_CTR_STATUS",
     .meaning = "the card answered a counter-mode frame with a non-zero status word"},
    {.code = ZOLT_ERR_NULL_ARG, .name = "ZOLT_ERR_NULL_ARG", .meaning = "a required pointer is null"},
    {.code = ZOLT_ERR_RANGE, .name = "ZOLT_ERR_RANGE",
     .meaning = "an argument is out of range (handle, command index, frame length, answer capacity, path)"},
    {.code = ZOLT_ERR_NO_CARD, .name = "ZOLT_ERR_NO_CARD", .meaning = "no card node under /dev"},
    {.code = ZOLT_ERR_NOT_INIT, .name = "ZOLT_ERR_NOT_INIT", .meaning = "no handle was opened in this process yet"},
    {.code = ZOLT_ERR_FRAME_LEN, .name = "ZOLT_ERR_FRAME_LEN",
     .meaning = "the frame length is not the body-length field plus 16 (counter mode: an answer too short for its "
                "keystream)"},
    {.code = ZOLT_ERR_SHORT_WRITE, .name = "ZOLT_ERR_SHORT_WRITE",
     .meaning = "the device took only part of the frame, or nothing until the time limit"},
    {.code = ZOLT_ERR_CMD_CODE, .name = "ZOLT_ERR_CMD_CODE",
     .meaning = "the frame's command code is not the command table's code for the index"},
    {.code = ZOLT_ERR_TIMEOUT, .name = "ZOLT_ERR_TIMEOUT",
     .meaning = "the time limit was reached: the card stayed busy or did not answer"},
};

// The row of one of the library's own codes; nullptr for any other number.
inline constexpr const LibraryResult* library_result(long long code) {
  for (const LibraryResult& r : kLibraryResults)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace zolt::cardops

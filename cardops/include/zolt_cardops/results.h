// The names and meanings of the codes programs explain to people: the
// library's own result codes (zolt_pcie_api.h), the card group's
// (zolt_cardgroup.h) and the control library's (zoltctl.h, as cardconsole
// prints them). Each row takes its number and its name from the same macro,
// so neither is typed twice; the group's meanings are its header's own.
#pragma once

#include <cstdint>
#include <span>

#include "zolt_cardgroup.h"
#include "zolt_pcie_api.h"
#include "zoltctl.h"

namespace zolt::cardops {

struct NamedCode {
  std::int64_t code;
  const char* name;
  const char* meaning;
};

#define ZOLT_CARDOPS_CODE(macro, text) \
  NamedCode { .code = (macro), .name = #macro, .meaning = (text) }

inline constexpr NamedCode kLibraryResults[] = {
    ZOLT_CARDOPS_CODE(ZOLT_OK, "success; for an exchange, an answer arrived (its status word is the card's verdict)"),
    ZOLT_CARDOPS_CODE(ZOLT_ERR_CTR_STATUS, "the card answered a counter-mode frame with a non-zero status word"),
    ZOLT_CARDOPS_CODE(ZOLT_ERR_NULL_ARG, "a required pointer is null"),
    ZOLT_CARDOPS_CODE(ZOLT_ERR_RANGE,
                      "an argument is out of range (handle, command index, frame length, answer capacity, path)"),
    ZOLT_CARDOPS_CODE(ZOLT_ERR_NO_CARD, "no card node under /dev"),
    ZOLT_CARDOPS_CODE(ZOLT_ERR_NOT_INIT, "no handle was opened in this process yet"),
    ZOLT_CARDOPS_CODE(ZOLT_ERR_FRAME_LEN,
                      "the frame length is not the body-length field plus 16 (counter mode: an answer too short for "
                      "its keystream)"),
    ZOLT_CARDOPS_CODE(ZOLT_ERR_SHORT_WRITE, "the device took only part of the frame, or nothing until the time limit"),
    ZOLT_CARDOPS_CODE(ZOLT_ERR_CMD_CODE, "the frame's command code is not the command table's code for the index"),
    ZOLT_CARDOPS_CODE(ZOLT_ERR_TIMEOUT, "the time limit was reached: the card stayed busy or did not answer"),
};

// The card group's own results, above the library's.
#define ZOLT_CARDOPS_GROUP_CODE(number, macro, text) ZOLT_CARDOPS_CODE(macro, text),
inline constexpr NamedCode kGroupResults[] = {ZOLT_CARDGROUP_RESULTS(ZOLT_CARDOPS_GROUP_CODE)};
#undef ZOLT_CARDOPS_GROUP_CODE

// The simulated card's control library; a library for real hardware may
// return codes of its own.
inline constexpr NamedCode kControlResults[] = {
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_ARGUMENT, "null pointer, bad length, bad algorithm or key size"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_HANDLE, "handle not open"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_NO_DEVICE, "no card of that name"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_BUFFER_TOO_SMALL, "buffer too small; the length word holds the size needed"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_NOT_LOGGED_IN, "no login on this handle, or the card was reset since"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_AUTH, "wrong password, or a cipher the card cannot open"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_STATE, "not allowed in the card's lifecycle state"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_KEY_EXISTS, "a key is already stored at that index"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_NO_KEY, "no key stored at that index"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_BAD_KEY, "malformed key, key pair mismatch, or an envelope that does not open"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_BAD_IMAGE, "backup image damaged, of another card, or of wrong length"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_STORAGE, "the card's memory (state directory) cannot be read or written"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_CRYPTO, "the card's cryptography failed"),
    ZOLT_CARDOPS_CODE(ZOLT_CTL_ERR_UNSUPPORTED, "option or algorithm the card does not offer"),
};

#undef ZOLT_CARDOPS_CODE

// The row of `code` in `rows`; nullptr when it has none.
constexpr const NamedCode* find_code(std::span<const NamedCode> rows, long long code) {
  for (const NamedCode& r : rows)
    if (r.code == code) return &r;
  return nullptr;
}

// The row of one of the library's own codes; nullptr for any other number.
constexpr const NamedCode* library_result(long long code) { return find_code(kLibraryResults, code); }
// The row of one of the card group's codes; nullptr for any other number.
constexpr const NamedCode* group_result(long long code) { return find_code(kGroupResults, code); }
// The row of one of the control library's codes; nullptr for any other number.
constexpr const NamedCode* control_result(long long code) { return find_code(kControlResults, code); }

}  // namespace zolt::cardops

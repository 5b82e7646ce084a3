/*
 * Turns failures into entries on OpenSSL's error queue. raise_result and raise_group_result add a
 * call's name, its result number and an explanation, then go through raise_error, which drives the
 * core's callbacks held in ProvCtx. The reason code passed along picks its general text from the
 * static table.
 */
#include "errors.h"

#include <openssl/e_os2.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zolt_cardops/explain.h"

namespace zolt::provider {
namespace {

// The id 0 row ends the list, so it stays last. OSSL_ITEM holds a non-const pointer, hence the
// casts; the literals must not be written to.
constexpr OSSL_ITEM kReasons[] = {
    {ZOLT_PROV_R_NO_CARD, const_cast<char*>("no card")},
    {ZOLT_PROV_R_CARD_FAILED, const_cast<char*>("card operation failed")},
    {ZOLT_PROV_R_CARD_STATUS, const_cast<char*>("card refused the command")},
    {ZOLT_PROV_R_INVALID_KEY_LENGTH, const_cast<char*>("invalid key length")},
    {ZOLT_PROV_R_INVALID_IV_LENGTH, const_cast<char*>("invalid iv length")},
    {ZOLT_PROV_R_NO_KEY, const_cast<char*>("no key and no key index set")},
    {ZOLT_PROV_R_NO_IV, const_cast<char*>("no iv set")},
    {ZOLT_PROV_R_STREAM_FAILED, const_cast<char*>("stream failed earlier, initialise again")},
    {ZOLT_PROV_R_INVALID_PARAMETER, const_cast<char*>("invalid parameter")},
    {ZOLT_PROV_R_OUTPUT_TOO_SMALL, const_cast<char*>("output buffer too small")},
    {ZOLT_PROV_R_NOT_INSTANTIATED, const_cast<char*>("random generator not instantiated")},
    {ZOLT_PROV_R_STRENGTH_TOO_HIGH, const_cast<char*>("requested strength too high")},
    {0, nullptr},
};

}  // namespace

const OSSL_ITEM* reason_strings() { return kReasons; }

// Use the returned pointer, not `buf`: the default case hands back whatever reading_meaning
// returns.
const char* result_meaning(int result, char* buf, std::size_t size) {
  const cardops::CodeReading r = cardops::explain_result(result);
  switch (r.kind) {
    case cardops::CodeKind::kErrno:
      std::snprintf(buf, size, "%s: %s", r.name, r.meaning ? r.meaning : "unknown error");
      return buf;
    case cardops::CodeKind::kProbeResult: {
      char meaning[160];
      // The prefix takes 41 characters, so of a 160-byte `buf` 118 remain for the meaning;
      // snprintf cuts any excess and still terminates.
      std::snprintf(buf, size, "the card did not confirm the stored key: %s",
                    cardops::reading_meaning(r, meaning, sizeof meaning));
      return buf;
    }
    default: return cardops::reading_meaning(r, buf, size);
  }
}

void raise_error(const ProvCtx* prov, const char* file, int line, const char* func, int reason, const char* fmt,
                 ...) noexcept {
  if (prov == nullptr || prov->new_error == nullptr) return;
  // Opens the entry that the next two callbacks fill in, so it has to come first.
  prov->new_error(prov->handle);
  if (prov->set_error_debug) prov->set_error_debug(prov->handle, file, line, func);
  if (prov->vset_error == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  prov->vset_error(prov->handle, static_cast<uint32_t>(reason), fmt, ap);
  va_end(ap);
}

void raise_result(const ProvCtx* prov, const char* file, int line, const char* func, int reason, const char* call,
                  int result) noexcept {
  char buf[160];
  raise_error(prov, file, line, func, reason, "%s returned %d (%s)", call, result,
              result_meaning(result, buf, sizeof buf));
}

void raise_group_result(const ProvCtx* prov, const char* file, int line, const char* func, int reason, const char* call,
                        int result) noexcept {
  // The words come from the group's last error; `result` is printed only as a number.
  raise_error(prov, file, line, func, reason, "%s returned %d (%s)", call, result, zolt_cardgroup_last_error());
}

}  // namespace zolt::provider

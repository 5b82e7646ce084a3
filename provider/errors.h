// Errors the provider raises into OpenSSL's error queue. A provider module has
// no ERR_raise_data of its own: the core's new_error, set_error_debug and
// vset_error are its three steps, against the provider's handle, so the error
// carries the provider's library name and reason strings.
#pragma once

#include <openssl/core.h>

#include <cstddef>

#include "provider_ctx.h"
#include "zolt_provider.h"

namespace zolt::provider {

// The reason strings the core registers for the provider.
const OSSL_ITEM* reason_strings();

// What a library result code means, in words; errno values by name. Never
// shows anything of the data or the key.
const char* result_meaning(int result, char* buf, std::size_t size);

[[gnu::format(printf, 6, 7)]] void raise_error(const ProvCtx* prov, const char* file, int line, const char* func,
                                               int reason, const char* fmt, ...) noexcept;

// One library call that did not return 0: names the call, its result code and
// the code's meaning.
void raise_result(const ProvCtx* prov, const char* file, int line, const char* func, int reason, const char* call,
                  int result) noexcept;

// A card group call that did not return 0: names the call, its result and the
// group's own words for it (which name the cards concerned).
void raise_group_result(const ProvCtx* prov, const char* file, int line, const char* func, int reason, const char* call,
                        int result) noexcept;

}  // namespace zolt::provider

// The source file's own name, not the build machine's path.
#ifdef __FILE_NAME__
#define ZOLT_ERR_FILE __FILE_NAME__
#else
#define ZOLT_ERR_FILE __FILE__
#endif
#define ZOLT_RAISE(prov, reason, ...) \
  ::zolt::provider::raise_error((prov), ZOLT_ERR_FILE, __LINE__, __func__, (reason), __VA_ARGS__)
#define ZOLT_RAISE_RESULT(prov, reason, call, result) \
  ::zolt::provider::raise_result((prov), ZOLT_ERR_FILE, __LINE__, __func__, (reason), (call), (result))
#define ZOLT_RAISE_GROUP(prov, reason, call, result) \
  ::zolt::provider::raise_group_result((prov), ZOLT_ERR_FILE, __LINE__, __func__, (reason), (call), (result))

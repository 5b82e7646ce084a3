// The provider's own context: what one load of the module needs from the core.
// Written once at init, read-only afterwards (but for the card group, made
// once on first use), so any thread may use it.
#pragma once

#include <openssl/core.h>
#include <openssl/core_dispatch.h>

#include <atomic>
#include <string>

#include "zolt_cardgroup.h"
#include "zolt_cardops/time_limit.h"

namespace zolt::provider {

using cardops::kDefaultTimeoutMs;
using cardops::kMaxTimeoutMs;

struct ProvCtx {
  const OSSL_CORE_HANDLE* handle = nullptr;
  OSSL_FUNC_core_new_error_fn* new_error = nullptr;
  OSSL_FUNC_core_set_error_debug_fn* set_error_debug = nullptr;
  OSSL_FUNC_core_vset_error_fn* vset_error = nullptr;
  unsigned timeout_ms = kDefaultTimeoutMs;  // one card job's time limit

  // "devices" in the configuration: the operations go to one card group of
  // these cards, shared by every context of this provider; empty: each context
  // opens a card handle of its own, as without a group.
  std::string devices;
  int fallback = ZOLT_CARDGROUP_FALLBACK_NONE;
  std::uint64_t software_below = 0;
  bool uses_group() const { return !devices.empty(); }
  // The group, made at init or, when no card node was there then, at first
  // use. 0, or the group's result (its words in zolt_cardgroup_last_error()).
  int group(zolt_cardgroup** out) const;

  ProvCtx() = default;
  ProvCtx(const ProvCtx&) = delete;
  ProvCtx& operator=(const ProvCtx&) = delete;
  ~ProvCtx() { zolt_cardgroup_close(group_.load()); }

 private:
  mutable std::atomic<zolt_cardgroup*> group_{nullptr};
};

}  // namespace zolt::provider

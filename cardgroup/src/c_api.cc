// The group's C interface: each function checks its arguments, hands over to
// the group, and turns the outcome into an int and the thread's error text.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "devices.h"
#include "group.h"
#include "zolt_cardgroup.h"
#include "zolt_cardops/card_handle.h"
#include "zolt_pcie_api.h"

namespace zolt::cardgroup {
namespace {

// Written by ok() and fail() alone, one text per thread, so a failure in one thread cannot
// overwrite what another is about to read.
thread_local std::string t_error;

// Clears the text so that an earlier failure is not reported after a call that succeeded.
int ok() {
  t_error.clear();
  return 0;
}
// Sets the text and hands `rc` back, so a `return fail(...)` keeps the code and its words
// together.
int fail(int rc, std::string text) {
  t_error = std::move(text);
  return rc;
}

// Runs `body` and turns what it threw into a result: nothing crosses the C interface.
template <typename Body>
int guarded(Body body) noexcept {
  // ok() and fail() both return int, so a body that ends every path in one of them gives the
  // lambda a single return type.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM, "out of memory");
  } catch (...) {
    return fail(EIO, "unexpected failure in the card group");
  }
}

}  // namespace
}  // namespace zolt::cardgroup

// The group a caller holds. Its state (the cards' health, the counters) is
// the process's own: a forked child replaces it on its first call with one it
// builds from the same nodes and settings, and leaves the parent's alone (its
// lock may have been held by a parent thread at the fork).
struct zolt_cardgroup {
  // Filled in by open before the first group() call and not changed afterwards, which is why it is
  // read without a lock.
  std::vector<std::string> nodes;
  std::unique_ptr<zolt::cardgroup::CardIo> io = zolt::cardgroup::library_card_io();
  // The setters write here and not into a Group, so what was set before a fork is still there when
  // the child builds its own.
  zolt::cardgroup::Settings settings;
  struct State {
    unsigned generation;
    zolt::cardgroup::Group group;
  };
  // Null only until open makes the first group() call.
  std::atomic<State*> state{nullptr};

  // Gives this process's Group, building it when the stored state is missing or carries another
  // generation. If the state was built under generation 4 and the process now reads 5, the old one
  // is passed over and a new one takes its place. Callers should fetch the Group anew in each call
  // and not keep the reference across a fork.
  zolt::cardgroup::Group& group() {
    const unsigned generation = zolt::cardops::fork_generation();
    State* s = state.load(std::memory_order_acquire);
    // The acquire load pairs with the release in the exchange below, so a thread that sees the
    // pointer also sees the finished Group behind it.
    if (s != nullptr && s->generation == generation) return s->group;
    auto* fresh = new State{generation, zolt::cardgroup::Group(nodes, *io, settings)};
    // Several threads may get here at once, but one exchange wins. A failed exchange loads the
    // winner's pointer into `s`, so the loser drops its own copy and returns the shared one.
    if (state.compare_exchange_strong(s, fresh, std::memory_order_acq_rel)) return fresh->group;
    delete fresh;  // another thread of this process built it first
    return s->group;
  }
  // This body runs before the members are destroyed, so the Group goes while the `io` it was built
  // on still exists.
  ~zolt_cardgroup() { delete state.load(); }
};

using namespace zolt::cardgroup;

extern "C" {

ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_open(const char* devices, zolt_cardgroup** group) noexcept {
  return guarded([&] {
    if (group == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no place for the group");
    *group = nullptr;
    DeviceList list = parse_devices(devices);
    if (list.rc != 0) return fail(list.rc, std::move(list.error));
    // Held by a unique_ptr until release(), so a throw while the first state is built frees the
    // handle and the caller's pointer stays null.
    auto g = std::make_unique<zolt_cardgroup>();
    g->nodes = std::move(list.nodes);
    (void)g->group();
    *group = g.release();
    return ok();
  });
}

ZOLT_CARDGROUP_EXPORT void zolt_cardgroup_close(zolt_cardgroup* group) noexcept { delete group; }

ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_set_fallback(zolt_cardgroup* group, int fallback) noexcept {
  return guarded([&] {
    if (group == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no group");
    if (fallback != ZOLT_CARDGROUP_FALLBACK_NONE && fallback != ZOLT_CARDGROUP_FALLBACK_SOFTWARE)
      return fail(ZOLT_ERR_RANGE, "fallback is none or software");
    group->settings.fallback.store(fallback);
    return ok();
  });
}

// The comparison is strict and applies only to key index 0: with 4096 set, a 4095-byte job runs in
// software and a 4096-byte one goes to the cards.
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_set_software_below(zolt_cardgroup* group, uint64_t bytes) noexcept {
  return guarded([&] {
    if (group == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no group");
    group->settings.software_below.store(bytes);
    return ok();
  });
}

ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_set_backoff(zolt_cardgroup* group, unsigned first_ms,
                                                     unsigned max_ms) noexcept {
  return guarded([&] {
    if (group == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no group");
    // With first at least 1 and not above max, max needs no zero check of its own; 1000 and 500
    // are refused.
    if (first_ms == 0 || first_ms > max_ms)
      return fail(ZOLT_ERR_RANGE, "the back-off is 1 <= first <= max milliseconds");
    group->settings.backoff_first_ms.store(first_ms);
    group->settings.backoff_max_ms.store(max_ms);
    return ok();
  });
}

ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_sm4_ctr(zolt_cardgroup* group, int timeout_ms, int key_index,
                                                 const unsigned char* key, const unsigned char* iv,
                                                 const unsigned char* in, size_t length, unsigned char* out) noexcept {
  return guarded([&] {
    if (group == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no group");
    if (key_index == 0 && key == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no key and no key index");
    if (iv == nullptr || in == nullptr || out == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no IV, input or output");
    // The shares a job is cut into need at least one byte, so an empty job is refused here, unlike
    // in the random call.
    if (length == 0) return fail(ZOLT_ERR_RANGE, "no data");
    if (timeout_ms <= 0) return fail(ZOLT_ERR_RANGE, "the time limit must be 1 ms or more");
    // A non-zero key index wins over a key passed with it: the pointer is dropped, so the caller's
    // bytes are not used.
    CtrJob job{.timeout_ms = timeout_ms,
               .key_index = key_index,
               .key = key_index == 0 ? key : nullptr,
               .iv = {},
               .in = in,
               .length = length,
               .out = out};
    // Copies 16 bytes, so the caller's `iv` must hold that many.
    std::memcpy(job.iv.data(), iv, job.iv.size());
    // An empty optional means success. The call joins its helper threads before it returns, so the
    // caller's buffers are not used by them afterwards.
    if (auto f = group->group().sm4_ctr(job)) return fail(f->rc, std::move(f->text));
    return ok();
  });
}

ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_random(zolt_cardgroup* group, int timeout_ms, unsigned char* out,
                                                size_t length) noexcept {
  return guarded([&] {
    if (group == nullptr || out == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no group or no output");
    if (timeout_ms <= 0) return fail(ZOLT_ERR_RANGE, "the time limit must be 1 ms or more");
    // Zero bytes succeed without asking a card, but only after the pointer and time limit checks,
    // so those errors still show.
    if (length == 0) return ok();
    if (auto f = group->group().random(timeout_ms, {out, length})) return fail(f->rc, std::move(f->text));
    return ok();
  });
}

// Finding no card up is still a success: the result is 0 and the count says so.
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_check(zolt_cardgroup* group, int timeout_ms, int* up) noexcept {
  return guarded([&] {
    if (group == nullptr || up == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no group or no place for the count");
    if (timeout_ms <= 0) return fail(ZOLT_ERR_RANGE, "the time limit must be 1 ms or more");
    *up = group->group().check(timeout_ms);
    return ok();
  });
}

// Counts the nodes named at open, whether up or out, and needs no Group, so it builds no state
// after a fork.
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_card_count(const zolt_cardgroup* group, int* count) noexcept {
  return guarded([&] {
    if (group == nullptr || count == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no group or no place for the count");
    *count = static_cast<int>(group->nodes.size());
    return ok();
  });
}

ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_card_info(const zolt_cardgroup* group, int index,
                                                   zolt_cardgroup_card* card) noexcept {
  return guarded([&] {
    if (group == nullptr || card == nullptr) return fail(ZOLT_ERR_NULL_ARG, "no group or no place for the card");
    // Valid indexes run from 0 to the card count less one; the sign is tested before the cast to
    // an unsigned type.
    if (index < 0 || static_cast<std::size_t>(index) >= group->nodes.size())
      return fail(ZOLT_ERR_RANGE, "no card " + std::to_string(index) + " in the group");
    *card = const_cast<zolt_cardgroup*>(group)->group().card(static_cast<std::size_t>(index));
    return ok();
  });
}

// The const is cast away because group() may have to install a new state; open creates the handle
// non-const, so this is allowed. In a forked child the figures come from the child's own state,
// not the parent's totals.
ZOLT_CARDGROUP_EXPORT int zolt_cardgroup_get_counters(const zolt_cardgroup* group,
                                                      zolt_cardgroup_counters* counters) noexcept {
  return guarded([&] {
    if (group == nullptr || counters == nullptr)
      return fail(ZOLT_ERR_NULL_ARG, "no group or no place for the counters");
    *counters = const_cast<zolt_cardgroup*>(group)->group().counters();
    return ok();
  });
}

// Leaves the text as it is, so it can be read repeatedly, and gives an empty string rather than
// null when there is no failure.
ZOLT_CARDGROUP_EXPORT const char* zolt_cardgroup_last_error(void) noexcept { return t_error.c_str(); }

}  // extern "C"

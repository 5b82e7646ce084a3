#include "card_handle.h"

#include <pthread.h>

#include <atomic>

namespace zolt::provider {
namespace {

std::atomic<unsigned> g_generation{0};

void in_child() noexcept { g_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered when the module is loaded; glibc drops the handler again when
// the module is unloaded.
[[maybe_unused]] const int g_registered = pthread_atfork(nullptr, nullptr, in_child);

}  // namespace

unsigned fork_generation() noexcept { return g_generation.load(std::memory_order_relaxed); }

}  // namespace zolt::provider

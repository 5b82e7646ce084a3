// Buffers for passwords, wiped when they go (fixed-size ones: zolt_cardops/wiped.h).
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace zolt::console {

inline void Wipe(void* p, std::size_t n) {
  if (p && n) explicit_bzero(p, n);
}

// Wipes every block it hands back, so a growing secret leaves no copies behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    Wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

using SecretBytes = std::vector<char, WipingAllocator<char>>;

}  // namespace zolt::console

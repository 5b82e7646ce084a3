// Memory for secret bytes (keys, random bytes that may become keys, passwords):
// wiped when it goes, so that no copy outlives its use.
#pragma once

#include <string.h>
#include <sys/mman.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace zolt::cardops {

// N bytes, zero at first, wiped on destruction.
template <std::size_t N>
struct WipedArray : std::array<std::uint8_t, N> {
  WipedArray() : std::array<std::uint8_t, N>{} {}
  ~WipedArray() { ::explicit_bzero(this->data(), N); }
  WipedArray(const WipedArray&) = delete;
  WipedArray& operator=(const WipedArray&) = delete;
};

// A key or password: wiped on destruction, and kept out of swap where the
// system allows it (without the privilege it stays pageable).
template <std::size_t N>
class Secret {
 public:
  Secret() { locked_ = ::mlock(bytes_.data(), N) == 0; }
  ~Secret() {
    ::explicit_bzero(bytes_.data(), N);  // before the pages may be swapped again
    if (locked_) ::munlock(bytes_.data(), N);
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  WipedArray<N> bytes_;
  bool locked_ = false;
};

using SecretKey = Secret<16>;

}  // namespace zolt::cardops

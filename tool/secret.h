// Memory for a key: kept out of swap where the system allows it, and wiped
// when it goes.
#pragma once

#include <sys/mman.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zolt::tool {

template <std::size_t N>
class Secret {
 public:
  Secret() { locked_ = ::mlock(bytes_.data(), N) == 0; }  // without the privilege it stays pageable
  ~Secret() {
    ::explicit_bzero(bytes_.data(), N);
    if (locked_) ::munlock(bytes_.data(), N);
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<std::uint8_t, N> bytes_{};
  bool locked_ = false;
};

using SecretKey = Secret<16>;

}  // namespace zolt::tool

// Small pieces the fuzz targets share: reading typed values off the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zolt::fuzz {

// Takes values off the front of the fuzzer's input; zero once it runs out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  // Up to n bytes.
  std::span<const std::uint8_t> take(std::size_t n) {
    const auto part = rest_.first(n < rest_.size() ? n : rest_.size());
    rest_ = rest_.subspan(part.size());
    return part;
  }
  std::span<const std::uint8_t> rest() const { return rest_; }

 private:
  std::span<const std::uint8_t> rest_;
};

}  // namespace zolt::fuzz

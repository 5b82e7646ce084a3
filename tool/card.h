// A handle to the card through the library's public interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zolt::tool {

// Owns a handle from zolt_pcie_open_fd (or zolt_pcie_open_fd_mul for a named
// node) to zolt_pcie_close_fd. Failing to open is a Failure naming the result.
class CardHandle {
 public:
  explicit CardHandle(const std::string& device = "");
  ~CardHandle();
  CardHandle(const CardHandle&) = delete;
  CardHandle& operator=(const CardHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A library call that did not return 0: a Failure with the result explained.
[[noreturn]] void library_failed(const std::string& what, int result);

// The status word of an answer frame, least significant byte first as the card
// sends it, or most significant first for the byte-order exchanges.
std::uint32_t status_word(std::span<const std::uint8_t> answer, bool big_endian = false);

// Node names the library reports; the kind of card a node is.
struct Node {
  std::string path;
  int kind;  // ZOLT_CARD_ORDINARY or ZOLT_CARD_KX40
};
std::span<const Node> card_nodes();

}  // namespace zolt::tool

// A handle to the card through the library's public interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "zolt_cardops/card_handle.h"

namespace zolt::tool {

// The kit's owner of a handle, open from the start: the node `device`, or the
// first card node when it is empty. Failing to open is a Failure naming the result.
class CardHandle : public cardops::CardHandle {
 public:
  explicit CardHandle(const std::string& device = "");
};

// A library call that did not return 0: a Failure with the result explained.
[[noreturn]] void library_failed(const std::string& what, int result);

// Node names the library reports; the kind of card a node is.
struct Node {
  std::string path;
  int kind;  // ZOLT_CARD_ORDINARY or ZOLT_CARD_KX40
};
std::span<const Node> card_nodes();

}  // namespace zolt::tool

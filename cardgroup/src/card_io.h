// What the group does to one card, behind one interface: the card group's
// logic runs over the library here and over a fake card in its unit tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zolt::cardgroup {

enum class Outcome {
  Ok,
  Answer,     // the card answered with a non-zero status word, or that it lacks the key
  Transport,  // a write or read failed, timed out, was cut short, or the node could not be opened
  Host,       // the host ran out of memory: nobody's fault the card could mend
};

struct IoEnd {
  int rc = 0;
  Outcome outcome = Outcome::Ok;
};

using Block = std::array<std::uint8_t, 16>;

// Whole chunks of a counter-mode job at their own counter. REQUIRES: length
// 1 or more (to the card: at most ZOLT_CTR_MAX_LEN); key 16 bytes when key_index is 0.
struct CtrShare {
  int timeout_ms;
  int key_index;
  const std::uint8_t* key;
  Block iv;
  const std::uint8_t* in;
  std::size_t length;
  std::uint8_t* out;
};

class CardIo {
 public:
  virtual ~CardIo() = default;
  // The pipelined job with all its lanes on `node`.
  virtual IoEnd sm4_ctr(const std::string& node, const CtrShare& share) = 0;
  // Random bytes from `node`; also the harmless command a card is tried with.
  virtual IoEnd random(const std::string& node, int timeout_ms, std::span<std::uint8_t> out) = 0;
};

// The cards through the library and its counter-mode engine.
std::unique_ptr<CardIo> library_card_io();

// SM4 counter mode in OpenSSL (the software fallback): 0, or ENOMEM / EIO
// when OpenSSL fails.
int software_sm4_ctr(const std::uint8_t* key, const Block& iv, const std::uint8_t* in, std::size_t length,
                     std::uint8_t* out);

}  // namespace zolt::cardgroup

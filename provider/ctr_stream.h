// SM4-CTR as a stream over the card's pipelined counter-mode job.
//
// The job takes at most ZOLT_CTR_MAX_LEN bytes and starts its counter blocks
// at the IV it is given, so the stream carries the next counter block itself:
// whole blocks go to the card in jobs of at most that size, the counter moving
// on by the blocks each job used; a partial last block goes padded with zeros,
// and the unused rest of its keystream is kept for the next update.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zolt_cardgroup.h"
#include "zolt_cardops/counter.h"

namespace zolt::provider {

using Block = std::array<std::uint8_t, 16>;

// 128-bit big-endian addition, the carry out of byte 0 lost (as the card's job counts).
using cardops::counter_add;

// Where the stream's jobs run: the card group when it is given, else the card handle.
struct CtrTarget {
  int fd = -1;
  zolt_cardgroup* group = nullptr;
};

class CtrStream {
 public:
  CtrStream() = default;
  CtrStream(const CtrStream&) = default;
  CtrStream& operator=(const CtrStream&) = default;
  ~CtrStream() { wipe(); }

  // A new key (or key index) starts the stream again at its IV.
  void set_key(std::span<const std::uint8_t, 16> key);
  // Non-zero: the card's stored key of that index; the key given is forgotten.
  void set_key_index(int index);
  int key_index() const { return key_index_; }
  bool has_key() const { return key_index_ != 0 || have_key_; }

  // Starts the stream at this initial counter block.
  void restart(std::span<const std::uint8_t, 16> iv);
  bool has_iv() const { return have_iv_; }
  const Block& iv() const { return iv_; }

  // Combines `len` bytes; `out` may be `in`. Returns 0 or the library's (or
  // the group's) result code; after a failure the stream's position is lost
  // and `out` holds zeros.
  int update(const CtrTarget& to, unsigned timeout_ms, const std::uint8_t* in, std::uint8_t* out, std::size_t len);

  void wipe();

 private:
  // Inputs up to this size with a partial last block go in one padded job.
  static constexpr std::size_t kPadLimit = 16384;

  void rewind();
  int padded_job(const CtrTarget& to, unsigned timeout_ms, const std::uint8_t* in, std::uint8_t* out, std::size_t len);
  int job(const CtrTarget& to, unsigned timeout_ms, const std::uint8_t* in, std::uint8_t* out, std::size_t len);

  Block key_{};
  Block iv_{};
  Block counter_{};    // the next counter block the card has not encrypted yet
  Block keystream_{};  // the last block's keystream, used up to keystream_used_
  std::size_t keystream_used_ = 16;
  int key_index_ = 0;
  bool have_key_ = false;
  bool have_iv_ = false;
};

}  // namespace zolt::provider

// The operations of the fault soak: each runs one exchange of the library on
// the caller's handle and judges its outcome against what the library
// documents, whatever fault the emulated card was told to show.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace zolt::soak {

inline constexpr int kKeyIndex = 1;  // the stored SM4 key the soak sets up
inline constexpr unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                           0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
inline constexpr unsigned kTimeLimitMs = 20;

enum class Op { Random, Echo, Endian, Manage, Split, Probe, Sm4Ecb, Sm4Stored, CtrPipelined, CtrSerial, kCount };
const char* op_name(Op op);

struct Outcome {
  int rc = 0;
  bool wrong = false;          // a result outside the documented set, or wrong data
  std::string why;             // what was wrong
  double seconds = 0;          // wall time of the call
  double allowed_seconds = 0;  // its time limit as the library applies it
};

// `tag` is unique to the exchange: it travels in the reserved bytes 0-7 and
// must come back in the answer of this exchange and no other.
Outcome run_op(Op op, int fd, std::uint64_t tag, std::mt19937_64& rng);

}  // namespace zolt::soak

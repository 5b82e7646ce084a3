// Key material by algorithm: generation, check values and the checks a key
// must pass before the card stores it.
#pragma once

#include <cstdint>
#include <optional>

#include "zolt_cardsim/standin/crypto.h"

namespace zolt::ctl {

struct Material {
  Bytes secret;  // secret or private key
  Bytes pub;     // public key or check value
};

bool alg_known(int alg);
bool alg_asymmetric(int alg);

// ZOLT_CTL_OK or a refusal code; `out` is set on success.
int generate_material(int alg, std::uint32_t key_bits, Material* out);
// Validates a key handed in from outside; a missing public part of a key pair
// is derived, a given one must match.
int accept_material(int alg, ByteView secret, ByteView pub, Material* out);

// A stored key's sizes: the secret as its algorithm has it, the public part
// as well or empty (a key written without one, say through the emulator).
bool stored_sizes_fit(int alg, std::size_t secret_len, std::size_t pub_len);

inline constexpr std::size_t kCheckValueLen = 8;
Bytes check_value(int alg, ByteView key);

}  // namespace zolt::ctl

// SM2 data reordering: the card takes and returns the variable-length data of
// SM2 encryption, decryption and key exchange in 32-byte blocks in the
// opposite order, with the odd remainder moved to the other end.
#pragma once

#include <cstdint>

#include "frame.h"

namespace zolt {

// Request side, for command indexes 4, 5, 22, 23: region H D0..Dn-1 becomes
// Dn-1..D0 H (H the leading len mod 32 bytes). Nothing on card kind 202.
void sm2_trans_input(std::uint32_t cmd_index, Bytes frame);
// Answer side, for 4, 5, 6, 22, 23, 24: region B0..Bn-1 T becomes T Bn-1..B0.
void sm2_trans_output(std::uint32_t cmd_index, Bytes answer);

// Start offsets in the frame; 0 where the command is not reordered.
std::uint32_t sm2_input_offset(std::uint32_t cmd_index);
std::uint32_t sm2_output_offset(std::uint32_t cmd_index);

}  // namespace zolt

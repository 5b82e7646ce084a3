// The answers the emulated card computes. Each takes a request frame and
// writes the whole answer frame into `out`, whose capacity is reused; bytes
// 0-7 of the request (reserved) come back unchanged, so a caller may tag its
// frames there.
#pragma once

#include "zolt_cardsim/model/frame.h"

namespace zolt::cardsim {

// A 16-byte header: reserved bytes, the status word, body length 0.
void answer_status(ByteView request, std::uint32_t status, Bytes* out);

// Status 0 and the request's body unchanged.
void answer_echo(ByteView request, Bytes* out);

// SM4 ECB encryption of the blocks from `data_at` on: a 48-byte prefix
// (status 0, body length = answer length - 16, zeros) and the encrypted blocks.
// `key` empty means the key travels at bytes 16-31 of the request.
void answer_sm4_ecb(ByteView request, ByteView key, std::size_t data_at, Bytes* out);

// Status 0 and as many random bytes as the request's body is long.
void answer_random(ByteView request, Bytes* out);

// Everything but the key probe and the stored-key SM4 form, which need the
// key store: they are answered by the card itself.
void answer_plain(ByteView request, Bytes* out);

}  // namespace zolt::cardsim

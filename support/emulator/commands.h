// The answers the emulated card computes. Each takes a request frame and
// returns the whole answer frame; bytes 0-7 of the request (reserved) come back
// unchanged, so a caller may tag its frames there.
#pragma once

#include <optional>

#include "frame.h"

namespace zolt::cardsim {

// A 16-byte header: reserved bytes, the status word, body length 0.
Bytes answer_status(ByteView request, std::uint32_t status);

// Status 0 and the request's body unchanged.
Bytes answer_echo(ByteView request);

// SM4 ECB encryption of the blocks from `data_at` on: a 48-byte prefix
// (status 0, body length = answer length - 16, zeros) and the encrypted blocks.
// `key` empty means the key travels at bytes 16-31 of the request.
Bytes answer_sm4_ecb(ByteView request, ByteView key, std::size_t data_at);

// Status 0 and as many random bytes as the request's body is long.
Bytes answer_random(ByteView request);

// Everything but the key probe and the stored-key SM4 form, which need the
// key store: they are answered by the card itself.
Bytes answer_plain(ByteView request);

}  // namespace zolt::cardsim

// Which bytes of a traced frame are key material carried in the clear. Every
// trace of a frame, at every level, goes through here, and shows those bytes
// as zeros; the frame itself is left as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame.h"

namespace zolt {

// The bytes [from, to) of a frame; none when from == to.
struct KeyBytes {
  std::size_t from = 0;
  std::size_t to = 0;
  bool covers(std::size_t at, std::size_t n) const { return from <= at && at + n <= to; }
};

// The key bytes of a request, told by its command word: the key-in-body forms
// of the commands that work with a key (told from their stored-key forms by the
// qualifier 0x0E00 or 0x0E01), and the commands that always carry key material.
KeyBytes request_key_bytes(ConstBytes request);

// The key bytes of an answer of `answer_len` bytes to a request with `command_word`:
// the whole body of the answers that bring key material back (key generation
// and agreement) or random numbers (which become keys and seeds), and the request's key bytes in any other answer,
// since a card may hand the request's body back. The split read, which knows only the command code, passes it with
// qualifier 0: the key-in-body form is assumed.
KeyBytes answer_key_bytes(std::uint32_t command_word, std::size_t answer_len);

// _log_trace of `frame` with `key` shown as zeros.
void trace_frame(const char* func, int level, const char* title, ConstBytes frame, KeyBytes key);

// The trace of a request, and of `count` bytes of the answer to one with `command_word`.
void trace_request(const char* func, int level, const char* title, ConstBytes request);
void trace_answer(const char* func, int level, const char* title, ConstBytes answer, int count,
                  std::uint32_t command_word);

}  // namespace zolt

// The exchange core: every synchronous exchange of the library (plain,
// byte-order, management) is this engine configured by an ExchangeVariant.
#pragma once

#include <cstdint>

#include "frame.h"

namespace zolt {

// Where each variant's checks stand; 0 marks a check the variant does not make.
struct CheckSites {
  int answer_length_null;  // the answer-length pointer is read before any other check;
                           // a check of the library's own, beyond the documented ones
  int handle;
  int index;
  int request;
  int too_long;
  int too_short;
  int answer;
  int capacity;
  int frame_length;
  int command_code;
  int init;
  int busy;         // writes failed with -1 until the time limit
  int short_write;  // a short write, or nothing written until the time limit
};

// How an exchange names its command.
enum class Addressing {
  ByIndex,  // a row of the command table: its name, code check, poll interval and SM2 reordering
  ByWord,   // any command word: named by its eight hexadecimal digits, a fixed 100 us poll,
            // the SM2 reordering the word itself implies
};

struct ExchangeVariant {
  const char* func;  // the exported name, for every log line
  CheckSites checks;
  bool swap_header_words;  // frames at the caller are most significant byte first
  bool announce_before_frame_checks;
  Addressing addressing;
};

// The command as log lines name it: its table name (up to 35 characters,
// "CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX"), or its command word as eight
// hexadecimal digits.
struct CommandLabel {
  char text[40];
};
CommandLabel label_by_name(std::uint32_t cmd_index);
CommandLabel label_by_word(std::uint32_t command_word);

// The argument checks before any frame field is read. 0 or the result code.
int check_arguments(const ExchangeVariant& variant, int fd, std::uint32_t cmd_index, const std::uint8_t* req,
                    int req_len, const std::uint8_t* ans, const int* ans_len);
// Frame length, command code (for a variant with an index) and discovery.
int check_frame(const ExchangeVariant& variant, std::uint32_t cmd_index, ConstBytes req);
// Discovery has succeeded in this process; otherwise check line `number` and 261.
int check_discovered(const char* func, int number);
// "write command ... to zolt pcie hsm" and the trace of the request.
void announce_write(const ExchangeVariant& variant, const CommandLabel& label, ConstBytes req);
// The frame checks with the write announcement before or after them, as the
// variant has it. 0 or the result code.
int check_and_announce(const ExchangeVariant& variant, std::uint32_t cmd_index, const CommandLabel& label,
                       ConstBytes req);

// Reverses the bytes of the two header words at 8 and 12, in place.
void swap_header_words(Bytes frame);

struct Exchange {
  int fd;
  CommandLabel label;
  std::uint32_t poll_ns;
  std::uint32_t output_reorder_index;  // SM2 answer reordering; 89 for none
  std::uint32_t time_limit_us;
};

// The lines of an answer that arrived: a non-zero status word (then the trace
// of `sent`, unless empty), the read line and the trace of `count` bytes.
// `answer` spans at least the 16 header bytes. The status word is read from
// the bytes the read delivered only; those it left out count as zero.
struct AnswerOf {
  std::uint32_t command_word;  // of the request: tells the key bytes an answer may carry
  bool header_swapped;         // bytes 8 to 15 were converted after the read
};
void report_answer(const char* func, const CommandLabel& label, ConstBytes answer, int count, ConstBytes sent,
                   AnswerOf of);
// The line of a read that failed other than not-ready, after the channel
// reset. Returns `error`.
int read_failed(const char* func, const CommandLabel& label, int error);

// Up to two attempts of write, poll and read, with busy retries, the key probe
// on a missing key and a channel reset after each time-out. `req` is sent as
// it is. `ans` spans the whole answer capacity; *ans_len follows the answer.
int run_exchange(const ExchangeVariant& variant, const Exchange& ex, ConstBytes req, Bytes ans, int* ans_len);

// The whole call of a synchronous exchange: checks, conversion where the
// variant has it, SM2 input reordering, run_exchange. `cmd_index` is ignored
// for a variant addressed by command word.
int run_exchange_call(const ExchangeVariant& variant, int fd, std::uint32_t cmd_index, std::uint32_t timeout_ms,
                      std::uint8_t* req, int req_len, std::uint8_t* ans, int* ans_len);

}  // namespace zolt

// Reads the library's level-3 log back into exchanges: each request written
// to the card with what became of it.
//
// The log names no handle in its exchange lines; a handle is given when the
// thread had exactly one open at the time (from the level-2 open and close
// lines). The counter-mode jobs keep several frames in flight on one thread;
// their answers are paired with their requests in order.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hex.h"

namespace zolt::tool {

struct Exchange {
  std::string time;    // the log's timestamp of the request
  std::string thread;  // the thread identifier as logged
  std::optional<int> handle;
  std::string command;  // the table's name, the command word, or what the log gives
  std::optional<std::size_t> request_length, answer_length;
  Bytes request, answer;                // as far as the log's dumps hold them
  std::optional<std::uint32_t> status;  // the answer's status word
  std::optional<int> result;            // a library result other than 0
  std::optional<int> check;             // the number of a failed check
  std::string note;                     // retries, key probes
  std::optional<long long> latency_ms;  // request to answer (or to the failure)
};

class TraceReader {
 public:
  // Feeds one line of the log, without its newline.
  void line(std::string_view text);
  // Ends the input: exchanges still open are reported as unanswered.
  std::vector<Exchange> finish();

 private:
  struct Thread {
    std::vector<int> handles;             // open, from the level-2 lines
    std::optional<std::size_t> exchange;  // a synchronous exchange (or a split write)
    std::string exchange_func;
    bool want_request = false, want_answer = false;
    std::optional<std::size_t> probe;  // a key probe inside it
    std::deque<std::size_t> ctr;       // counter-mode frames awaiting their answers
    bool ctr_want_request = false, ctr_want_answer = false;
  };
  // What a message line says beyond its text: a check number, an errno value.
  struct Said {
    std::optional<int> check, error;
  };
  void message(Thread& t, std::string_view func, std::string_view msg);
  void handle_message(Thread& t, std::string_view msg);
  void probe_message(Thread& t, std::string_view msg, const Said& said);
  void ctr_message(Thread& t, std::string_view func, std::string_view msg, const Said& said);
  void exchange_message(Thread& t, std::string_view func, std::string_view msg, const Said& said);
  void trace(Thread& t, std::string_view func, std::string_view title, std::size_t length);
  std::size_t start(Thread& t, std::string command);
  void close(std::size_t slot, std::optional<int> result = std::nullopt, std::optional<int> check = std::nullopt);
  Bytes* take_answer(std::size_t slot, std::size_t length, bool big_endian);
  void end_dump();
  void probe_failed(Thread& t, int result);
  void close_exchange(Thread& t, std::optional<int> result, std::optional<int> check = std::nullopt);

  std::vector<Exchange> exchanges_;
  std::vector<long long> started_ms_;
  std::vector<bool> closed_;
  std::map<std::string, Thread> threads_;
  Bytes* dump_ = nullptr;  // where the dump lines after a trace line go
  std::size_t dump_left_ = 0;
  std::optional<std::size_t> answer_slot_;  // its status is read once its dump is complete
  bool answer_big_endian_ = false;
  std::string time_, thread_;  // of the line being read
  std::optional<long long> now_ms_;
};

}  // namespace zolt::tool

/*
 * Rebuilds the exchanges with the card from the library's log. line() takes the log's lines in
 * order: a header line sets the current time and thread and goes to message() or trace(), and the
 * hex lines after a trace go to the buffer that trace() chose. An exchange is known by its slot,
 * one index into exchanges_, started_ms_ and closed_. What a thread is waiting for is kept per
 * thread, but there is a single dump at a time for all of them. finish() comes last and hands the
 * exchanges over.
 */
#include "trace_log.h"

#include <cstdlib>

#include "card.h"
#include "command_names.h"
#include "key_types.h"
#include "log_lines.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"

namespace zolt::tool {
namespace {

bool is_ctr(std::string_view func) { return starts(func, "zolt_pcie_cmd_run_ctr"); }
// The functions whose answers have their status word read most significant byte first in
// end_dump().
bool big_endian_answer(std::string_view func) {
  return func == "zolt_pcie_cmd_run_endian" || func == "zolt_pcie_cmd_run_manage";
}

// The command as the log names it: a table name, or the management exchange's word.
std::string command_label(std::string_view func, std::string_view name) {
  if (func != "zolt_pcie_cmd_run_manage") return std::string(name);
  const std::string word(name);
  char* end = nullptr;
  const unsigned long w = std::strtoul(word.c_str(), &end, 16);
  std::string label = "word 0x" + word;
  // A word that is not hex, or whose code has no name, keeps the plain "word 0x..." label.
  if (end != word.c_str()) {
    if (auto index = command_by_code(zolt_word_code(static_cast<std::uint32_t>(w))))
      label += std::string(" ") + zolt_cmd_name(*index);
  }
  return label;
}

void add_note(Exchange& e, const std::string& note) { e.note += (e.note.empty() ? "" : "; ") + note; }

}  // namespace

std::size_t TraceReader::start(Thread& t, std::string command) {
  Exchange e;
  e.time = time_;
  e.thread = thread_;
  // With several handles open the log does not tell which one is used, so the handle is filled in
  // only when there is exactly one.
  if (t.handles.size() == 1) e.handle = t.handles[0];
  e.command = std::move(command);
  exchanges_.push_back(std::move(e));
  // -1 stands for a time that could not be read; close() then leaves the latency out. The three
  // vectors must grow together.
  started_ms_.push_back(now_ms_.value_or(-1));
  closed_.push_back(false);
  return exchanges_.size() - 1;
}

// The first close counts and later ones do nothing, so an answered exchange keeps its result and
// latency. Started at 09.042 s and closed at 09.050 s, it gets 8 ms.
void TraceReader::close(std::size_t slot, std::optional<int> result, std::optional<int> check) {
  if (closed_[slot]) return;
  closed_[slot] = true;
  Exchange& e = exchanges_[slot];
  if (result) e.result = result;
  if (check) e.check = check;
  if (now_ms_ && started_ms_[slot] >= 0) e.latency_ms = *now_ms_ - started_ms_[slot];
}

void TraceReader::close_exchange(Thread& t, std::optional<int> result, std::optional<int> check) {
  if (!t.exchange) return;
  close(*t.exchange, result, check);
  t.exchange.reset();
  // Cleared too, so that a later content trace is not taken for this exchange's.
  t.want_request = t.want_answer = false;
}

void TraceReader::message(Thread& t, std::string_view func, std::string_view msg) {
  const Said said{.check = starts(msg, "line ") ? number_after(msg, "line ") : std::nullopt,
                  .error = number_after(msg, "errno is ")};
  if (starts(msg, "open fd[") || starts(msg, "close fd[")) {
    handle_message(t, msg);  // whatever the function
  } else if (func == "_check_key_exist") {
    probe_message(t, msg, said);
  } else if (is_ctr(func)) {
    ctr_message(t, func, msg, said);
  } else {
    exchange_message(t, func, msg, said);
  }
}

void TraceReader::handle_message(Thread& t, std::string_view msg) {
  const auto fd = number_after(msg, "fd[");
  if (!fd) return;
  // message() sends only "open fd[" and "close fd[" here, so the first letter tells them apart.
  if (msg[0] == 'o') {
    t.handles.push_back(*fd);
    return;
  }
  std::erase(t.handles, *fd);
  // A counter-mode job that ended without a word closes its handles.
  for (std::size_t slot : t.ctr) {
    exchanges_[slot].note = "no answer in the log";
    close(slot);
  }
  t.ctr.clear();
}

void TraceReader::probe_message(Thread& t, std::string_view msg, const Said& said) {
  if (!t.probe) return;
  std::optional<int> result;
  if (said.check || said.error) {
    // May be empty when the line gives only a check; the probe is then closed, but the exchange
    // that asked for it stays open.
    result = said.error;
  } else if (ends(msg, "us") && msg.find("timeout") != std::string_view::npos) {
    result = 265;
  } else {
    return;  // the status line of an answer already traced
  }
  close(*t.probe, result, said.check);
  t.probe.reset();
  if (result) probe_failed(t, *result);
}

void TraceReader::ctr_message(Thread& t, std::string_view func, std::string_view msg, const Said& said) {
  if (msg == "write ctr command to zolt pcie hsm") {
    // Several frames can be under way at once: new ones join at the back, and answers are matched
    // from the front, in the order of sending.
    t.ctr.push_back(start(t, "CMD_SM4_ECB_ENCRYPT (ctr)"));
    t.ctr_want_request = true;
    return;
  }
  if (msg == "read ctr command from zolt pcie hsm") {
    t.ctr_want_answer = true;
    return;
  }
  std::optional<int> result = said.error;
  // The later tests win: a line with both an errno and "timeout" ends up as 265.
  if (starts(msg, "read ctr command head32[2]")) result = 256;
  if (msg.find("too short") != std::string_view::npos) result = 262;
  if (msg.find("timeout") != std::string_view::npos) result = 265;
  if (!result && !said.check) return;
  // The job ends here: the frame in question gets the reason, the rest are abandoned.
  if (t.ctr.empty()) {
    // A failure with no frame waiting still gets an entry, named after the function in
    // parentheses. It starts and ends on this line, so its latency is 0.
    close(start(t, "(" + std::string(func) + ")"), result, said.check);
    return;
  }
  close(t.ctr.front(), result, said.check);
  for (std::size_t i = 1; i < t.ctr.size(); ++i) {
    exchanges_[t.ctr[i]].note = "abandoned when the job ended";
    close(t.ctr[i]);
  }
  t.ctr.clear();
}

// The synchronous, byte-order, management and split exchanges.
void TraceReader::exchange_message(Thread& t, std::string_view func, std::string_view msg, const Said& said) {
  const bool read_line = starts(msg, "read command ") && ends(msg, " from zolt pcie hsm");
  if (starts(msg, "write command ") && ends(msg, " to zolt pcie hsm")) {
    // An exchange still open at the next write ends here. A split write is only let go without
    // being closed, and finish() notes it if it has no note by then.
    if (t.exchange && t.exchange_func != "zolt_pcie_cmd_write") {
      exchanges_[*t.exchange].note = "no answer in the log";
      close_exchange(t, std::nullopt);
    }
    // 14 and 17 are the lengths of the fixed texts around the name: "write command ABC to zolt
    // pcie hsm" has 34 characters, which leaves 3.
    t.exchange = start(t, command_label(func, msg.substr(14, msg.size() - 14 - 17)));
    t.exchange_func = func;
    t.want_request = true;
  } else if (said.check) {
    // A failed check in another function gets an entry of its own and does not end the open
    // exchange.
    if (t.exchange && t.exchange_func == func) {
      close_exchange(t, said.error, said.check);
    } else {
      close(start(t, "(" + std::string(func) + ")"), said.error, said.check);
    }
  } else if (!t.exchange) {
    if (func == "zolt_pcie_cmd_read" && read_line) {  // a split read with its write not in the log
      t.exchange = start(t, std::string(msg.substr(13, msg.size() - 13 - 19)));
      t.exchange_func = func;
      t.want_answer = true;
    }
  } else if (starts(msg, "tring to check key index[")) {
    // probe_failed() searches the note for these words, so the two must change together.
    add_note(exchanges_[*t.exchange], "key probed");
  } else if (starts(msg, "first read command ")) {
    add_note(exchanges_[*t.exchange],
             "second attempt after " + std::to_string(number_after(msg, "it cost ").value_or(0)) + " us");
  } else if (read_line) {
    // From here on a failed check in the reading function belongs to this exchange, and the byte
    // order of the answer follows that function.
    t.exchange_func = func;  // a split read answers the write
    t.want_answer = true;
  } else if (msg.find(" timeout, it cost ") != std::string_view::npos) {
    // Tested before the errno, so a timeout line that also carries one gives 265.
    close_exchange(t, 265);
  } else if (msg.find("get key type and index failed") != std::string_view::npos) {
    close_exchange(t, 126);
  } else if (said.error) {
    close_exchange(t, *said.error);
  }
}

// Chooses where the hex lines that follow are stored. A content trace counts only after the
// matching write or read line set its flag; otherwise `into` stays null and the dump is skipped.
// The length is recorded as logged, while the stored bytes stop at kMaxDump.
void TraceReader::trace(Thread& t, std::string_view func, std::string_view title, std::size_t length) {
  Bytes* into = nullptr;
  if (func == "_check_key_exist") {
    if (title == "check key exist, write content") {
      t.probe = start(t, "KEY_PROBE");
      exchanges_[*t.probe].request_length = length;
      into = &exchanges_[*t.probe].request;
    } else if (title == "check key exist, read content" && t.probe) {
      into = take_answer(*t.probe, length, false);
      t.probe.reset();
    }
  } else if (is_ctr(func)) {
    if (title == "write content" && t.ctr_want_request && !t.ctr.empty()) {
      t.ctr_want_request = false;
      exchanges_[t.ctr.back()].request_length = length;
      into = &exchanges_[t.ctr.back()].request;
    } else if (title == "read content" && t.ctr_want_answer && !t.ctr.empty()) {
      t.ctr_want_answer = false;
      into = take_answer(t.ctr.front(), length, false);
      t.ctr.pop_front();
    }
  } else if (t.exchange) {
    Exchange& e = exchanges_[*t.exchange];
    if (title == "write content" && t.want_request) {
      t.want_request = false;
      e.request_length = length;
      into = &e.request;
    } else if (title == "read content" && t.want_answer) {
      into = take_answer(*t.exchange, length, big_endian_answer(t.exchange_func));
      // The exchange is let go before its bytes arrive; end_dump() finds it again through
      // answer_slot_.
      t.exchange.reset();
      t.want_answer = false;
    }
  }
  dump_ = into;
  dump_left_ = into ? length : 0;
  // No hex line will come to end an empty dump, so it ends here.
  if (dump_left_ == 0) end_dump();
}

Bytes* TraceReader::take_answer(std::size_t slot, std::size_t length, bool big_endian) {
  Exchange& e = exchanges_[slot];
  e.answer_length = length;
  close(slot);  // the answer's time is the latency's end
  answer_slot_ = slot;
  answer_big_endian_ = big_endian;
  return &e.answer;
}

// Runs when a dump is complete, cut short or absent, and may be called again without effect, as
// answer_slot_ is cleared on the first pass. The status can be read only now that the answer's
// bytes are in; under 12 bytes there is none, except for counter mode.
void TraceReader::end_dump() {
  dump_ = nullptr;
  dump_left_ = 0;
  if (!answer_slot_) return;
  Exchange& e = exchanges_[*answer_slot_];
  answer_slot_.reset();
  if (e.answer.size() >= 12) {
    e.status = wire::status_word(e.answer, answer_big_endian_ ? ZOLT_MSB_FIRST : ZOLT_LSB_FIRST);
  } else if (e.command.ends_with("(ctr)")) {
    e.status = 0;  // the counter-mode jobs trace only answers whose status is 0
  } else {
    return;
  }
  // The probe passes a refusal on, read big-endian, and the exchange that asked ends with it.
  if (e.command == "KEY_PROBE" && *e.status != 0)
    probe_failed(threads_[e.thread], static_cast<int>(wire::status_word(e.answer, ZOLT_MSB_FIRST)));
}

// Ends the thread's open exchange with the probe's result, but only if its note says that it asked
// for a probe.
void TraceReader::probe_failed(Thread& t, int result) {
  if (t.exchange && exchanges_[*t.exchange].note.find("key probed") != std::string::npos) close_exchange(t, result);
}

void TraceReader::line(std::string_view text) {
  const auto h = parse_header(text);
  if (!h) {
    // dump_line() lowers dump_left_ by the bytes of each line: 40 bytes in lines of 16 go 40, 24,
    // 8, 0, and the dump ends. A line that is not hex ends it early.
    if (dump_ && !dump_line(text, dump_, &dump_left_)) dump_left_ = 0;
    if (dump_left_ == 0) end_dump();
    return;
  }
  // This must also come before anything that calls start(): dump_ points into an element of
  // exchanges_, and adding one can move them all.
  end_dump();  // a dump cut short ends at the next line
  time_ = std::string(h->time);
  thread_ = std::string(h->thread);
  now_ms_ = time_ms(h->time);
  Thread& t = threads_[thread_];
  // 7 and 9 below are the lengths of "trace [" and "] length ": "trace [read content] length 64"
  // gives the title "read content" and 64.
  if (starts(h->message, "trace [")) {
    const auto close_bracket = h->message.find("] length ");
    if (close_bracket == std::string_view::npos) return;
    // "%u": a negative length was printed as a large number.
    const std::string length(h->message.substr(close_bracket + 9, 16));
    trace(t, h->func, h->message.substr(7, close_bracket - 7), std::strtoull(length.c_str(), nullptr, 10));
    return;
  }
  message(t, h->func, h->message);
}

// Call once, after the last line: the exchanges are moved out of the reader.
std::vector<Exchange> TraceReader::finish() {
  end_dump();
  for (std::size_t i = 0; i < exchanges_.size(); ++i) {
    Exchange& e = exchanges_[i];
    // The key is added to the name only now, because end_dump() compares it with the bare
    // "KEY_PROBE". A request too short to hold the index keeps the bare name. The index is signed,
    // so ffffffff shows as -1.
    if (e.command == "KEY_PROBE" && e.request.size() >= ZOLT_PROBE_KEY_INDEX_OFFSET + 4)
      e.command += " " + key_type_name(static_cast<int>(wire::load_be32(e.request, ZOLT_PROBE_KEY_TYPE_OFFSET))) + ":" +
                   std::to_string(static_cast<std::int32_t>(wire::load_be32(e.request, ZOLT_PROBE_KEY_INDEX_OFFSET)));
    // An open exchange that already has a note, such as "key probed", keeps it unchanged.
    if (!closed_[i] && e.note.empty()) e.note = "no answer in the log";
  }
  return std::move(exchanges_);
}

}  // namespace zolt::tool

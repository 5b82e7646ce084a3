#include "trace_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "command_names.h"
#include "io.h"
#include "key_types.h"

namespace zolt::tool {
namespace {

constexpr std::size_t kMaxDump = 4096;     // no frame is longer than 2048 bytes
constexpr std::size_t kMaxLine = 64 * 1024;

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// The decimal number after `key` in `s`.
std::optional<int> number_after(std::string_view s, std::string_view key) {
  const auto at = s.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string rest(s.substr(at + key.size(), 24));
  char* end = nullptr;
  const long v = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

struct Header {
  std::string_view time, thread, func, message;
};

// "<L> TIME [thread-N] [FUNC]: MESSAGE"
std::optional<Header> parse_header(std::string_view s) {
  if (s.size() < 4 || s[0] != '<') return std::nullopt;
  const auto gt = s.find("> ");
  if (gt == std::string_view::npos || gt > 3) return std::nullopt;
  const auto time_end = s.find(' ', gt + 2);
  if (time_end == std::string_view::npos || s.substr(time_end, 9) != " [thread-") return std::nullopt;
  const auto thread_end = s.find("] [", time_end + 9);
  if (thread_end == std::string_view::npos) return std::nullopt;
  const auto func_end = s.find("]: ", thread_end + 3);
  if (func_end == std::string_view::npos) return std::nullopt;
  return Header{.time = s.substr(gt + 2, time_end - gt - 2),
                .thread = s.substr(time_end + 9, thread_end - time_end - 9),
                .func = s.substr(thread_end + 3, func_end - thread_end - 3),
                .message = s.substr(func_end + 3)};
}

// "2024-03-05T14:07:09.042+0800" as milliseconds since the epoch.
std::optional<long long> time_ms(std::string_view text) {
  const std::string t(text);
  std::tm tm{};
  int ms = 0, zh = 0, zm = 0;
  char sign = '+';
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &sign, &zh, &zm) != 10)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const long long zone = (zh * 60LL + zm) * 60 * (sign == '-' ? -1 : 1);
  return (static_cast<long long>(::timegm(&tm)) - zone) * 1000 + ms;
}

// A dump line: "xx xx xx ..." with one or three blanks between bytes.
bool dump_line(std::string_view s, Bytes* out, std::size_t* left) {
  std::string error;
  auto bytes = parse_hex(s, &error);
  if (!bytes) return false;
  for (std::uint8_t b : *bytes) {
    if (*left == 0) break;
    if (out->size() < kMaxDump) out->push_back(b);
    --*left;
  }
  return true;
}

bool is_ctr(std::string_view func) { return starts(func, "zolt_pcie_cmd_run_ctr"); }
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
  if (end != word.c_str()) {
    if (auto index = command_by_code(static_cast<std::uint32_t>(w & 0xFFFF))) label += std::string(" ") + command_name(*index);
  }
  return label;
}

std::uint32_t status_of(const Bytes& answer, bool big_endian) {
  std::uint32_t w = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = 8 + (big_endian ? 3 - i : i);
    if (at < answer.size()) w |= std::uint32_t(answer[at]) << (8 * i);
  }
  return w;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

std::size_t TraceReader::start(Thread& t, std::string command) {
  Exchange e;
  e.time = time_;
  e.thread = thread_;
  if (t.handles.size() == 1) e.handle = t.handles[0];
  e.command = std::move(command);
  exchanges_.push_back(std::move(e));
  started_ms_.push_back(now_ms_.value_or(-1));
  closed_.push_back(false);
  return exchanges_.size() - 1;
}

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
  t.want_request = t.want_answer = false;
}

void TraceReader::message(Thread& t, std::string_view func, std::string_view msg) {
  // Handles, whatever the function.
  if (starts(msg, "open fd[") || starts(msg, "close fd[")) {
    const auto fd = number_after(msg, "fd[");
    if (!fd) return;
    if (msg[0] == 'o') {
      t.handles.push_back(*fd);
    } else {
      std::erase(t.handles, *fd);
      // A counter-mode job that ended without a word closes its handles.
      for (std::size_t slot : t.ctr) {
        exchanges_[slot].note = "no answer in the log";
        close(slot);
      }
      t.ctr.clear();
    }
    return;
  }
  const auto check = starts(msg, "line ") ? number_after(msg, "line ") : std::nullopt;
  const auto error = number_after(msg, "errno is ");
  if (func == "_check_key_exist") {
    if (!t.probe) return;
    std::optional<int> result;
    if (check) {
      result = error;
    } else if (ends(msg, "us") && msg.find("timeout") != std::string_view::npos) {
      result = 265;
    } else if (error) {
      result = error;
    } else {
      return;
    }
    close(*t.probe, result, check);
    t.probe.reset();
    if (result) probe_failed(t, *result);
    return;
  }
  if (is_ctr(func)) {
    if (msg == "write ctr command to zolt pcie hsm") {
      t.ctr.push_back(start(t, "CMD_SM4_ECB_ENCRYPT (ctr)"));
      t.ctr_want_request = true;
    } else if (msg == "read ctr command from zolt pcie hsm") {
      t.ctr_want_answer = true;
    } else if (check || error || msg.find("timeout") != std::string_view::npos ||
               starts(msg, "read ctr command head32[2]") || msg.find("too short") != std::string_view::npos) {
      // The job ends here: the frame in question gets the reason, the rest are abandoned.
      std::optional<int> result = error;
      if (starts(msg, "read ctr command head32[2]")) result = 256;
      if (msg.find("too short") != std::string_view::npos) result = 262;
      if (msg.find("timeout") != std::string_view::npos) result = 265;
      if (t.ctr.empty()) {
        close(start(t, "(" + std::string(func) + ")"), result, check);
        return;
      }
      close(t.ctr.front(), result, check);
      for (std::size_t i = 1; i < t.ctr.size(); ++i) {
        exchanges_[t.ctr[i]].note = "abandoned when the job ended";
        close(t.ctr[i]);
      }
      t.ctr.clear();
    }
    return;
  }
  // The synchronous, byte-order, management and split exchanges.
  if (starts(msg, "write command ") && ends(msg, " to zolt pcie hsm")) {
    if (t.exchange && t.exchange_func != "zolt_pcie_cmd_write") {
      exchanges_[*t.exchange].note += "no answer in the log";
      close_exchange(t, std::nullopt);
    }
    const auto name = msg.substr(14, msg.size() - 14 - 17);
    t.exchange = start(t, command_label(func, name));
    t.exchange_func = func;
    t.want_request = true;
    return;
  }
  if (check) {
    if (t.exchange && t.exchange_func == func) {
      close_exchange(t, error, check);
    } else {
      close(start(t, "(" + std::string(func) + ")"), error,
            check);
    }
    return;
  }
  if (!t.exchange) {
    if (func == "zolt_pcie_cmd_read" && starts(msg, "read command ") && ends(msg, " from zolt pcie hsm")) {
      t.exchange = start(t, std::string(msg.substr(13, msg.size() - 13 - 19)));
      t.exchange_func = func;
      t.want_answer = true;
    }
    return;
  }
  Exchange& e = exchanges_[*t.exchange];
  if (starts(msg, "tring to check key index[")) {
    e.note += (e.note.empty() ? "" : "; ") + std::string("key probed");
  } else if (starts(msg, "first read command ")) {
    const auto cost = number_after(msg, "it cost ");
    e.note += (e.note.empty() ? "" : "; ") + std::string("second attempt after ") + std::to_string(cost.value_or(0)) + " us";
  } else if (ends(msg, " from zolt pcie hsm") && starts(msg, "read command ")) {
    t.exchange_func = func;  // a split read answers the write
    t.want_answer = true;
  } else if (msg.find(" timeout, it cost ") != std::string_view::npos) {
    close_exchange(t, 265);
  } else if (msg.find("get key type and index failed") != std::string_view::npos) {
    close_exchange(t, 126);
  } else if (error) {
    close_exchange(t, *error);
  }
}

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
      t.exchange.reset();
      t.want_answer = false;
    }
  }
  dump_ = into;
  dump_left_ = into ? length : 0;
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

void TraceReader::end_dump() {
  dump_ = nullptr;
  dump_left_ = 0;
  if (!answer_slot_) return;
  Exchange& e = exchanges_[*answer_slot_];
  answer_slot_.reset();
  if (e.answer.size() >= 12) {
    e.status = status_of(e.answer, answer_big_endian_);
  } else if (e.command.ends_with("(ctr)")) {
    e.status = 0;  // the counter-mode jobs trace only answers whose status is 0
  } else {
    return;
  }
  // The probe passes a refusal on, read big-endian, and the exchange that asked ends with it.
  if (e.command == "KEY_PROBE" && *e.status != 0)
    probe_failed(threads_[e.thread], static_cast<int>(status_of(e.answer, true)));
}

void TraceReader::probe_failed(Thread& t, int result) {
  if (t.exchange && exchanges_[*t.exchange].note.find("key probed") != std::string::npos) close_exchange(t, result);
}

void TraceReader::line(std::string_view text) {
  const auto h = parse_header(text);
  if (!h) {
    if (dump_ && !dump_line(text, dump_, &dump_left_)) dump_left_ = 0;
    if (dump_left_ == 0) end_dump();
    return;
  }
  end_dump();  // a dump cut short ends at the next line
  time_ = std::string(h->time);
  thread_ = std::string(h->thread);
  now_ms_ = time_ms(h->time);
  Thread& t = threads_[thread_];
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

std::vector<Exchange> TraceReader::finish() {
  end_dump();
  for (std::size_t i = 0; i < exchanges_.size(); ++i) {
    Exchange& e = exchanges_[i];
    if (e.command == "KEY_PROBE" && e.request.size() >= 24)
      e.command += " " + key_type_name(static_cast<int>(be32(e.request, 16))) + ":" +
                   std::to_string(static_cast<std::int32_t>(be32(e.request, 20)));
    if (!closed_[i] && e.note.empty()) e.note = "no answer in the log";
  }
  return std::move(exchanges_);
}

void read_log(Input& in, TraceReader& reader) {
  // Lines are read in blocks and cut at kMaxLine, so no line of a hostile file
  // takes more memory than that.
  std::string pending;
  std::uint8_t block[64 * 1024];
  for (std::size_t n; (n = in.read_full(block)) > 0;) {
    std::string_view rest(reinterpret_cast<const char*>(block), n);
    for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
      if (pending.size() < kMaxLine) pending.append(rest.substr(0, std::min(nl, kMaxLine - pending.size())));
      reader.line(pending);
      pending.clear();
      rest.remove_prefix(nl + 1);
    }
    if (pending.size() < kMaxLine) pending.append(rest.substr(0, std::min(rest.size(), kMaxLine - pending.size())));
  }
  if (!pending.empty()) reader.line(pending);
}

}  // namespace zolt::tool

// zoltcard trace FILE: the library's level-3 log, one line per exchange.
#include <cstdarg>
#include <cstdio>

#include "cli.h"
#include "codes.h"
#include "commands.h"
#include "io.h"
#include "log_lines.h"
#include "trace_log.h"

namespace zolt::tool {

// Turns library logs into a table with one row per exchange. The lines of all files go, in
// command-line order, into a single TraceReader, and rows are printed only after finish has handed
// back the exchanges. Log text reaches the terminal through print_row, which escapes it, while
// payload bytes are written as hex.
const char kTraceHelp[] =
    "Usage: zoltcard trace [OPTION]... FILE...\n"
    "Read logs of the zolt_pcie_api library written at level 3 (ZOLT_API_LOG_LEVEL=3)\n"
    "and print each exchange with the card on one line:\n"
    "\n"
    "  TIME THREAD HANDLE COMMAND REQUEST ANSWER STATUS LATENCY\n"
    "\n"
    "TIME is the log's time of the request; THREAD the logging thread; HANDLE the\n"
    "handle when the thread had exactly one open (the log names none in its exchange\n"
    "lines), else '-'; REQUEST and ANSWER the frame lengths; STATUS the answer's\n"
    "status word decoded, or the library's result when the exchange failed; LATENCY\n"
    "from the request's line to the answer's (the log counts milliseconds). Give a\n"
    "rotated log's '_bak' file before the current one to read them as one. '-' reads\n"
    "standard input. Bytes that are not printable ASCII are shown as \\xNN. A FIFO\n"
    "is not waited on (without a writer it reads as empty); another user's is refused.\n"
    "\n"
    "  -p, --payload   add the request and answer bytes as hex, as far as the log holds them\n"
    "  -h, --help      show this help and exit\n";

namespace {

// Builds the STATUS column. A check value is a prefix to whatever follows; a result takes
// precedence over a status word, and '-' stands for neither. Check 5 with status 0 gives "check 5,
// ok"; status 2 alone gives "0x00000002 CARD_NO_KEY".
std::string status_text(const Exchange& e) {
  std::string text;
  if (e.check) text = "check " + std::to_string(*e.check) + ", ";
  if (e.result) {
    const auto m = explain_code(*e.result);
    // The readings come most likely first, so the first name is shown; a number without a reading
    // is printed bare.
    return text + "result " + std::to_string(*e.result) + (m.empty() ? "" : " " + m[0].name);
  }
  if (e.status) return *e.status == 0 ? text + "ok" : text + status_name(*e.status);
  return text + "-";
}

// '-' keeps a length the log did not give apart from a real length of 0.
std::string length_text(const std::optional<std::size_t>& n) { return n ? std::to_string(*n) : "-"; }

// One line of the table, made printable (a log is anyone's text), then its newline.
[[gnu::format(printf, 1, 2)]] void print_row(const char* fmt, ...) {
  // Formatting runs twice, first to measure and then to fill. The first run uses up `ap`, so the
  // second needs its own copy.
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string line(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // For 5 characters the string has size 5 and the call is told 6: the terminating zero falls on
  // the string's own terminator. With size() alone the last character would be cut off.
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, fmt, again);
  va_end(again);
  std::fputs((printable(line) + "\n").c_str(), stdout);
}

}  // namespace

int run_trace(int argc, char** argv) {
  static const option kLongs[] = {{"payload", no_argument, nullptr, 'p'}};
  Options opts(argc, argv, kTraceHelp, "p", kLongs);
  bool payload = false;
  for (int c; (c = opts.next()) != -1;) {
    if (c == 'p') payload = true;
  }
  const auto files = opts.rest();
  if (files.empty()) throw UsageError("trace needs a log file");
  // Declared outside the loop so that its state carries over from a '_bak' file to the current
  // one.
  TraceReader reader;
  for (const char* name : files) {
    Input in(name, Source::Log);
    read_lines(in, [&](std::string_view line) { reader.line(line); });
  }
  const std::vector<Exchange> all = reader.finish();
  if (all.empty()) {
    std::fprintf(stderr, "%s: no exchanges found (was the log written with ZOLT_API_LOG_LEVEL=3?)\n",
                 program().c_str());
    return kExitOk;
  }
  // The widths must match those of the row format below, or the columns no longer line up.
  print_row("%-28s %-16s %-6s %-32s %7s %7s %-30s %s", "TIME", "THREAD", "HANDLE", "COMMAND", "REQUEST", "ANSWER",
            "STATUS", "LATENCY");
  for (const Exchange& e : all) {
    // The temporary strings behind these c_str() pointers live until the end of the whole call, so
    // they must be built inside it.
    print_row("%-28s %-16s %-6s %-32s %7s %7s %-30s %s%s%s", e.time.c_str(), e.thread.c_str(),
              e.handle ? std::to_string(*e.handle).c_str() : "-", e.command.c_str(),
              length_text(e.request_length).c_str(), length_text(e.answer_length).c_str(), status_text(e).c_str(),
              e.latency_ms ? (std::to_string(*e.latency_ms) + " ms").c_str() : "-", e.note.empty() ? "" : "  ",
              e.note.c_str());
    if (payload) {
      if (!e.request.empty()) std::printf("    > %s\n", to_hex(e.request).c_str());
      if (!e.answer.empty()) std::printf("    < %s\n", to_hex(e.answer).c_str());
    }
  }
  return kExitOk;
}

}  // namespace zolt::tool

/*
 * Turns a subcommand's argument vector into options, operands and checked numbers. An Options
 * object prepares the tables, next() is called until it returns -1, and only then does rest() give
 * the operands. The scan position lives in getopt's globals, so two scans cannot be interleaved.
 * Bad input leaves as a UsageError.
 */
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zolt::tool {
namespace {

std::string& program_name() {
  static std::string name = "zoltcard";
  return name;
}

}  // namespace

const std::string& program() { return program_name(); }
void set_program(std::string name) { program_name() = std::move(name); }

Options::Options(int argc, char** argv, const char* help, std::string shorts, std::span<const option> longs)
    : argc_(argc), argv_(argv), help_(help) {
  // ':' first (after a '+' that stops at the first operand): a missing
  // argument is reported as ':' rather than '?'.
  const bool stop = !shorts.empty() && shorts[0] == '+';
  // "+ab:" becomes "+:hab:", and "ab:" becomes ":hab:".
  shorts_ = (stop ? "+:h" : ":h") + shorts.substr(stop ? 1 : 0);
  std::size_t n = 0;
  for (const option& o : longs) {
    // Keeps two of the 24 slots free, for help and for the all-zero entry that ends the table.
    if (n + 2 >= std::size(longs_)) break;
    longs_[n++] = o;
  }
  longs_[n++] = {"help", no_argument, nullptr, 'h'};
  longs_[n] = {};
  optind = 0;  // glibc: start a fresh scan over this argument vector
  opterr = 0;
}

int Options::next() {
  // Read before getopt_long moves optind on, so that messages can quote the word; 0 means the scan
  // starts at argv[1].
  const int at = optind == 0 ? 1 : optind;
  const int c = getopt_long(argc_, argv_, shorts_.c_str(), longs_, nullptr);
  if (c == 'h') {
    std::fputs(help_, stdout);
    std::exit(kExitOk);
  }
  const char* word = at < argc_ ? argv_[at] : "";
  if (c == '?') {
    // "--help=x" also sets optopt, to 'h'; the "--" test makes the message quote the whole word
    // instead.
    if (optopt != 0 && std::strncmp(word, "--", 2) != 0)
      throw UsageError(std::string("unknown option -") + static_cast<char>(optopt));
    throw UsageError(std::string("unknown option ") + word);
  }
  if (c == ':') throw UsageError(std::string("option ") + word + " needs a value");
  return c;
}

std::span<char*> Options::rest() const { return {argv_ + optind, static_cast<std::size_t>(argc_ - optind)}; }

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      // Backslash, x, two digits and the terminator: a newline becomes \x0a.
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", b);
      out += esc;
    }
  }
  return out;
}

std::int64_t parse_number(std::string_view text, std::int64_t lo, std::int64_t hi, const char* what) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  // Decimal, or hexadecimal after 0x; a leading zero is not octal.
  const std::size_t digits = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  // "-0x10" gives -16 and "010" gives 10; a bare "0x" stays decimal and is refused at the x.
  const bool hex = s.size() > digits + 2 && s[digits] == '0' && (s[digits + 1] == 'x' || s[digits + 1] == 'X');
  const long long v = std::strtoll(s.c_str(), &end, hex ? 16 : 10);
  // strtoll skips leading blanks by itself, hence the separate search for them.
  if (s.empty() || *end != '\0' || errno == ERANGE || s.find_first_of(" \t\n") != std::string::npos)
    throw UsageError(std::string(what) + " '" + s + "' is not a number");
  if (v < lo || v > hi)
    throw UsageError(std::string(what) + " " + s + " is out of range (" + std::to_string(lo) + " to " +
                     std::to_string(hi) + ")");
  return v;
}

unsigned parse_timeout(const char* text) {
  return static_cast<unsigned>(parse_number(text, 0, kMaxTimeoutMs, "time limit"));
}

}  // namespace zolt::tool

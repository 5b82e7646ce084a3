// zolt-cardsim: the card emulator (run, serve, ctl).
#include <getopt.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zolt_cardsim/client/cardsim_client.h"
#include "zolt_cardsim/client/key_secret.h"
#include "zolt_cardsim/control/control.h"
#include "zolt_cardsim/fuse/daemon.h"
#include "zolt_cardsim/fuse/options.h"
#include "zolt_cardsim/runner/runner.h"

#ifndef ZOLT_CARDSIM_VERSION
#define ZOLT_CARDSIM_VERSION "unknown"
#endif

namespace {

using namespace zolt::cardsim;

// Also told apart from the 1 that ctl returns for a failed connection or an err answer, and from
// the 125 that main returns when OpenSSL cannot be set up.
constexpr int kUsageStatus = 2;

constexpr const char* kUsage =
    "usage: zolt-cardsim run [OPTIONS] [--] PROGRAM [ARGS...]\n"
    "       zolt-cardsim serve --mount DIR [OPTIONS]\n"
    "       zolt-cardsim ctl [--control PATH] COMMAND [WORDS...]\n"
    "       zolt-cardsim --help | --version\n"
    "A card emulated in software: its nodes are FUSE files, driven through a control socket.\n"
    "  run     run a program with a private /dev holding the card's nodes\n"
    "  serve   serve the card's nodes in a directory until stopped\n"
    "  ctl     send one control command (the control socket from $ZOLT_CARDSIM_CONTROL)\n"
    "'zolt-cardsim SUBCOMMAND --help' describes each.\n";

constexpr const char* kCtlUsage =
    "usage: zolt-cardsim ctl [--control PATH] [--secret-file FILE] COMMAND [WORDS...]\n"
    "Sends one control command to the emulator (socket PATH, else $ZOLT_CARDSIM_CONTROL) and prints\n"
    "its data lines; exit status 1 when it answers err. With several cards (--cards N), node=NAME\n"
    "addresses the card of node NAME; without it a command covers every card. The socket must be\n"
    "served by root or this user. key set takes - for its SECRET-HEX and reads the hex from standard\n"
    "input, or from FILE (--secret-file: this user's own, mode 0600), never from the command line.\n"
    "Commands:\n";

// Returns the status so that callers can report and leave in one return statement. An empty
// subcommand points the reader at the top-level --help.
int usage_error(const std::string& subcommand, const std::string& message) {
  const std::string name = "zolt-cardsim" + (subcommand.empty() ? "" : " " + subcommand);
  std::fprintf(stderr, "zolt-cardsim: %s (see %s --help)\n", message.c_str(), name.c_str());
  return kUsageStatus;
}

// The control commands' syntax as `help` answers it, indented for --help.
std::string control_commands() {
  std::string out;
  std::string text = control_help("");
  // Each pass takes one line up to its newline, so text after the last newline would not be
  // listed.
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = text.substr(at, nl - at);
    // Cuts the first word: a line "x key set" comes out as "  key set". A line without a space
    // stays whole, because find gives npos and npos + 1 wraps to 0.
    out += "  " + line.substr(line.find(' ') + 1) + "\n";
  }
  return out;
}

int help(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return 0;
}

// Wiped once the command is sent: a key's secret may be among the words.
struct SentLine {
  std::vector<std::string> words;
  std::string text;
  ~SentLine() {
    for (auto& w : words) ::explicit_bzero(w.data(), w.size());
    ::explicit_bzero(text.data(), text.size());
  }
};

// ctl [--control PATH] [--secret-file FILE] WORDS...: one control command; data lines on stdout.
int ctl(const std::vector<std::string>& args) {
  static const option kOptions[] = {{"control", required_argument, nullptr, 'c'},
                                    {"secret-file", required_argument, nullptr, 's'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  // getopt_long expects a program name at index 0, so every word of args sits one place higher
  // here. The pointers borrow from args, which outlives them.
  std::vector<char*> argv{const_cast<char*>("zolt-cardsim ctl")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string path, secret_file;
  ::optind = 0;
  ::opterr = 0;
  // The leading + stops parsing at the first word that is no option, so later words that start
  // with a dash reach the command untouched. The : after it makes a missing value come back as ':'
  // instead of '?', which gives it a message of its own.
  for (int c; (c = ::getopt_long(static_cast<int>(args.size()) + 1, argv.data(), "+:h", kOptions, nullptr)) != -1;) {
    const std::string word = argv[static_cast<std::size_t>(::optind) - 1];
    if (c == 'h') return help(kCtlUsage + control_commands());
    if (c == ':') return usage_error("ctl", word + " needs a value");
    if (c == '?') return usage_error("ctl", "unknown option " + word);
    (c == 's' ? secret_file : path) = ::optarg;
  }
  // Back from argv positions to args positions: for "--control S status" optind ends at 3, so i is
  // 2 and args[2] is "status".
  std::size_t i = static_cast<std::size_t>(::optind) - 1;
  if (i >= args.size()) return usage_error("ctl", "ctl needs a command (try: zolt-cardsim ctl help)");
  SentLine line;
  line.words.assign(args.begin() + static_cast<long>(i), args.end());
  // The words are joined into a single line below, and a break inside one would split it.
  for (const auto& w : line.words)
    if (w.find_first_of("\r\n") != std::string::npos) return usage_error("ctl", "a word holds a line break");
  // Must come before the sizes are added up, so that the reserved length covers the words as they
  // will be sent.
  if (auto filled = fill_key_secret(line.words, secret_file); !filled) return usage_error("ctl", filled.error());
  std::size_t size = 0;
  // One extra per word for its separator: "key" and "set" reserve 8 for the 7 characters of "key
  // set". If the text outgrew its buffer, the old one would be freed unwiped, since SentLine wipes
  // only the buffer it ends with.
  for (const auto& w : line.words) size += w.size() + 1;
  line.text.reserve(size);  // appended in place: no copy of a secret left in freed memory
  for (const auto& w : line.words) {
    if (!line.text.empty()) line.text += ' ';
    line.text += w;
  }
  std::string error;
  // --control wins over the environment, and a variable set to nothing counts as unset. Past the
  // check below, from_env is non-null whenever path is empty.
  const char* from_env = std::getenv("ZOLT_CARDSIM_CONTROL");
  if (path.empty() && (!from_env || !*from_env))
    return usage_error("ctl", "no control socket: give --control PATH, or run under zolt-cardsim run");
  auto client = Client::connect(path.empty() ? from_env : path, &error);
  if (!client) return std::fprintf(stderr, "zolt-cardsim: %s\n", error.c_str()), 1;
  Reply reply = client->command(line.text);
  // Data lines are printed even when the answer is err. The error goes to stderr, so stdout holds
  // nothing but data.
  for (const auto& l : reply.lines) std::printf("%s\n", l.c_str());
  if (!reply.ok) std::fprintf(stderr, "zolt-cardsim: %s\n", reply.error.c_str());
  return reply.ok ? 0 : 1;
}

}  // namespace

// The first argument alone picks the subcommand, and the words after it go to that subcommand's
// own parser.
int main(int argc, char** argv) {
  // The emulator's own crypto takes no configuration file: $OPENSSL_CONF is for
  // the program run starts (a card-only provider there would leave the card
  // without its random source).
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
    return std::fprintf(stderr, "zolt-cardsim: cannot set up OpenSSL\n"), 125;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("", "no subcommand given");
  const std::string sub = args[0];
  if (sub == "--help" || sub == "-h")
    return help(kUsage + ("\n" + daemon_options_usage()) + "\nctl commands:\n" + control_commands());
  if (sub == "--version") return std::printf("zolt-cardsim %s\n", ZOLT_CARDSIM_VERSION), 0;
  // sub is a copy, so it stays valid after this and can still name the subcommand in errors and
  // help.
  args.erase(args.begin());
  bool wants_help = false;
  if (sub == "run") {
    RunOptions o;
    // A parse error is reported even if help was asked for too, as wants_help is looked at only
    // after parsing succeeded.
    if (auto done = parse_run_options(args, &o, &wants_help); !done) return usage_error(sub, done.error());
    return wants_help ? help(daemon_usage(sub)) : run(std::move(o));
  }
  if (sub == "serve") {
    DaemonOptions o;
    if (auto done = parse_serve_options(args, &o, &wants_help); !done) return usage_error(sub, done.error());
    if (wants_help) return help(daemon_usage(sub));
    place_threads(&o);
    return serve(o, -1);
  }
  if (sub == "ctl") return ctl(args);
  // rfind from position 0 can match only at the start, so this asks whether the word begins with a
  // dash: "--foo" is an unknown option, "foo" an unknown subcommand.
  if (sub.rfind('-', 0) == 0) return usage_error("", "unknown option " + sub);
  return usage_error("", "unknown subcommand " + sub);
}

// zoltcard run: one command frame through the library's exchanges.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "card.h"
#include "cli.h"
#include "codes.h"
#include "command_names.h"
#include "commands.h"
#include "io.h"
#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"
#include "zolt_pcie_keys.h"

namespace zolt::tool {

// Builds one request frame, sends it through one of three library exchanges, and prints the
// result, the status word and the answer. parse_args fills a RunArgs, request_of turns it into a
// frame, and run_run sends that and reads the answer. The header byte order follows from the
// chosen exchange, and header_order supplies it for building the request, for reading its command
// word and for reading the status. Checks on the request come before the output file and the card
// are opened.
const char kRunHelp[] =
    "Usage: zoltcard run [OPTION]... COMMAND [HEX]\n"
    "  or:  zoltcard run [OPTION]... --manage WORD [HEX]\n"
    "Send one request to the card and show the answer, the library's result and the\n"
    "card's status word.\n"
    "\n"
    "COMMAND is a command index, 0 to 88, or its name in the command table\n"
    "(CMD_RANDOM_GEN, RANDOM_GEN or random_gen). HEX is the request body as hex\n"
    "text (blanks allowed between bytes); the tool puts the 16-byte header in front:\n"
    "the command's code, the qualifier and the body length.\n"
    "\n"
    "  -i, --input FILE     the request from FILE, raw bytes ('-' standard input);\n"
    "                       a request that carries a key in its body is taken only\n"
    "                       so, never as HEX on the command line\n"
    "  -f, --frame          HEX or the input is the whole request frame, header\n"
    "                       included, sent as it is\n"
    "  -q, --qualifier Q    bytes 10-11 of the command word (0x0E00: the stored-key form)\n"
    "  -e, --endian         the byte-order exchange (zolt_pcie_cmd_run_endian): header\n"
    "                       words most significant byte first, in the request the\n"
    "                       tool builds (or gets with --frame) and in the answer\n"
    "  -m, --manage WORD    the management exchange (zolt_pcie_cmd_run_manage): any\n"
    "                       command word, no command index; header words as --endian\n"
    "  -o, --output FILE    write the answer frame raw to FILE instead of a hex dump\n"
    "                       (a new file is 0600 when the frames carry key material\n"
    "                       or random bytes)\n"
    "  -d, --device PATH    the card node to use (default: the first /dev/zolt_pci*)\n"
    "  -t, --timeout MS     time limit in milliseconds (default " ZOLT_TIMEOUT_TEXT
    ")\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "Example: zoltcard run CMD_RANDOM_GEN 00000000000000000000000000000000\n"
    "\n"
    "Exit status: 0 when the library returned 0 and the status word is 0; 1 when\n"
    "either is not; 2 bad usage.\n";

namespace {

// After parse_args exactly one of index and manage is set, so code that has ruled out manage may
// dereference index without a test.
struct RunArgs {
  std::optional<unsigned> index;
  std::optional<std::uint32_t> manage;
  std::uint32_t qualifier = 0;
  bool whole_frame = false, endian = false;
  std::string input, output, device;
  std::optional<std::string> hex;
  unsigned timeout = kDefaultTimeoutMs;
};

unsigned parse_command(const char* text) {
  // A first digit decides for an index, so a table name that began with a digit could not be
  // reached.
  if (text[0] >= '0' && text[0] <= '9')
    return static_cast<unsigned>(parse_number(text, 0, ZOLT_CMD_COUNT - 1, "command index"));
  if (auto index = command_by_name(text)) return *index;
  throw UsageError(std::string("unknown command '") + text + "'; give an index 0 to 88 or a table name");
}

RunArgs parse_args(int argc, char** argv) {
  static const option kLongs[] = {
      {"input", required_argument, nullptr, 'i'},     {"frame", no_argument, nullptr, 'f'},
      {"qualifier", required_argument, nullptr, 'q'}, {"endian", no_argument, nullptr, 'e'},
      {"manage", required_argument, nullptr, 'm'},    {"output", required_argument, nullptr, 'o'},
      {"device", required_argument, nullptr, 'd'},    {"timeout", required_argument, nullptr, 't'}};
  Options opts(argc, argv, kRunHelp, "i:fq:em:o:d:t:", kLongs);
  RunArgs a;
  for (int c; (c = opts.next()) != -1;) {
    switch (c) {
      case 'i': a.input = opts.arg(); break;
      case 'f': a.whole_frame = true; break;
      case 'q': a.qualifier = static_cast<std::uint32_t>(parse_number(opts.arg(), 0, 0xFFFF, "qualifier")); break;
      case 'e': a.endian = true; break;
      case 'm': a.manage = static_cast<std::uint32_t>(parse_number(opts.arg(), 0, 0xFFFFFFFF, "command word")); break;
      case 'o': a.output = opts.arg(); break;
      case 'd': a.device = opts.arg(); break;
      case 't': a.timeout = parse_timeout(opts.arg()); break;
    }
  }
  // With --manage the operands hold no command, so the first one is already HEX; otherwise the
  // command is taken off the front and HEX is what remains.
  auto rest = opts.rest();
  if (!a.manage) {
    if (rest.empty()) throw UsageError("run needs a command index or name");
    a.index = parse_command(rest[0]);
    rest = rest.subspan(1);
  }
  // A qualifier of 0 equals the default and so passes unnoticed together with --manage.
  if (a.manage && (a.endian || a.qualifier != 0))
    throw UsageError("--manage takes the whole command word; --endian and --qualifier do not apply");
  if (rest.size() > 1) throw UsageError(std::string("unexpected argument '") + rest[1] + "'");
  if (!rest.empty()) a.hex = rest[0];
  if (a.hex && !a.input.empty()) throw UsageError("give the request as HEX or with --input, not both");
  return a;
}

// The byte-order and management exchanges take the header words, and give the
// status word, most significant byte first.
zolt_byte_order header_order(const RunArgs& a) { return a.endian || a.manage ? ZOLT_MSB_FIRST : ZOLT_LSB_FIRST; }

// Takes the bytes from HEX or from the input; with neither, data stays empty and the frame is a
// bare header. Throws UsageError for bad hex text and for a request that is too long.
Bytes request_of(const RunArgs& a) {
  Bytes data;
  if (a.hex) {
    std::string error;
    auto parsed = parse_hex(*a.hex, &error);
    if (!parsed) throw UsageError("request: " + error);
    data = std::move(*parsed);
  } else if (!a.input.empty()) {
    // The limit given is 4096 bytes, above what the length checks below let through, so an input
    // of 2100 bytes is left for them to refuse with a message of their own.
    data = Input(a.input).read_all(2 * std::size_t{ZOLT_FRAME_MAX_LEN});
  }
  // The caller's own header is kept and no minimum length is asked for, so a frame shorter than a
  // header is also passed on.
  if (a.whole_frame) {
    if (data.size() > ZOLT_FRAME_MAX_LEN) throw UsageError("the frame is longer than 2048 bytes");
    return data;
  }
  if (data.size() > ZOLT_FRAME_MAX_LEN - ZOLT_FRAME_HEADER_LEN) throw UsageError("the body is longer than 2032 bytes");
  // A management word is used whole; otherwise the word is put together from the command's code
  // and the qualifier.
  const std::uint32_t word = a.manage ? *a.manage : zolt_command_word(zolt_cmd_code(*a.index), a.qualifier);
  Bytes frame(ZOLT_FRAME_HEADER_LEN);
  // The header is written into the 16 bytes already set aside, and its length field counts the
  // body only: a 16-byte body gives a 32-byte frame with length 16.
  wire::put_header(frame, word, static_cast<std::uint32_t>(data.size()), header_order(a));
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

// The request's command word: bytes 8-11, where an answer has its status word,
// read as the exchange will take them (zero where a short frame has none).
std::uint32_t command_word_of(const RunArgs& a, const Bytes& req) { return wire::status_word(req, header_order(a)); }

// Every user of the machine can read a command line (/proc/PID/cmdline).
void refuse_key_on_command_line(const RunArgs& a, std::uint32_t word) {
  if (!a.hex || !zolt_key_in_request(word)) return;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", word);
  throw UsageError(std::string("command word ") + text +
                   " carries a key in its body, which is not taken from the command line where other users can "
                   "read it; put the request in a file of mode 0600 and give it with --input FILE (or '--input -')");
}

}  // namespace

int run_run(int argc, char** argv) {
  const RunArgs a = parse_args(argc, argv);
  Bytes req = request_of(a);
  // Read back from the frame and not worked out from the index, since with --frame the header may
  // hold another command than the one named.
  const std::uint32_t word = command_word_of(a, req);
  refuse_key_on_command_line(a, word);
  std::optional<Output> out;
  // A key in either direction counts: a new output file gets the stricter mode even when only the
  // request carried the key.
  const bool secret = zolt_key_in_request(word) || zolt_key_in_answer_body(word);
  if (!a.output.empty()) out.emplace(a.output, secret ? NewFile::Secret : NewFile::Umask);
  CardHandle card(a.device);

  Bytes ans(ZOLT_FRAME_MAX_LEN);
  // Goes in as the room in ans and comes back as the length of the answer.
  int ans_len = static_cast<int>(ans.size());
  const int req_len = static_cast<int>(req.size());
  int rc;
  if (a.manage) {
    rc = zolt_pcie_cmd_run_manage(card.fd(), a.timeout, req.data(), req_len, ans.data(), &ans_len);
  } else if (a.endian) {
    rc = zolt_pcie_cmd_run_endian(card.fd(), *a.index, a.timeout, req.data(), req_len, ans.data(), &ans_len);
  } else {
    rc = zolt_pcie_cmd_run(card.fd(), *a.index, a.timeout, req.data(), req_len, ans.data(), &ans_len);
  }
  std::printf("result: %s\n", describe_result(rc).c_str());
  // Leaves before the answer is looked at; an output file opened above is then not committed.
  if (rc != 0) return kExitFailed;
  // Bounds the reported length to the buffer before the resize. A negative value cast to size_t
  // would otherwise ask for a huge vector, and a larger one would add zero bytes that the card
  // never sent.
  ans.resize(static_cast<std::size_t>(std::clamp(ans_len, 0, static_cast<int>(ZOLT_FRAME_MAX_LEN))));
  const std::uint32_t status = wire::status_word(ans, header_order(a));
  std::printf("status: %s\n", describe_status(status).c_str());
  std::printf("answer: %zu bytes\n", ans.size());
  if (out) {
    // Written whatever the status word says, so the answer to a refused command can still be
    // studied; only the exit status shows the refusal.
    out->write(ans);
    out->commit();
  } else {
    std::fputs(hex_dump(ans).c_str(), stdout);
  }
  return status == 0 ? kExitOk : kExitFailed;
}

}  // namespace zolt::tool

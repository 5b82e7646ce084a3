// zoltcard sm4-ctr: SM4 counter mode on the card over a file or a pipe.
#include <cstdio>
#include <optional>

#include "card.h"
#include "cli.h"
#include "commands.h"
#include "ctr_stream.h"
#include "group.h"
#include "key_input.h"
#include "zolt_pcie_api.h"

namespace zolt::tool {

// Runs SM4 counter mode over a stream, on one card or on a card group. parse_args settles what the
// option text alone can decide, so a wrong combination is refused before any file or device is
// opened. run_sm4_ctr then reads the key, opens input, output and card in that order, and passes
// them to stream_ctr, with the card, key and counter in one CtrSettings. Errors travel as
// exceptions, so a failure before the commit skips it and the destructors clean up.
const char kSm4CtrHelp[] =
    "Usage: zoltcard sm4-ctr [OPTION]... --iv HEX (--key-index N | --key-file FILE)\n"
    "Encrypt or decrypt (the same operation) with SM4 in counter mode on the card.\n"
    "The counter is the IV read as a 128-bit big-endian number, one step a block,\n"
    "as in 'openssl enc -sm4-ctr'. Input longer than one job is sent job after job\n"
    "with the counter carried on.\n"
    "\n"
    "  -i, --input FILE      the data, '-' for standard input (the default)\n"
    "  -o, --output FILE     the result, '-' for standard output (the default); a file\n"
    "                        appears under its name only when the whole input is done,\n"
    "                        and after a failure nothing new is left under it; a new\n"
    "                        file is 0600, one of your own replaced keeps its mode up\n"
    "                        to 0600; another user's file is not replaced\n"
    "      --iv HEX          the initial counter block, 32 hex digits\n"
    "  -k, --key-index N     use the card's stored SM4 key N (1 or more)\n"
    "  -K, --key-file FILE   use the key in FILE ('-' for standard input): exactly 16\n"
    "                        bytes, or 32 hex digits; it travels to the card in every\n"
    "                        frame. The key is never taken from the command line;\n"
    "                        a key file must be your own, mode 0600 (as ssh asks)\n"
    "  -j, --job-size BYTES  bytes a job, a multiple of 16 (default and maximum\n"
    "                        2097152; 11904 with --serial; with a card group\n"
    "                        2097152 a card by default, at most 67108864)\n"
    "      --serial          the serial job (zolt_pcie_cmd_run_ctr_org) instead of\n"
    "                        the pipelined one\n"
    "  -v, --verbose         print bytes, jobs and throughput on standard error at the end\n"
    "  -d, --device PATH     the card node for the job's first handle; 'all', or\n"
    "                        node names with commas between (zolt_pci0,zolt_pci1),\n"
    "                        for the card group: each job is split by whole chunks\n"
    "                        over the cards, and a card that fails is taken out and\n"
    "                        its share run again on another\n"
    "      --fallback MODE   with a card group: 'software' runs a job with --key-file\n"
    "                        in OpenSSL when no card is up (and says so in the log);\n"
    "                        'none', the default, fails instead. Never for --key-index\n"
    "      --software-below BYTES\n"
    "                        with a card group: jobs shorter than BYTES with\n"
    "                        --key-file run in OpenSSL (default 0: none)\n"
    "  -t, --timeout MS      time limit of each job in milliseconds (default " ZOLT_TIMEOUT_TEXT
    ")\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "A progress bar with the throughput is drawn on standard error when it is a\n"
    "terminal. Written to standard output or a device, what was sent before a\n"
    "failure stays there.\n";

namespace {

// The options as given, before the defaults that depend on the device. An empty iv means the
// option was absent, which an all-zero block could not express, as that is a valid counter.
// job_size stays empty for the same reason: its default is known only once --serial and the
// group's size are.
struct CtrArgs {
  std::string input = "-", output = "-", key_file, device;
  std::optional<Block> iv;
  // 0 means no stored key was named; the option's range starts at 1, so a user cannot enter it.
  int key_index = 0;
  std::optional<std::int64_t> job_size;
  bool serial = false, verbose = false;
  unsigned timeout = kDefaultTimeoutMs;
  GroupSettings group;
  bool group_options = false;  // --fallback or --software-below given
};

Block parse_iv(const char* text) {
  std::string error;
  const auto bytes = parse_hex(text, &error);
  if (!bytes) throw UsageError("--iv: " + error);
  // The copy below takes its length from the parsed bytes, so this check keeps it inside the
  // block. Without it, 30 digits would give 15 bytes and leave the tail of the counter unset.
  if (bytes->size() != 16)
    throw UsageError("--iv must be 16 bytes (32 hex digits), not " + std::to_string(bytes->size()));
  Block iv;
  std::copy(bytes->begin(), bytes->end(), iv.begin());
  return iv;
}

CtrArgs parse_args(int argc, char** argv) {
  // Long options without a short letter get codes from 1000 up, above any character value, so they
  // cannot collide with the letters in the switch.
  enum { kIv = 1000, kSerial, kFallback, kSoftwareBelow };
  static const option kLongs[] = {{"input", required_argument, nullptr, 'i'},
                                  {"output", required_argument, nullptr, 'o'},
                                  {"iv", required_argument, nullptr, kIv},
                                  {"key-index", required_argument, nullptr, 'k'},
                                  {"key-file", required_argument, nullptr, 'K'},
                                  {"job-size", required_argument, nullptr, 'j'},
                                  {"serial", no_argument, nullptr, kSerial},
                                  {"verbose", no_argument, nullptr, 'v'},
                                  {"device", required_argument, nullptr, 'd'},
                                  {"timeout", required_argument, nullptr, 't'},
                                  {"fallback", required_argument, nullptr, kFallback},
                                  {"software-below", required_argument, nullptr, kSoftwareBelow}};
  Options opts(argc, argv, kSm4CtrHelp, "i:o:k:K:j:vd:t:", kLongs);
  CtrArgs a;
  for (int c; (c = opts.next()) != -1;) {
    switch (c) {
      case 'i': a.input = opts.arg(); break;
      case 'o': a.output = opts.arg(); break;
      case kIv: a.iv = parse_iv(opts.arg()); break;
      case 'k': a.key_index = static_cast<int>(parse_number(opts.arg(), 1, INT32_MAX, "key index")); break;
      case 'K': a.key_file = opts.arg(); break;
      // The limit here is the group's, because -d or --serial may still follow on the command
      // line. The exact limit is applied after the loop: 4194304 passes here, but is refused there
      // for a single card.
      case 'j': a.job_size = parse_number(opts.arg(), 16, kGroupMaxJob, "job size"); break;
      case kSerial: a.serial = true; break;
      case 'v': a.verbose = true; break;
      case 'd': a.device = opts.arg(); break;
      case 't': a.timeout = parse_timeout(opts.arg()); break;
      // The flag records that the option was given, which the value cannot: '--fallback none'
      // equals the default and must still be refused without a group.
      case kFallback: a.group.fallback = parse_fallback(opts.arg()), a.group_options = true; break;
      case kSoftwareBelow:
        a.group.software_below = static_cast<std::uint64_t>(parse_number(opts.arg(), 0, INT64_MAX, "software-below"));
        a.group_options = true;
        break;
    }
  }
  if (!opts.rest().empty()) throw UsageError(std::string("unexpected argument '") + opts.rest()[0] + "'");
  if (!a.iv) throw UsageError("--iv is required");
  // Each side is true when its option was given, so they are equal for both or neither. '-k 3 -K
  // file' compares true with true and is refused; no key at all compares false with false and is
  // refused too.
  if ((a.key_index != 0) == !a.key_file.empty()) throw UsageError("give either --key-index or --key-file");
  // The input defaults to '-', so '-K -' is accepted only together with an explicit -i.
  if (a.key_file == "-" && a.input == "-")
    throw UsageError("the key and the input cannot both come from standard input");
  const bool group = names_group(a.device);
  if (group && a.serial) throw UsageError("--serial is one card's job: not with a card group");
  if (!group && a.group_options)
    throw UsageError("--fallback and --software-below need a card group (-d all or -d NODE,NODE)");
  // Three limits by mode: group, serial and pipelined. A size of 11920 is a multiple of 16 and
  // fits the pipelined job, but exceeds the serial maximum of 11904.
  const std::int64_t max =
      group ? std::int64_t{kGroupMaxJob} : std::int64_t{a.serial ? ZOLT_CTR_ORG_MAX_LEN : ZOLT_CTR_MAX_LEN};
  // Whole blocks are required because stream_ctr advances the counter by size / 16 between jobs. A
  // job of 24 bytes would use two counter values but advance by one, and the next job would repeat
  // the second.
  if (a.job_size && (*a.job_size % 16 != 0 || *a.job_size > max))
    throw UsageError("the job size must be a multiple of 16 up to " + std::to_string(max));
  return a;
}

}  // namespace

int run_sm4_ctr(int argc, char** argv) {
  const CtrArgs a = parse_args(argc, argv);
  // Installed before the output's temporary file exists: a signal then sets a flag that is turned
  // into an exception, and the Output destructor can remove the file. The default action would end
  // the process with the file left behind.
  catch_interrupts();
  SecretKey key;
  if (!a.key_file.empty()) read_key(a.key_file, key);
  Input in(a.input);
  // Both directions are the same operation, so the result may well be plaintext; Secret limits the
  // file to 0600 at most.
  Output out(a.output, NewFile::Secret);
  if (out.is_terminal()) throw UsageError("not writing raw bytes to a terminal; use --output");
  // Exactly one of these is filled below. Both are declared at this level because the settings
  // merely borrow the descriptor or the group pointer, which must stay valid until stream_ctr
  // returns.
  std::optional<CardHandle> card;
  std::optional<CardGroup> group;
  std::size_t job_size = 0;
  if (names_group(a.device)) {
    group.emplace(a.device, a.group);
    // The default gives each card one full job's worth, computed in 64 bits and capped. Three
    // cards get 3 * 2097152 = 6291456 bytes a job; forty would get 83886080 and are held to
    // 67108864. An explicit --job-size is taken as it is.
    const std::int64_t per_group = std::int64_t{ZOLT_CTR_MAX_LEN} * group->size();
    job_size = static_cast<std::size_t>(a.job_size.value_or(std::min<std::int64_t>(per_group, kGroupMaxJob)));
  } else {
    card.emplace(a.device);
    job_size = static_cast<std::size_t>(a.job_size.value_or(a.serial ? ZOLT_CTR_ORG_MAX_LEN : ZOLT_CTR_MAX_LEN));
  }

  // With a group, fd stays -1, which is harmless since run_ctr_job looks at the group first. The
  // key pointer is null for a stored key, and otherwise points into `key`, which outlives the
  // jobs.
  CtrSettings s{.fd = card ? card->fd() : -1,
                .group = group ? group->get() : nullptr,
                .timeout_ms = a.timeout,
                .key_index = a.key_index,
                .key = a.key_index == 0 ? key.data() : nullptr,
                .iv = *a.iv,
                .job_size = job_size,
                .serial = a.serial};
  Progress progress(in.size());
  const CtrTotals t = stream_ctr(s, in, out, progress);
  // Reached only when every job has succeeded. For a named regular file this puts the result in
  // place; for standard output or a device there is no temporary file and the call does nothing.
  out.commit();
  progress.finish();
  if (a.verbose) {
    const double secs = progress.seconds();
    // An empty input gives 0 bytes in 0 jobs, and the test on secs keeps a zero duration from
    // being divided by.
    std::fprintf(stderr, "sm4-ctr: %llu bytes in %llu jobs, %.3f s, %.1f MiB/s\n",
                 static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.jobs), secs,
                 secs > 0 ? mebibytes(t.bytes) / secs : 0.0);
  }
  return kExitOk;
}

}  // namespace zolt::tool

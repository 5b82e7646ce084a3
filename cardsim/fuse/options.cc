#include "zolt_cardsim/fuse/options.h"

#include <getopt.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "zolt_cardsim/keystore/keystore.h"
#include "zolt_cardsim/model/control_args.h"

namespace zolt::cardsim {
namespace {

enum Opt : int {
  kHelp = 'h',
  kNodes = 256,
  kKeys,
  kEmptyKeysOk,
  kControl,
  kQueueDepth,
  kServiceUs,
  kService,
  kWorkers,
  kRecord,
  kSpinUs,
  kHandleHistory,
  kGroup,
  kMount,
  kRealDev,
  kPidFile,
  kIfUnavailable,
  kMode,
  kEngineSpinUs,
  kFuseCpus,
  kEngineCpus,
  kNoPlacement,
  kCards,
  kCardKeys,
};
enum Where : unsigned { kRun = 1, kServe = 2, kBoth = 3 };

// `help` names the default as "{}", filled in from the defaults themselves
// (Settings, DaemonOptions) by default_text().
struct OptionRow {
  const char* name;
  Opt id;
  const char* value;  // nullptr: a flag
  Where where;
  const char* help;
};
constexpr std::array<OptionRow, 24> kOptions{{
    {"nodes", kNodes, "NAME[,NAME...]", kBoth, "card nodes in listing order (default {})"},
    {"cards", kCards, "N", kBoth,
     "N independent cards, nodes zolt_pci0 ... zolt_pci{N-1} (default {}; not with --nodes)"},
    {"keys", kKeys, "FILE", kBoth, "key file (default $ZOLT_CARD_STATE_DIR/keystore, see README); must exist"},
    {"card-keys", kCardKeys, "NODE=FILE", kBoth, "the card of NODE reads FILE, not the shared key file (repeatable)"},
    {"empty-keys-ok", kEmptyKeysOk, nullptr, kBoth, "a --keys file that does not exist yet is an empty key store"},
    {"control", kControl, "PATH", kBoth, "control socket (serve: default DIR.control; run: in its temp dir)"},
    {"queue-depth", kQueueDepth, "N", kBoth, "commands in service card-wide before EBUSY (default {})"},
    {"service-us", kServiceUs, "US", kBoth, "service time of a command (default {})"},
    {"service", kService, "CODE=US", kBoth, "service time of one command code, e.g. 0x9000=50 (repeatable)"},
    {"workers", kWorkers, "N", kBoth, "commands carried out at once (default {})"},
    {"record", kRecord, "N", kBoth, "frames and control requests kept for inspection (default {}; 0: off)"},
    {"spin-us", kSpinUs, "US", kBoth, "service times up to this are spun rather than slept (default {})"},
    {"mode", kMode, "throughput|inline", kBoth,
     "at service time 0: SM4 in an engine after the write returns, or in the write "
     "(default {} where the engines have CPUs of their own, else inline)"},
    {"engine-spin-us", kEngineSpinUs, "US", kBoth,
     "an idle engine looks for work this long before it sleeps (default {} where the engines have CPUs of their own, "
     "else 0)"},
    {"fuse-cpus", kFuseCpus, "LIST", kBoth,
     "CPUs of the FUSE threads, e.g. 0-3,8 (run: and of PROGRAM; default not placed)"},
    {"engine-cpus", kEngineCpus, "LIST", kBoth,
     "CPUs of the engines (default the CPUs left when --fuse-cpus is given)"},
    {"no-placement", kNoPlacement, nullptr, kBoth, "leave every thread on the CPUs it was started on"},
    {"handle-history", kHandleHistory, "N", kBoth, "closed handles kept in the listing (default {})"},
    {"group", kGroup, "GROUP", kBoth, "group of the nodes, mode 0660 (default the user's group)"},
    {"mount", kMount, "DIR", kServe, "where the nodes appear, as DIR/NAME; required"},
    {"real-dev", kRealDev, nullptr, kServe, "as root: also place the nodes in /dev"},
    {"pid-file", kPidFile, "FILE", kServe, "write the daemon's pid there once it is ready"},
    {"if-unavailable", kIfUnavailable, "skip|fail", kRun,
     "skip: where no emulator can run, run PROGRAM without (ZOLT_CARDSIM_UNAVAILABLE says why)"},
    {"help", kHelp, nullptr, kBoth, "show this help and exit"},
}};

const char* mode_name(WorkMode m) { return m == WorkMode::kInline ? "inline" : "throughput"; }

// The default an option's help names.
std::string default_text(Opt id) {
  const DaemonOptions o;
  const Settings& s = o.settings;
  switch (id) {
    case kNodes: {
      std::string out;
      for (const auto& n : o.nodes) out += (out.empty() ? "" : ",") + n;
      return out;
    }
    case kCards: return std::to_string(o.cards);
    case kQueueDepth: return std::to_string(s.queue_depth);
    case kServiceUs: return std::to_string(s.service_us);
    case kWorkers: return std::to_string(s.workers);
    case kRecord: return std::to_string(s.record_limit);
    case kSpinUs: return std::to_string(s.spin_us);
    case kMode: return mode_name(s.mode);
    case kEngineSpinUs: return std::to_string(s.engine_spin_us);
    case kHandleHistory: return std::to_string(s.handle_history);
    default: return "";
  }
}

std::string help_of(const OptionRow& row) {
  std::string text = row.help;
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, default_text(row.id));
  return text;
}

bool valid_node_name(const std::string& n) {
  return !n.empty() && n.size() < 200 && n != "." && n != ".." && std::all_of(n.begin(), n.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

Status set_nodes(const std::string& v, DaemonOptions* o) {
  o->nodes.clear();
  std::istringstream in(v);
  for (std::string n; std::getline(in, n, ',');) {
    if (!valid_node_name(n)) return Error{"--nodes: bad node name \"" + n + "\""};
    if (std::count(o->nodes.begin(), o->nodes.end(), n)) return Error{"--nodes: " + n + " given twice"};
    o->nodes.push_back(n);
  }
  if (o->nodes.empty()) return Error{"--nodes: no node given"};
  return {};
}

Status set_count(const char* name, const std::string& v, std::uint64_t min, std::uint64_t max, std::uint64_t* out) {
  auto n = parse_number(v);
  if (!n || *n < min || *n > max)
    return Error{"--" + std::string(name) + ": bad value \"" + v + "\" (" + std::to_string(min) + " to " +
                 std::to_string(max) + ")"};
  *out = *n;
  return {};
}

Status set_service(const std::string& v, Settings* s) {
  auto eq = v.find('=');
  auto code = eq == std::string::npos ? std::nullopt : parse_number(v.substr(0, eq));
  auto us = eq == std::string::npos ? std::nullopt : parse_number(v.substr(eq + 1));
  if (!code || *code > 0xFFFF || !us || *us > 60000000) return Error{"--service: expected CODE=US, got \"" + v + "\""};
  s->service_by_code[static_cast<std::uint16_t>(*code)] = static_cast<std::uint32_t>(*us);
  return {};
}

Status set_group(const std::string& v, gid_t* out) {
  if (auto n = parse_number(v); n && *n < 0xFFFFFFFFu) return *out = static_cast<gid_t>(*n), Status{};
  std::vector<char> buf(16384);
  group g{};
  group* found = nullptr;
  int err = ::getgrnam_r(v.c_str(), &g, buf.data(), buf.size(), &found);
  if (!found) return Error{"--group: " + (err ? support::sys_error(v, err).message : "no group " + v)};
  *out = found->gr_gid;
  return {};
}

Status set_number_option(const OptionRow& row, const std::string& v, Settings* s, DaemonOptions::Given* given) {
  std::uint64_t n = 0;
  const bool service = row.id == kServiceUs || row.id == kSpinUs || row.id == kEngineSpinUs;
  const bool zero_ok = service || row.id == kRecord || row.id == kHandleHistory;
  if (auto done = set_count(row.name, v, zero_ok ? 0 : 1, service ? 60000000 : 1000000, &n); !done) return done;
  if (row.id == kQueueDepth) s->queue_depth = static_cast<int>(n);
  if (row.id == kServiceUs) s->service_us = static_cast<std::uint32_t>(n);
  if (row.id == kWorkers) s->workers = static_cast<int>(n);
  if (row.id == kRecord) s->record_limit = n;
  if (row.id == kSpinUs) s->spin_us = static_cast<std::uint32_t>(n);
  if (row.id == kHandleHistory) s->handle_history = n;
  if (row.id == kEngineSpinUs) s->engine_spin_us = static_cast<std::uint32_t>(n), given->engine_spin = true;
  return {};
}

Status set_cpus(const OptionRow& row, const std::string& v, std::optional<CpuList>* out) {
  auto cpus = parse_cpu_list(v);
  if (!cpus) return Error{"--" + std::string(row.name) + ": " + cpus.error()};
  *out = *cpus;
  return {};
}

Status set_mode(const std::string& v, Settings* s) {
  if (v != "throughput" && v != "inline") return Error{"--mode: throughput or inline, not \"" + v + "\""};
  s->mode = v == "inline" ? WorkMode::kInline : WorkMode::kThroughput;
  return {};
}

// A key file named relative to the current directory, as any program's file
// argument ("keyfile", "./keyfile", "../d/keyfile"): the key store opens the
// directories above a key file from its path and takes no "." or ".." for
// one, so the directory part is resolved here, once. The last part stays as
// given, for the store's own checks (it refuses a link there).
std::string key_file_path(const std::string& v) {
  const std::filesystem::path given(v);
  if (v.empty() || given.is_absolute() || !given.has_filename() || given.filename() == "." || given.filename() == "..")
    return v;  // the store says what is wrong with it
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(given, error);
  if (error) return v;
  const std::filesystem::path dir = std::filesystem::weakly_canonical(whole.parent_path(), error);
  return error ? v : (dir / given.filename()).string();
}

constexpr std::uint64_t kMaxCards = 64;

Status set_cards(const OptionRow& row, const std::string& v, DaemonOptions* o) {
  std::uint64_t n = 0;
  if (auto done = set_count(row.name, v, 1, kMaxCards, &n); !done) return done;
  o->cards = n;
  o->nodes.clear();
  for (std::uint64_t i = 0; i < n; ++i) o->nodes.push_back("zolt_pci" + std::to_string(i));
  return {};
}

Status set_card_keys(const std::string& v, DaemonOptions* o) {
  const auto eq = v.find('=');
  const std::string node = v.substr(0, eq);
  if (eq == std::string::npos || !valid_node_name(node) || eq + 1 == v.size())
    return Error{"--card-keys: expected NODE=FILE, got \"" + v + "\""};
  if (!o->card_keys.emplace(node, key_file_path(v.substr(eq + 1))).second)
    return Error{"--card-keys: " + node + " given twice"};
  return {};
}

Status apply(const OptionRow& row, const std::string& v, DaemonOptions* o, RunOptions* r) {
  switch (row.id) {
    case kNodes: return set_nodes(v, o);
    case kCards: return set_cards(row, v, o);
    case kCardKeys: return set_card_keys(v, o);
    case kKeys: o->keys = key_file_path(v), o->keys_must_exist = true; return {};
    case kEmptyKeysOk: o->keys_must_exist = false; return {};
    case kControl: o->control = v; return {};
    case kMount: o->mount = v; return {};
    case kPidFile: o->pid_file = v; return {};
    case kRealDev: o->real_dev = true; return {};
    case kGroup: return set_group(v, &o->group);
    case kService: return set_service(v, &o->settings);
    case kMode: o->given.mode = true; return set_mode(v, &o->settings);
    case kFuseCpus: return set_cpus(row, v, &o->placement.fuse);
    case kEngineCpus: return set_cpus(row, v, &o->placement.engines);
    case kNoPlacement: o->placement.off = true; return {};
    case kIfUnavailable:
      if (v != "skip" && v != "fail") return Error{"--if-unavailable: skip or fail, not \"" + v + "\""};
      r->skip_unavailable = v == "skip";
      return {};
    default: return set_number_option(row, v, &o->settings, &o->given);
  }
}

// getopt_long over `args`; *rest: the index in `args` of the first word after
// the options.
Status parse(const std::vector<std::string>& args, Where where, DaemonOptions* o, RunOptions* r, bool* help,
             std::size_t* rest) {
  std::vector<option> longopts;
  longopts.reserve(kOptions.size() + 1);
  for (const auto& row : kOptions)
    longopts.push_back({row.name, row.value ? required_argument : no_argument, nullptr, row.id});
  longopts.push_back({nullptr, 0, nullptr, 0});
  std::vector<char*> argv{const_cast<char*>("zolt-cardsim")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  bool empty_keys_ok = false, nodes_given = false, cards_given = false;
  ::optind = 0;  // a fresh scan
  ::opterr = 0;
  for (int c; (c = ::getopt_long(argc, argv.data(), "+:h", longopts.data(), nullptr)) != -1;) {
    const std::string word = argv[static_cast<std::size_t>(::optind) - 1];
    if (c == '?')
      return Error{"unknown option " +
                   (::optopt ? "-" + std::string(1, char(::optopt)) : word.substr(0, word.find('=')))};
    if (c == ':') return Error{word + " needs a value"};
    if (c == kHelp) return *help = true, Status{};
    const auto& row = *std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionRow& x) { return x.id == c; });
    if (!(row.where & where))
      return Error{"--" + std::string(row.name) + " is for " + (row.where == kServe ? "serve" : "run")};
    if (auto s = apply(row, ::optarg ? ::optarg : "", o, r); !s) return s;
    empty_keys_ok |= row.id == kEmptyKeysOk;
    nodes_given |= row.id == kNodes;
    cards_given |= row.id == kCards;
  }
  if (empty_keys_ok) o->keys_must_exist = false;
  o->empty_keys_ok = empty_keys_ok;
  if (nodes_given && cards_given) return Error{"--cards with --nodes: give one or the other"};
  for (const auto& [node, file] : o->card_keys)
    if (std::find(o->nodes.begin(), o->nodes.end(), node) == o->nodes.end())
      return Error{"--card-keys: no card has a node " + node};
  if (o->placement.off && (o->placement.fuse || o->placement.engines))
    return Error{"--no-placement with --fuse-cpus or --engine-cpus: give one or the other"};
  if (o->keys.empty()) {
    const std::string dir = keystore::default_state_dir();  // says why when there is none
    if (dir.empty()) return Error{"no key file: give --keys FILE"};
    o->keys = dir + "/keystore";
  }
  *rest = static_cast<std::size_t>(::optind) - 1;
  return {};
}

DaemonOptions with_defaults(DaemonOptions o) {
  o.group = ::getgid();
  return o;
}

}  // namespace

Status parse_serve_options(const std::vector<std::string>& args, DaemonOptions* out, bool* help) {
  *out = with_defaults(std::move(*out));
  std::size_t rest = 0;
  RunOptions unused;
  if (auto done = parse(args, kServe, out, &unused, help, &rest); !done || *help) return done;
  if (rest < args.size()) return Error{"unexpected argument " + args[rest]};
  if (out->mount.empty()) return Error{"serve needs --mount DIR"};
  while (out->mount.size() > 1 && out->mount.back() == '/') out->mount.pop_back();
  if (out->control.empty()) out->control = out->mount + ".control";
  return {};
}

Status parse_run_options(const std::vector<std::string>& args, RunOptions* out, bool* help) {
  out->daemon = with_defaults(std::move(out->daemon));
  std::size_t rest = 0;
  if (auto done = parse(args, kRun, &out->daemon, out, help, &rest); !done || *help) return done;
  if (rest >= args.size()) return Error{"run needs -- PROGRAM [ARGS...]"};
  out->program.assign(args.begin() + static_cast<long>(rest), args.end());
  return {};
}

// Looking for work and answering SM4 writes before the work pay only where
// an engine has a CPU of its own: elsewhere the engine takes the CPU of the
// thread it would answer. What the user set stays as set.
void place_threads(DaemonOptions* o) {
  Settings& s = o->settings;
  s.placement = resolve_placement(o->placement, allowed_cpus());
  const int own = own_engine_cpus(s.placement);
  const Settings defaults;
  if (!o->given.engine_spin) s.engine_spin_us = own > 0 ? defaults.engine_spin_us : 0;
  if (!o->given.mode) s.mode = own > 0 ? defaults.mode : WorkMode::kInline;
  // A short service time is spun wherever an engine has a CPU to spin on:
  // the thread that waits for the answer has nothing else to do meanwhile,
  // and a sleep that short oversleeps (on one CPU a 16-byte command takes a
  // third longer slept than spun).
  const std::size_t engine_cpus = s.placement.engines.empty() ? allowed_cpus().size() : s.placement.engines.size();
  if (own > 0)
    s.spin_engines = own;
  else
    s.spin_engines = o->given.engine_spin ? s.workers : static_cast<int>(engine_cpus);
}

std::vector<std::vector<std::string>> card_nodes(const DaemonOptions& o) {
  if (o.cards <= 1) return {o.nodes};
  std::vector<std::vector<std::string>> out;
  for (const auto& n : o.nodes) out.push_back({n});
  return out;
}

namespace {

// The options of `where`, one line each; `mark`: say which subcommand takes an option not for both.
std::string option_lines(Where where, bool mark) {
  std::string out;
  for (const auto& row : kOptions) {
    if (!(row.where & where)) continue;
    std::string left = "  --" + std::string(row.name) + (row.value ? "=" + std::string(row.value) : "");
    left.resize(std::max<std::size_t>(left.size() + 2, 26), ' ');
    const char* only = !mark || row.where == kBoth ? "" : row.where == kServe ? " (serve)" : " (run)";
    out += left + help_of(row) + only + "\n";
  }
  return out;
}

}  // namespace

std::string daemon_options_usage() { return "options of run and serve:\n" + option_lines(kBoth, true); }

std::string daemon_usage(std::string_view subcommand) {
  const Where where = subcommand == "serve" ? kServe : kRun;
  constexpr const char* kServeHead =
      "usage: zolt-cardsim serve --mount DIR [OPTIONS]\n"
      "Serves the emulated card until SIGINT, SIGTERM or SIGHUP: its nodes as DIR/NAME, its control\n"
      "socket at DIR.control; says \"ready\" on standard output when they work.\n";
  constexpr const char* kRunHead =
      "usage: zolt-cardsim run [OPTIONS] [--] PROGRAM [ARGS...]\n"
      "Runs PROGRAM with a private /dev holding the emulated card's nodes; exits with PROGRAM's\n"
      "status (125: the emulator failed, 127: PROGRAM could not start, 2: bad usage).\n";
  return std::string(where == kServe ? kServeHead : kRunHead) + "options:\n" + option_lines(where, false);
}

}  // namespace zolt::cardsim

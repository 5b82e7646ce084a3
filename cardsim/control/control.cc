/*
 * Answers one text command about a set of emulated cards. The line is parsed into words and
 * options, the first word picks a row of the command table, the words are checked against that
 * row, and its handler runs. Handlers append data lines to a buffer in the shared context and
 * return a status, which becomes the closing "ok" or "err MESSAGE" line. A long frame listing
 * leaves through the sink in parts while it is made; other answers go out in one piece at the end.
 */
#include "zolt_cardsim/control/control.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

#include "zolt_cardops/hex.h"
#include "zolt_cardsim/control/control_keys.h"
#include "zolt_cardsim/model/control_args.h"
#include "zolt_cardsim/model/errno_names.h"

namespace zolt::cardsim {
namespace {

constexpr std::uint64_t kMax32 = UINT32_MAX;

// An answer longer than this is sent in parts as it is made.
constexpr std::size_t kSpillAt = std::size_t{64} * 1024;

// State of one command. The cards and arguments are references and the sink a plain pointer, so
// the three must outlive the handler's run.
struct Ctx {
  const CardSet& cards;
  const ControlArgs& args;
  const ControlSink* sink;  // null: the whole answer is returned
  std::string out;
  bool gone = false;  // the sink failed: nothing more is sent
  // Sends what the answer holds so far once it is long; false: the peer is gone.
  bool spill() {
    if (!sink || out.size() < kSpillAt) return true;
    // The buffer is emptied after a failed send too: with gone set, run_control_command returns
    // without sending the rest.
    gone = !(*sink)(out);
    out.clear();
    return !gone;
  }
};

// A handler appends its data lines to ctx.out; a failed Status becomes "err MESSAGE".
using Handler = Status (*)(Ctx&);

struct Usage {
  std::string_view command;
  std::string_view syntax;
};
// Help text alone; dispatch goes by kCommands, so a new command needs a row in both tables. A
// command with several forms has a row for each, and control_help prints them in this order.
constexpr std::array<Usage, 22> kUsages{{
    {"ping", "ping"},
    {"help", "help [COMMAND]"},
    {"nodes", "nodes"},
    {"cards", "cards"},
    {"handles", "handles [SCOPE] [pid=PID]"},
    {"fault", "fault write SCOPE errno=E|short=K [count=N] [after=M]"},
    {"fault", "fault read SCOPE errno=E [count=N] [after=M]"},
    {"fault", "fault open node=NAME errno=E [count=N] [after=M]"},
    {"fault", "fault answer SCOPE delay_us=U|delay_ms=U|never|status=S|cut=L [count=N] [after=M]"},
    {"clear", "clear faults|records [node=NAME]"},
    {"frames", "frames [SCOPE] [since=SEQ]"},
    {"ioctls", "ioctls [SCOPE] [since=SEQ]"},
    {"counters", "counters [SCOPE]"},
    {"key", "key set ALG INDEX SECRET-HEX [PUBLIC-HEX [LABEL]] [node=NAME]"},
    {"key", "key delete ALG INDEX [node=NAME]"},
    {"key", "key list [node=NAME]"},
    {"key", "key loaded [node=NAME]"},
    {"key", "key unload [TYPE INDEX] [node=NAME]"},
    {"set", "set queue-depth N [node=NAME]"},
    {"set", "set service [code=0xCODE] US [node=NAME]"},
    {"settings", "settings [node=NAME]"},
    {"reset", "reset [node=NAME]"},
}};

// The cards a command is about, and the scope on each of them.
struct Aim {
  std::vector<std::size_t> cards;
  Scope scope;
};

// node=NAME (on the card serving it) or handle=ID (on the card listing it);
// neither means every card, whole.
Status parse_scope(Ctx& c, Aim* aim) {
  if (auto s = cards_named(c.cards, c.args, &aim->cards); !s) return s;
  if (c.args.has("node")) {
    aim->scope.kind = Scope::Kind::kNode;
    // The lookup cannot come back empty here, because cards_named has already refused a node name
    // that no card serves.
    aim->scope.node = c.cards.find(c.args.opts.at("node"))->local;
  }
  if (c.args.has("handle")) {
    // The kind is still kCard unless node= was given above, so this is the test for both options
    // at once.
    if (aim->scope.kind != Scope::Kind::kCard) return Error{"give node= or handle=, not both"};
    std::string error;
    auto id = c.args.number("handle", UINT64_MAX, &error);
    if (!error.empty()) return Error{error};
    aim->scope.kind = Scope::Kind::kHandle;
    aim->scope.handle = *id;
    aim->cards = {c.cards.card_of_handle(*id).value_or(0)};  // none: the first card says there is no such handle
  }
  return {};
}

std::string node_name(Ctx& c, std::size_t card, int node) {
  return c.cards.card(card).nodes()[static_cast<std::size_t>(node)];
}

// Data lines of several cards in one sequence (records, handles): by `key`.
struct Keyed {
  std::uint64_t key;
  std::string line;
};
void append_in_order(std::vector<Keyed> lines, std::string* out) {
  // Stable, so lines with equal keys stay in the order of the cards. Keys 5 and 9 from one card
  // and 7 from the next come out as 5, 7, 9.
  std::stable_sort(lines.begin(), lines.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  for (auto& l : lines) *out += l.line;
}

Status cmd_ping(Ctx&) { return {}; }

Status cmd_help(Ctx& c) {
  // The limit counts the command word itself: "help" and one command name make 2.
  if (auto s = c.args.extra_words(2); !s) return s;
  std::string command = c.args.words.size() > 1 ? c.args.words[1] : "";
  std::string text = control_help(command);
  if (text.empty()) return Error{"unknown command " + command};
  c.out += text;
  return {};
}

Status cmd_nodes(Ctx& c) {
  for (std::size_t i = 0; i < c.cards.node_count(); ++i) c.out += "node " + c.cards.node_name(i) + "\n";
  return {};
}

// One line per card: its name, its nodes, where its engines run, its key file (last: a path may hold blanks).
Status cmd_cards(Ctx& c) {
  for (std::size_t i = 0; i < c.cards.size(); ++i) {
    std::string nodes;
    for (const auto& n : c.cards.card(i).nodes()) nodes += (nodes.empty() ? "" : ",") + n;
    c.out += "card name=" + c.cards.name(i) + " nodes=" + nodes +
             " engine_cpus=" + format_cpu_list(c.cards.card(i).settings().placement.engines) +
             " keys=" + c.cards.keys(i).path() + "\n";
  }
  return {};
}

Status cmd_handles(Ctx& c) {
  Aim aim;
  if (auto s = parse_scope(c, &aim); !s) return s;
  std::string error;
  auto pid = c.args.number("pid", INT_MAX, &error);
  if (!error.empty()) return Error{error};
  std::vector<Keyed> lines;
  std::uint64_t dropped = 0;
  for (std::size_t card : aim.cards) {
    for (const auto& h : c.cards.card(card).handles(aim.scope)) {
      // The scope is applied by the card, the process filter here; without pid= no handle is
      // skipped.
      if (pid && static_cast<std::uint64_t>(h.pid) != *pid) continue;
      lines.push_back({h.id, "handle id=" + std::to_string(h.id) + " node=" + node_name(c, card, h.node) +
                                 " seq=" + std::to_string(h.open_seq) + " pid=" + std::to_string(h.pid) +
                                 " tid=" + std::to_string(h.tid) + " open=" + (h.open ? "1" : "0") + "\n"});
    }
    // A number of the whole card: neither a node or handle scope nor pid= narrows it.
    dropped += c.cards.card(card).handles_dropped();
  }
  append_in_order(std::move(lines), &c.out);
  c.out += "dropped closed=" + std::to_string(dropped) + "\n";  // oldest closed handles, no longer listed
  return {};
}

// The options each kind of fault takes.
struct FaultKind {
  std::string_view name;
  FaultOp op;
  std::initializer_list<std::string_view> options;
};
// The options differ by kind, which is why cmd_fault checks them against this table and
// check_words leaves fault alone. The lists do not own their elements; those live as long as the
// table.
const std::array<FaultKind, 4> kFaultKinds{{
    {"open", FaultOp::kOpen, {"node", "handle", "count", "after", "errno"}},
    {"write", FaultOp::kWrite, {"node", "handle", "count", "after", "errno", "short"}},
    {"read", FaultOp::kRead, {"node", "handle", "count", "after", "errno"}},
    {"answer", FaultOp::kAnswer, {"node", "handle", "count", "after", "delay_us", "delay_ms", "status", "cut"}},
}};

// Tries each way to spoil an answer and counts those given, so that none and several are refused
// by the same test at the end.
Status parse_answer_mode(const ControlArgs& a, Fault* f) {
  int modes = 0;
  std::string error;
  // Stores a mode only when its option is present. Delays are kept in microseconds: delay_ms=5 is
  // stored as 5000, the same as delay_us=5000.
  auto set = [&](AnswerMode m, std::optional<std::uint64_t> v, std::uint64_t scale) {
    if (v) f->mode = m, f->value = *v * scale, ++modes;
  };
  set(AnswerMode::kDelay, a.number("delay_us", kMax32, &error), 1);
  set(AnswerMode::kDelay, a.number("delay_ms", kMax32, &error), 1000);
  set(AnswerMode::kStatus, a.number("status", kMax32, &error), 1);
  set(AnswerMode::kCut, a.number("cut", kMax32, &error), 1);
  if (!error.empty()) return Error{error};
  // "never" is a bare word, not an option, so it has to stand right after "answer" and raises the
  // word limit from 2 to 3.
  const bool never = a.words.size() > 2 && a.words[2] == "never";
  if (never) set(AnswerMode::kNever, 0, 1);
  if (auto s = a.extra_words(never ? 3 : 2); !s) return s;
  if (modes != 1) return Error{"give exactly one of delay_us= delay_ms= status= cut= never"};
  return {};
}

// Fills in what the fault does, once cmd_fault has set f->op. Outside answer faults, an err of 0
// means that no errno was chosen.
Status parse_fault_action(const ControlArgs& a, Fault* f) {
  if (f->op == FaultOp::kAnswer) return parse_answer_mode(a, f);
  if (auto s = a.extra_words(2); !s) return s;
  if (a.has("errno")) {
    auto e = parse_errno(a.opts.at("errno"));
    if (!e) return Error{"bad errno " + a.opts.at("errno")};
    f->err = *e;
  }
  std::string error;
  // The option check in cmd_fault lets short= through for write faults only, so open and read
  // faults find nothing here.
  auto taken = a.number("short", INT32_MAX, &error);
  if (!error.empty()) return Error{error};
  if (taken && f->err) return Error{"give errno= or short=, not both"};
  if (taken) f->short_count = static_cast<long>(*taken);
  if (!taken && f->err == 0) return Error{f->op == FaultOp::kWrite ? "give errno= or short=" : "give errno="};
  return {};
}

// Parses and checks the whole command before add_fault touches a card, so a command refused on the
// way leaves no fault behind.
Status cmd_fault(Ctx& c) {
  if (c.args.words.size() < 2) return Error{"usage: fault open|write|read|answer node=NAME|handle=ID ..."};
  const auto kind = std::find_if(kFaultKinds.begin(), kFaultKinds.end(),
                                 [&](const FaultKind& k) { return k.name == c.args.words[1]; });
  if (kind == kFaultKinds.end()) return Error{"unknown fault " + c.args.words[1]};
  if (auto k = c.args.unknown_options(kind->options); !k.empty())
    return Error{"unknown option " + k + "= for fault " + std::string(kind->name)};
  Fault f;
  f.op = kind->op;
  Aim aim;
  if (auto s = parse_scope(c, &aim); !s) return s;
  if (aim.scope.kind == Scope::Kind::kCard) return Error{"give node= or handle="};
  std::string error;
  // Without options a fault strikes once and at once: count defaults to 1, after to 0.
  f.count = static_cast<int>(c.args.number("count", INT_MAX, &error).value_or(1));
  f.after = static_cast<int>(c.args.number("after", INT_MAX, &error).value_or(0));
  if (!error.empty()) return Error{error};
  if (f.count < 1) return Error{"bad number count=0"};
  if (auto s = parse_fault_action(c.args, &f); !s) return s;
  std::string refused;
  // A node or handle scope has left exactly one card in the list, so the front is the card meant.
  if (!c.cards.card(aim.cards.front()).add_fault(aim.scope, f, &refused)) return Error{refused};
  return {};
}

Status cmd_clear(Ctx& c) {
  if (auto s = c.args.extra_words(2); !s) return s;
  std::string what = c.args.words.size() > 1 ? c.args.words[1] : "";
  if (what != "faults" && what != "records") return Error{"usage: clear faults|records [node=NAME]"};
  std::vector<std::size_t> cards;
  if (auto s = cards_named(c.cards, c.args, &cards); !s) return s;
  for (std::size_t card : cards) {
    if (what == "faults")
      c.cards.card(card).clear_faults();
    else
      c.cards.card(card).clear_records();
  }
  return {};
}

// SCOPE and since=SEQ of an inspection of the records, which need recording on.
Status parse_scope_since(Ctx& c, Aim* aim, std::uint64_t* since) {
  // The first card answers for the whole set, so this relies on recording being on or off for all
  // cards alike.
  if (!c.cards.card(0).recording()) return Error{"recording is off (--record 0)"};
  if (auto s = parse_scope(c, aim); !s) return s;
  std::string error;
  *since = c.args.number("since", UINT64_MAX, &error).value_or(0);
  if (!error.empty()) return Error{error};
  return {};
}

// A few records of each card at a time, merged in sequence order, each batch
// sent before the next is copied, so that the whole record (4096 frames a
// card of up to 2 KiB, twice that in hex) is never held at once. Frames
// recorded after the command came are not listed.
Status cmd_frames(Ctx& c) {
  constexpr std::size_t kBatch = 32;
  Aim aim;
  std::uint64_t since = 0;
  if (auto s = parse_scope_since(c, &aim, &since); !s) return s;
  // One card's place in the merge: the batch in hand, the next record in it, and the sequence
  // number after which the next batch starts.
  struct Cursor {
    std::size_t card;
    std::uint64_t since;
    std::vector<FrameRecord> batch;
    std::size_t at = 0;
    bool last = false;  // the batch is the card's last
  };
  std::vector<Cursor> cursors;
  std::uint64_t until = 0;
  for (std::size_t card : aim.cards) {
    cursors.push_back({card, since, {}});
    // The highest number any chosen card has reached, fixed before the first batch is copied.
    // Without this bound, a card recording as fast as it is read could keep the listing going
    // without end.
    until = std::max(until, c.cards.card(card).last_record());
  }
  for (;;) {
    Cursor* next = nullptr;
    for (auto& k : cursors) {
      // Refills only a used-up batch, and not after a short one. A card with 70 matching frames
      // gives 32, 32 and 6, and the 6 ends it; one with 64 gives 32, 32 and an empty batch.
      if (k.at == k.batch.size() && !k.last) {
        k.batch = c.cards.card(k.card).frames(aim.scope, k.since, until, kBatch);
        k.at = 0;
        k.last = k.batch.size() < kBatch;
      }
      // Picks the lowest sequence number at the head of any batch. This needs each batch in rising
      // order; on a tie the earlier card goes first.
      if (k.at < k.batch.size() && (!next || k.batch[k.at].seq < next->batch[next->at].seq)) next = &k;
    }
    if (!next) return {};
    // The reference stays good until the end of this pass, since a batch is replaced only at the
    // top of the next one.
    const FrameRecord& r = next->batch[next->at++];
    next->since = r.seq;
    c.out += "frame seq=" + std::to_string(r.seq) + " handle=" + std::to_string(r.handle) +
             " node=" + node_name(c, next->card, r.node) + " result=" + std::to_string(r.result) +
             " len=" + std::to_string(r.bytes.size()) + " hex=" + cardops::to_hex(r.bytes, cardops::HexCase::upper) +
             "\n";
    // This message is not sent: spill has set gone, which run_control_command tests before it
    // looks at the status. The error just ends the loop.
    if (!c.spill()) return Error{"control connection closed"};
  }
}

Status cmd_ioctls(Ctx& c) {
  Aim aim;
  std::uint64_t since = 0;
  if (auto s = parse_scope_since(c, &aim, &since); !s) return s;
  std::vector<Keyed> lines;
  char cmd[16];
  for (std::size_t card : aim.cards)
    for (const auto& r : c.cards.card(card).ioctls(aim.scope, since)) {
      // At most "0x", eight digits and the terminator, 11 bytes of the 16.
      std::snprintf(cmd, sizeof cmd, "0x%X", r.cmd);
      lines.push_back({r.seq, "ioctl seq=" + std::to_string(r.seq) + " handle=" + std::to_string(r.handle) +
                                  " node=" + node_name(c, card, r.node) + " cmd=" + cmd +
                                  " arg=" + std::to_string(r.arg) + " result=" + std::to_string(r.result) + "\n"});
    }
  append_in_order(std::move(lines), &c.out);
  return {};
}

// Without a scope, summed over every card. A node that is a card of its own
// (one of several) also shows what only a whole card has.
Status cmd_counters(Ctx& c) {
  Aim aim;
  if (auto s = parse_scope(c, &aim); !s) return s;
  Counters n;
  for (std::size_t card : aim.cards) n += c.cards.card(card).counters(aim.scope);
  for (const auto& f : kCounterFields)
    c.out += "counter " + std::string(f.name) + " " + std::to_string(n.*f.field) + "\n";
  // With two cards, node= naming the sole node of one adds the two lines below. With a single
  // card, or a card of several nodes, a node scope stops before them, as a handle scope does.
  const bool whole_card =
      aim.scope.kind == Scope::Kind::kCard || (aim.scope.kind == Scope::Kind::kNode && c.cards.size() > 1 &&
                                               c.cards.card(aim.cards.front()).nodes().size() == 1);
  if (!whole_card) return {};
  std::size_t in_service = 0, keys_loaded = 0;
  for (std::size_t card : aim.cards) {
    in_service += static_cast<std::size_t>(c.cards.card(card).in_service());
    keys_loaded += c.cards.card(card).loaded_keys().size();
  }
  c.out += "counter in_service " + std::to_string(in_service) + "\n";
  c.out += "counter keys_loaded " + std::to_string(keys_loaded) + "\n";
  return {};
}

Status cmd_key(Ctx& c) { return control_key_command(c.cards, c.args, &c.out); }
// Serves two rows of kCommands; control_set_command tells set from settings by the first word.
Status cmd_set(Ctx& c) { return control_set_command(c.cards, c.args, &c.out); }  // and settings
Status cmd_reset(Ctx& c) {
  std::vector<std::size_t> cards;
  if (auto s = cards_named(c.cards, c.args, &cards); !s) return s;
  for (std::size_t card : cards) c.cards.card(card).reset();
  return {};
}

// `options`: the key=value words the command takes (fault checks its own);
// `words`: at most this many positional words, unless the handler checks them.
struct Command {
  std::string_view name;
  Handler handler;
  std::initializer_list<std::string_view> options;
  std::size_t words;
};
// Large enough that no count of words reaches it; check_words takes it as a sign to leave the
// count to the handler.
constexpr std::size_t kHandlerChecks = SIZE_MAX;
const std::array<Command, 14> kCommands{{
    {"ping", cmd_ping, {}, 1},
    {"help", cmd_help, {}, kHandlerChecks},
    {"nodes", cmd_nodes, {}, 1},
    {"cards", cmd_cards, {}, 1},
    {"handles", cmd_handles, {"node", "handle", "pid"}, 1},
    {"fault", cmd_fault, {}, kHandlerChecks},
    {"clear", cmd_clear, {"node"}, kHandlerChecks},
    {"frames", cmd_frames, {"node", "handle", "since"}, 1},
    {"ioctls", cmd_ioctls, {"node", "handle", "since"}, 1},
    {"counters", cmd_counters, {"node", "handle"}, 1},
    {"key", cmd_key, {"node"}, kHandlerChecks},
    {"set", cmd_set, {"code", "node"}, kHandlerChecks},
    {"settings", cmd_set, {"node"}, 1},
    {"reset", cmd_reset, {"node"}, 1},
}};

// Runs before the handler, so a repeated or unknown option is refused before any card is changed.
Status check_words(const Command& command, const ControlArgs& args) {
  if (!args.repeated.empty()) return Error{args.repeated + "= given twice"};
  if (command.name != "fault")
    if (auto k = args.unknown_options(command.options); !k.empty()) return Error{"unknown option " + k + "="};
  if (command.words != kHandlerChecks) return args.extra_words(command.words);
  return {};
}

}  // namespace

std::string control_help(std::string_view command) {
  std::string out;
  for (const auto& u : kUsages)
    if (command.empty() || u.command == command) out += "command " + std::string(u.syntax) + "\n";
  // The legend follows only when a printed line mentions SCOPE: "help handles" gets it, "help
  // ping" does not. An unknown command leaves the text empty, which cmd_help turns into an error.
  if (!out.empty() && out.find("SCOPE") != std::string::npos) out += "scope SCOPE is node=NAME or handle=ID\n";
  return out;
}

std::string run_control_command(Card& card, KeyFile& keys, std::string_view line) {
  // The temporary set lives until the call returns, and the answer comes back as a string of its
  // own.
  return run_control_command(CardSet(card, keys), line);
}

std::string run_control_command(const CardSet& cards, std::string_view line) {
  std::string out;
  // Gathers the parts and reports success each time, so here the command cannot end early for a
  // lost peer.
  run_control_command(cards, line, [&](std::string_view part) { return out += part, true; });
  return out;
}

// Returns false when the sink failed, whether on a part or on the closing line; a refused command
// still returns true once its "err" line is delivered.
bool run_control_command(const CardSet& cards, std::string_view line, const ControlSink& sink) {
  ControlArgs args = ControlArgs::parse(line);
  if (args.words.empty()) return sink("err empty command\n");
  Ctx ctx{cards, args, &sink, {}};
  for (const auto& c : kCommands) {
    if (c.name != args.words[0]) continue;
    Status done = check_words(c, args);
    // The handler's status replaces that of the check, so one test below covers both.
    if (done) done = c.handler(ctx);
    if (ctx.gone) return false;
    // Data lines made before a failure are kept and go out ahead of the "err" line, so a reader
    // must wait for the last line to know the outcome.
    return sink(done ? ctx.out + "ok\n" : ctx.out + "err " + done.error() + "\n");
  }
  return sink("err unknown command " + args.words[0] + " (try help)\n");
}

}  // namespace zolt::cardsim

#include "zolt_cardsim/control/control.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

#include "zolt_cardsim/model/control_args.h"
#include "zolt_cardsim/control/control_keys.h"
#include "zolt_cardsim/model/errno_names.h"
#include "zolt_cardops/hex.h"

namespace zolt::cardsim {
namespace {

constexpr std::uint64_t kMax32 = UINT32_MAX;

struct Ctx {
  Card& card;
  KeyFile& keys;
  const ControlArgs& args;
  std::string out;
};

// A handler appends its data lines to ctx.out; a failed Status becomes "err MESSAGE".
using Handler = Status (*)(Ctx&);

struct Usage {
  std::string_view command;
  std::string_view syntax;
};
constexpr std::array<Usage, 21> kUsages{{
    {"ping", "ping"},
    {"help", "help [COMMAND]"},
    {"nodes", "nodes"},
    {"handles", "handles [SCOPE] [pid=PID]"},
    {"fault", "fault write SCOPE errno=E|short=K [count=N] [after=M]"},
    {"fault", "fault read SCOPE errno=E [count=N] [after=M]"},
    {"fault", "fault open node=NAME errno=E [count=N] [after=M]"},
    {"fault", "fault answer SCOPE delay_us=U|delay_ms=U|never|status=S|cut=L [count=N] [after=M]"},
    {"clear", "clear faults|records"},
    {"frames", "frames [SCOPE] [since=SEQ]"},
    {"ioctls", "ioctls [SCOPE] [since=SEQ]"},
    {"counters", "counters [SCOPE]"},
    {"key", "key set ALG INDEX SECRET-HEX [PUBLIC-HEX [LABEL]]"},
    {"key", "key delete ALG INDEX"},
    {"key", "key list"},
    {"key", "key loaded"},
    {"key", "key unload [TYPE INDEX]"},
    {"set", "set queue-depth N"},
    {"set", "set service [code=0xCODE] US"},
    {"settings", "settings"},
    {"reset", "reset"},
}};

// node=NAME or handle=ID; neither means the whole card.
Status parse_scope(Ctx& c, Scope* scope) {
  if (c.args.has("node")) {
    scope->kind = Scope::Kind::kNode;
    scope->node = c.card.node_index(c.args.opts.at("node"));
    if (scope->node < 0) return Error{"no node " + c.args.opts.at("node")};
  }
  if (c.args.has("handle")) {
    if (scope->kind != Scope::Kind::kCard) return Error{"give node= or handle=, not both"};
    std::string error;
    auto id = c.args.number("handle", UINT64_MAX, &error);
    if (!error.empty()) return Error{error};
    scope->kind = Scope::Kind::kHandle;
    scope->handle = *id;
  }
  return {};
}

std::string node_name(Ctx& c, int node) { return c.card.nodes()[static_cast<std::size_t>(node)]; }

Status cmd_ping(Ctx&) { return {}; }

Status cmd_help(Ctx& c) {
  if (auto s = c.args.extra_words(2); !s) return s;
  std::string command = c.args.words.size() > 1 ? c.args.words[1] : "";
  std::string text = control_help(command);
  if (text.empty()) return Error{"unknown command " + command};
  c.out += text;
  return {};
}

Status cmd_nodes(Ctx& c) {
  for (std::size_t i = 0; i < c.card.nodes().size(); ++i) c.out += "node " + c.card.nodes()[i] + "\n";
  return {};
}

Status cmd_handles(Ctx& c) {
  Scope scope;
  if (auto s = parse_scope(c, &scope); !s) return s;
  std::string error;
  auto pid = c.args.number("pid", INT_MAX, &error);
  if (!error.empty()) return Error{error};
  for (const auto& h : c.card.handles(scope)) {
    if (pid && static_cast<std::uint64_t>(h.pid) != *pid) continue;
    c.out += "handle id=" + std::to_string(h.id) + " node=" + node_name(c, h.node) +
             " seq=" + std::to_string(h.open_seq) + " pid=" + std::to_string(h.pid) +
             " tid=" + std::to_string(h.tid) + " open=" + (h.open ? "1" : "0") + "\n";
  }
  c.out += "dropped closed=" + std::to_string(c.card.handles_dropped()) + "\n";  // oldest closed handles, no longer listed
  return {};
}

// The options each kind of fault takes.
struct FaultKind {
  std::string_view name;
  FaultOp op;
  std::initializer_list<std::string_view> options;
};
const std::array<FaultKind, 4> kFaultKinds{{
    {"open", FaultOp::kOpen, {"node", "handle", "count", "after", "errno"}},
    {"write", FaultOp::kWrite, {"node", "handle", "count", "after", "errno", "short"}},
    {"read", FaultOp::kRead, {"node", "handle", "count", "after", "errno"}},
    {"answer", FaultOp::kAnswer, {"node", "handle", "count", "after", "delay_us", "delay_ms", "status", "cut"}},
}};

Status parse_answer_mode(const ControlArgs& a, Fault* f) {
  int modes = 0;
  std::string error;
  auto set = [&](AnswerMode m, std::optional<std::uint64_t> v, std::uint64_t scale) {
    if (v) f->mode = m, f->value = *v * scale, ++modes;
  };
  set(AnswerMode::kDelay, a.number("delay_us", kMax32, &error), 1);
  set(AnswerMode::kDelay, a.number("delay_ms", kMax32, &error), 1000);
  set(AnswerMode::kStatus, a.number("status", kMax32, &error), 1);
  set(AnswerMode::kCut, a.number("cut", kMax32, &error), 1);
  if (!error.empty()) return Error{error};
  const bool never = a.words.size() > 2 && a.words[2] == "never";
  if (never) set(AnswerMode::kNever, 0, 1);
  if (auto s = a.extra_words(never ? 3 : 2); !s) return s;
  if (modes != 1) return Error{"give exactly one of delay_us= delay_ms= status= cut= never"};
  return {};
}

Status parse_fault_action(const ControlArgs& a, Fault* f) {
  if (f->op == FaultOp::kAnswer) return parse_answer_mode(a, f);
  if (auto s = a.extra_words(2); !s) return s;
  if (a.has("errno")) {
    auto e = parse_errno(a.opts.at("errno"));
    if (!e) return Error{"bad errno " + a.opts.at("errno")};
    f->err = *e;
  }
  std::string error;
  auto taken = a.number("short", INT32_MAX, &error);
  if (!error.empty()) return Error{error};
  if (taken && f->err) return Error{"give errno= or short=, not both"};
  if (taken) f->short_count = static_cast<long>(*taken);
  if (!taken && f->err == 0) return Error{f->op == FaultOp::kWrite ? "give errno= or short=" : "give errno="};
  return {};
}

Status cmd_fault(Ctx& c) {
  if (c.args.words.size() < 2) return Error{"usage: fault open|write|read|answer node=NAME|handle=ID ..."};
  const auto kind = std::find_if(kFaultKinds.begin(), kFaultKinds.end(),
                                 [&](const FaultKind& k) { return k.name == c.args.words[1]; });
  if (kind == kFaultKinds.end()) return Error{"unknown fault " + c.args.words[1]};
  if (auto k = c.args.unknown_options(kind->options); !k.empty())
    return Error{"unknown option " + k + "= for fault " + std::string(kind->name)};
  Fault f;
  f.op = kind->op;
  Scope scope;
  if (auto s = parse_scope(c, &scope); !s) return s;
  if (scope.kind == Scope::Kind::kCard) return Error{"give node= or handle="};
  std::string error;
  f.count = static_cast<int>(c.args.number("count", INT_MAX, &error).value_or(1));
  f.after = static_cast<int>(c.args.number("after", INT_MAX, &error).value_or(0));
  if (!error.empty()) return Error{error};
  if (f.count < 1) return Error{"bad number count=0"};
  if (auto s = parse_fault_action(c.args, &f); !s) return s;
  std::string refused;
  if (!c.card.add_fault(scope, f, &refused)) return Error{refused};
  return {};
}

Status cmd_clear(Ctx& c) {
  if (auto s = c.args.extra_words(2); !s) return s;
  std::string what = c.args.words.size() > 1 ? c.args.words[1] : "";
  if (what == "faults") {
    c.card.clear_faults();
  } else if (what == "records") {
    c.card.clear_records();
  } else {
    return Error{"usage: clear faults|records"};
  }
  return {};
}

// SCOPE and since=SEQ of an inspection of the records, which need recording on.
Status parse_scope_since(Ctx& c, Scope* scope, std::uint64_t* since) {
  if (!c.card.recording()) return Error{"recording is off (--record 0)"};
  if (auto s = parse_scope(c, scope); !s) return s;
  std::string error;
  *since = c.args.number("since", UINT64_MAX, &error).value_or(0);
  if (!error.empty()) return Error{error};
  return {};
}

Status cmd_frames(Ctx& c) {
  Scope scope;
  std::uint64_t since = 0;
  if (auto s = parse_scope_since(c, &scope, &since); !s) return s;
  for (const auto& r : c.card.frames(scope, since))
    c.out += "frame seq=" + std::to_string(r.seq) + " handle=" + std::to_string(r.handle) +
             " node=" + node_name(c, r.node) + " result=" + std::to_string(r.result) +
             " len=" + std::to_string(r.bytes.size()) + " hex=" + cardops::to_hex(r.bytes, cardops::HexCase::upper) + "\n";
  return {};
}

Status cmd_ioctls(Ctx& c) {
  Scope scope;
  std::uint64_t since = 0;
  if (auto s = parse_scope_since(c, &scope, &since); !s) return s;
  char cmd[16];
  for (const auto& r : c.card.ioctls(scope, since)) {
    std::snprintf(cmd, sizeof cmd, "0x%X", r.cmd);
    c.out += "ioctl seq=" + std::to_string(r.seq) + " handle=" + std::to_string(r.handle) +
             " node=" + node_name(c, r.node) + " cmd=" + cmd + " arg=" + std::to_string(r.arg) +
             " result=" + std::to_string(r.result) + "\n";
  }
  return {};
}

Status cmd_counters(Ctx& c) {
  Scope scope;
  if (auto s = parse_scope(c, &scope); !s) return s;
  Counters n = c.card.counters(scope);
  for (const auto& f : kCounterFields) c.out += "counter " + std::string(f.name) + " " + std::to_string(n.*f.field) + "\n";
  if (scope.kind == Scope::Kind::kCard) {
    c.out += "counter in_service " + std::to_string(c.card.in_service()) + "\n";
    c.out += "counter keys_loaded " + std::to_string(c.card.loaded_keys().size()) + "\n";
  }
  return {};
}

Status cmd_key(Ctx& c) { return control_key_command(c.card, c.keys, c.args, &c.out); }
Status cmd_set(Ctx& c) { return control_set_command(c.card, c.args, &c.out); }  // and settings
Status cmd_reset(Ctx& c) {
  c.card.reset();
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
constexpr std::size_t kHandlerChecks = SIZE_MAX;
const std::array<Command, 13> kCommands{{
    {"ping", cmd_ping, {}, 1},
    {"help", cmd_help, {}, kHandlerChecks},
    {"nodes", cmd_nodes, {}, 1},
    {"handles", cmd_handles, {"node", "handle", "pid"}, 1},
    {"fault", cmd_fault, {}, kHandlerChecks},
    {"clear", cmd_clear, {}, kHandlerChecks},
    {"frames", cmd_frames, {"node", "handle", "since"}, 1},
    {"ioctls", cmd_ioctls, {"node", "handle", "since"}, 1},
    {"counters", cmd_counters, {"node", "handle"}, 1},
    {"key", cmd_key, {}, kHandlerChecks},
    {"set", cmd_set, {"code"}, kHandlerChecks},
    {"settings", cmd_set, {}, 1},
    {"reset", cmd_reset, {}, 1},
}};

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
  if (!out.empty() && out.find("SCOPE") != std::string::npos) out += "scope SCOPE is node=NAME or handle=ID\n";
  return out;
}

std::string run_control_command(Card& card, KeyFile& keys, std::string_view line) {
  ControlArgs args = ControlArgs::parse(line);
  if (args.words.empty()) return "err empty command\n";
  Ctx ctx{card, keys, args, {}};
  for (const auto& c : kCommands) {
    if (c.name != args.words[0]) continue;
    Status done = check_words(c, args);
    if (done) done = c.handler(ctx);
    return done ? ctx.out + "ok\n" : "err " + done.error() + "\n";
  }
  return "err unknown command " + args.words[0] + " (try help)\n";
}

}  // namespace zolt::cardsim

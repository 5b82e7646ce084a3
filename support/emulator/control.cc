#include "control.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "control_args.h"
#include "control_keys.h"
#include "errno_names.h"

namespace zolt::cardsim {
namespace {

// Lives for one command and refers to objects owned by the caller, so a handler must not keep it.
struct Ctx {
  Card& card;
  KeyFile& keys;
  const ControlArgs& args;
  std::string out;
};

// A handler appends its data lines to ctx.out and returns "" or an error.
using Handler = std::string (*)(Ctx&);

std::string hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// node=NAME or handle=ID; neither means the whole card.
std::string parse_scope(Ctx& c, Scope* scope) {
  if (c.args.has("node")) {
    scope->kind = Scope::Kind::kNode;
    scope->node = c.card.node_index(c.args.opts.at("node"));
    if (scope->node < 0) return "no node " + c.args.opts.at("node");
  }
  if (c.args.has("handle")) {
    if (scope->kind != Scope::Kind::kCard) return "give node= or handle=, not both";
    auto id = parse_number(c.args.opts.at("handle"));
    if (!id) return "bad handle id";
    scope->kind = Scope::Kind::kHandle;
    scope->handle = *id;
  }
  return "";
}

// `node` must be a valid index into nodes(); a negative one would turn into a huge index in the
// cast.
std::string node_name(Ctx& c, int node) { return c.card.nodes()[static_cast<std::size_t>(node)]; }

std::string cmd_ping(Ctx&) { return ""; }

std::string cmd_nodes(Ctx& c) {
  for (std::size_t i = 0; i < c.card.nodes().size(); ++i) c.out += "node " + c.card.nodes()[i] + "\n";
  return "";
}

std::string cmd_handles(Ctx& c) {
  Scope scope;
  if (auto e = parse_scope(c, &scope); !e.empty()) return e;
  bool bad = false;
  auto pid = c.args.number("pid", &bad);
  if (bad) return "bad pid";
  for (const auto& h : c.card.handles(scope)) {
    if (pid && static_cast<std::uint64_t>(h.pid) != *pid) continue;
    c.out += "handle id=" + std::to_string(h.id) + " node=" + node_name(c, h.node) +
             " seq=" + std::to_string(h.open_seq) + " pid=" + std::to_string(h.pid) +
             " tid=" + std::to_string(h.tid) + " open=" + (h.open ? "1" : "0") + "\n";
  }
  c.out += "dropped closed=" + std::to_string(c.card.handles_dropped()) + "\n";  // oldest closed handles, no longer listed
  return "";
}

std::string parse_fault_action(Ctx& c, Fault* f) {
  const auto& a = c.args;
  bool bad = false;
  if (a.has("errno")) {
    auto e = parse_errno(a.opts.at("errno"));
    if (!e) return "bad errno " + a.opts.at("errno");
    f->err = *e;
  }
  if (f->op == FaultOp::kWrite && a.has("short")) {
    f->short_count = static_cast<long>(a.number("short", &bad).value_or(0));
  } else if (f->op == FaultOp::kAnswer) {
    int modes = 0;
    auto set = [&](AnswerMode m, std::uint64_t v) { f->mode = m, f->value = v, ++modes; };
    if (a.has("delay_us")) set(AnswerMode::kDelay, a.number("delay_us", &bad).value_or(0));
    if (a.has("delay_ms")) set(AnswerMode::kDelay, a.number("delay_ms", &bad).value_or(0) * 1000);
    if (a.has("status")) set(AnswerMode::kStatus, a.number("status", &bad).value_or(0));
    if (a.has("cut")) set(AnswerMode::kCut, a.number("cut", &bad).value_or(0));
    for (const auto& w : a.words)
      if (w == "never") set(AnswerMode::kNever, 0);
    if (modes != 1) return "give exactly one of delay_us= delay_ms= status= cut= never";
  } else if (f->err == 0) {
    return f->op == FaultOp::kWrite ? "give errno= or short=" : "give errno=";
  }
  return bad ? "bad number" : "";
}

std::string cmd_fault(Ctx& c) {
  static constexpr std::array<std::pair<std::string_view, FaultOp>, 4> kOps{
      {{"open", FaultOp::kOpen}, {"write", FaultOp::kWrite}, {"read", FaultOp::kRead}, {"answer", FaultOp::kAnswer}}};
  if (c.args.words.size() < 2) return "usage: fault open|write|read|answer node=NAME|handle=ID ...";
  Fault f;
  auto op = std::find_if(kOps.begin(), kOps.end(), [&](const auto& p) { return p.first == c.args.words[1]; });
  if (op == kOps.end()) return "unknown fault " + c.args.words[1];
  f.op = op->second;
  if (auto k = c.args.unknown_options({"node", "handle", "count", "after", "errno", "short", "delay_us",
                                       "delay_ms", "status", "cut"});
      !k.empty())
    return "unknown option " + k;
  Scope scope;
  if (auto e = parse_scope(c, &scope); !e.empty()) return e;
  if (scope.kind == Scope::Kind::kCard) return "give node= or handle=";
  bool bad = false;
  f.count = static_cast<int>(c.args.number("count", &bad).value_or(1));
  f.after = static_cast<int>(c.args.number("after", &bad).value_or(0));
  if (bad || f.count < 1) return "bad count or after";
  if (auto e = parse_fault_action(c, &f); !e.empty()) return e;
  std::string error;
  return c.card.add_fault(scope, f, &error) ? "" : error;
}

std::string cmd_clear(Ctx& c) {
  std::string what = c.args.words.size() > 1 ? c.args.words[1] : "";
  if (what == "faults") {
    c.card.clear_faults();
  } else if (what == "records") {
    c.card.clear_records();
  } else {
    return "usage: clear faults|records";
  }
  return "";
}

// SCOPE and since=SEQ of an inspection.
std::string parse_scope_since(Ctx& c, Scope* scope, std::uint64_t* since) {
  if (auto e = parse_scope(c, scope); !e.empty()) return e;
  bool bad = false;
  *since = c.args.number("since", &bad).value_or(0);
  return bad ? "bad since" : "";
}

std::string cmd_frames(Ctx& c) {
  if (!c.card.recording()) return "recording is off (--record 0)";
  Scope scope;
  std::uint64_t since = 0;
  if (auto e = parse_scope_since(c, &scope, &since); !e.empty()) return e;
  for (const auto& r : c.card.frames(scope, since))
    c.out += "frame seq=" + std::to_string(r.seq) + " handle=" + std::to_string(r.handle) +
             " node=" + node_name(c, r.node) + " result=" + std::to_string(r.result) +
             " len=" + std::to_string(r.bytes.size()) + " hex=" + hex(r.bytes) + "\n";
  return "";
}

std::string cmd_ioctls(Ctx& c) {
  if (!c.card.recording()) return "recording is off (--record 0)";
  Scope scope;
  std::uint64_t since = 0;
  if (auto e = parse_scope_since(c, &scope, &since); !e.empty()) return e;
  char cmd[16];
  for (const auto& r : c.card.ioctls(scope, since)) {
    std::snprintf(cmd, sizeof cmd, "0x%X", r.cmd);
    c.out += "ioctl seq=" + std::to_string(r.seq) + " handle=" + std::to_string(r.handle) +
             " node=" + node_name(c, r.node) + " cmd=" + cmd + " arg=" + std::to_string(r.arg) +
             " result=" + std::to_string(r.result) + "\n";
  }
  return "";
}

std::string cmd_counters(Ctx& c) {
  Scope scope;
  if (auto e = parse_scope(c, &scope); !e.empty()) return e;
  Counters n = c.card.counters(scope);
  for (const auto& f : kCounterFields) c.out += "counter " + std::string(f.name) + " " + std::to_string(n.*f.field) + "\n";
  if (scope.kind == Scope::Kind::kCard) {
    c.out += "counter in_service " + std::to_string(c.card.in_service()) + "\n";
    c.out += "counter keys_loaded " + std::to_string(c.card.loaded_keys().size()) + "\n";
  }
  return "";
}

std::string cmd_key(Ctx& c) { return control_key_command(c.card, c.keys, c.args, &c.out); }
std::string cmd_set(Ctx& c) { return control_set_command(c.card, c.args, &c.out); }
std::string cmd_settings(Ctx& c) { return control_set_command(c.card, ControlArgs::parse("settings"), &c.out); }
std::string cmd_reset(Ctx& c) {
  c.card.reset();
  return "";
}

struct Command {
  std::string_view name;
  Handler handler;
};
constexpr std::array<Command, 13> kCommands{{
    {"ping", cmd_ping}, {"nodes", cmd_nodes}, {"handles", cmd_handles}, {"fault", cmd_fault},
    {"clear", cmd_clear}, {"frames", cmd_frames}, {"ioctls", cmd_ioctls}, {"counters", cmd_counters},
    {"key", cmd_key}, {"set", cmd_set}, {"settings", cmd_settings}, {"reset", cmd_reset},
    {"help", nullptr},
}};

}  // namespace

std::string run_control_command(Card& card, KeyFile& keys, std::string_view line) {
  ControlArgs args = ControlArgs::parse(line);
  if (args.words.empty()) return "err empty command\n";
  Ctx ctx{card, keys, args, {}};
  for (const auto& c : kCommands) {
    if (c.name != args.words[0]) continue;
    if (!c.handler) {
      for (const auto& k : kCommands) ctx.out += "command " + std::string(k.name) + "\n";
      return ctx.out + "ok\n";
    }
    std::string error = c.handler(ctx);
    return error.empty() ? ctx.out + "ok\n" : "err " + error + "\n";
  }
  return "err unknown command " + args.words[0] + " (try help)\n";
}

}  // namespace zolt::cardsim

#include "options.h"

#include <algorithm>
#include <array>
#include <functional>
#include <sstream>

#include "control_args.h"
#include "keystore.h"

namespace zolt::cardsim {

const char* const kUsage =
    "usage: zolt-cardsim run [OPTIONS] -- PROGRAM [ARGS...]\n"
    "       zolt-cardsim serve --mount DIR [OPTIONS]\n"
    "       zolt-cardsim ctl [--control PATH] COMMAND [ARGS...]\n"
    "options:\n"
    "  --nodes NAME[,NAME...]   card nodes in listing order (default zolt_pci0)\n"
    "  --keys FILE              key file (default $ZOLT_CARD_STATE_DIR/keystore, see README)\n"
    "  --control PATH           control socket (serve: default DIR.control; run: in its temp dir)\n"
    "  --queue-depth N          commands in service card-wide before EBUSY (default 32)\n"
    "  --service-us US          service time of a command (default 20)\n"
    "  --service CODE=US        service time of one command code, e.g. 0x9000=50 (repeatable)\n"
    "  --workers N              commands carried out at once (default 8)\n"
    "  --record N               frames and control requests kept for inspection (default 4096; 0: off)\n"
    "  --spin-us US             service times up to this are spun rather than slept (default 50)\n"
    "  --handle-history N       closed handles kept in the listing (default 4096)\n"
    "  --real-dev               serve, as root: also place the nodes in /dev\n"
    "  --if-unavailable skip    run: without FUSE or namespaces, run PROGRAM anyway with\n"
    "                           ZOLT_CARDSIM_UNAVAILABLE set to the reason\n";

namespace {

// A node name becomes one path component below the mount and in /dev, so the character set leaves
// out the slash, and "." and ".." are refused by name. At most 199 characters pass.
bool valid_node_name(const std::string& n) {
  return !n.empty() && n.size() < 200 && n != "." && n != ".." &&
         std::all_of(n.begin(), n.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; });
}

bool set_nodes(const std::string& v, DaemonOptions* o, std::string* error) {
  o->nodes.clear();
  std::istringstream in(v);
  for (std::string n; std::getline(in, n, ',');) {
    if (!valid_node_name(n)) return *error = "--nodes: bad node name \"" + n + "\"", false;
    if (std::count(o->nodes.begin(), o->nodes.end(), n)) return *error = "--nodes: " + n + " given twice", false;
    o->nodes.push_back(n);
  }
  if (o->nodes.empty()) return *error = "--nodes: no node given", false;
  return true;
}

bool set_count(const std::string& name, const std::string& v, std::uint64_t max, std::uint64_t* out,
               std::string* error) {
  auto n = parse_number(v);
  const bool zero_ok = name == "--service-us" || name == "--record" || name == "--spin-us" || name == "--handle-history";
  if (!n || *n > max || (*n == 0 && !zero_ok)) return *error = name + ": bad value \"" + v + "\"", false;
  *out = *n;
  return true;
}

bool set_service(const std::string& v, Settings* s, std::string* error) {
  auto eq = v.find('=');
  auto code = eq == std::string::npos ? std::nullopt : parse_number(v.substr(0, eq));
  auto us = eq == std::string::npos ? std::nullopt : parse_number(v.substr(eq + 1));
  if (!code || *code > 0xFFFF || !us || *us > 60000000) return *error = "--service: expected CODE=US, got \"" + v + "\"", false;
  s->service_by_code[static_cast<std::uint16_t>(*code)] = static_cast<std::uint32_t>(*us);
  return true;
}

// One daemon option at args[*i] (and its value); false with *error when bad,
// with *error empty when args[*i] is not a daemon option.
bool daemon_option(const std::vector<std::string>& args, std::size_t* i, DaemonOptions* o, std::string* error) {
  const std::string& name = args[*i];
  if (name == "--real-dev") return o->real_dev = true;
  static constexpr std::array<std::string_view, 11> kValued{"--nodes", "--keys", "--control", "--mount", "--queue-depth",
                                                          "--service-us", "--service", "--workers", "--record",
                                                          "--spin-us", "--handle-history"};
  if (std::find(kValued.begin(), kValued.end(), name) == kValued.end()) return false;
  if (*i + 1 >= args.size()) return *error = name + " needs a value", false;
  const std::string& v = args[++*i];
  std::uint64_t n = 0;
  auto& s = o->settings;
  if (name == "--nodes") return set_nodes(v, o, error);
  if (name == "--keys") return o->keys = v, true;
  if (name == "--control") return o->control = v, true;
  if (name == "--mount") return o->mount = v, true;
  if (name == "--service") return set_service(v, &s, error);
  if (!set_count(name, v, name == "--service-us" || name == "--spin-us" ? 60000000 : 1000000, &n, error)) return false;
  if (name == "--queue-depth") s.queue_depth = static_cast<int>(n);
  if (name == "--service-us") s.service_us = static_cast<std::uint32_t>(n);
  if (name == "--workers") s.workers = static_cast<int>(n);
  if (name == "--record") s.record_limit = n;
  if (name == "--spin-us") s.spin_us = static_cast<std::uint32_t>(n);
  if (name == "--handle-history") s.handle_history = n;
  return true;
}

void fill_defaults(DaemonOptions* o) {
  if (o->keys.empty()) o->keys = keystore::default_state_dir() + "/keystore";
}

}  // namespace

bool parse_serve_options(const std::vector<std::string>& args, DaemonOptions* out, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    error->clear();
    if (!daemon_option(args, &i, out, error)) {
      if (error->empty()) *error = "unknown option " + args[i];
      return false;
    }
  }
  if (out->mount.empty()) return *error = "serve needs --mount DIR", false;
  while (out->mount.size() > 1 && out->mount.back() == '/') out->mount.pop_back();
  if (out->control.empty()) out->control = out->mount + ".control";
  fill_defaults(out);
  return true;
}

bool parse_run_options(const std::vector<std::string>& args, RunOptions* out, std::string* error) {
  std::size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    error->clear();
    if (args[i] == "--if-unavailable" && i + 1 < args.size()) {
      if (args[++i] != "skip" && args[i] != "fail") return *error = "--if-unavailable: skip or fail", false;
      out->skip_unavailable = args[i] == "skip";
      continue;
    }
    if (args[i] == "--mount" || args[i] == "--real-dev") return *error = args[i] + " is for serve", false;
    if (!daemon_option(args, &i, &out->daemon, error)) {
      if (error->empty()) *error = "unknown option " + args[i];
      return false;
    }
  }
  if (i + 1 >= args.size()) return *error = "run needs -- PROGRAM [ARGS...]", false;
  out->program.assign(args.begin() + static_cast<long>(i) + 1, args.end());
  fill_defaults(&out->daemon);
  return true;
}

}  // namespace zolt::cardsim

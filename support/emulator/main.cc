// zolt-cardsim: the card emulator (run, serve, ctl).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/cardsim_client.h"
#include "daemon.h"
#include "options.h"
#include "runner.h"

namespace {

using namespace zolt::cardsim;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "zolt-cardsim: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// ctl [--control PATH] WORDS...: one control command; data lines on stdout.
int ctl(const std::vector<std::string>& args) {
  std::size_t i = 0;
  std::string path;
  if (args.size() >= 2 && args[0] == "--control") path = args[1], i = 2;
  if (i >= args.size()) return usage_error("ctl needs a command (try: ctl help)");
  std::string line;
  for (; i < args.size(); ++i) line += (line.empty() ? "" : " ") + args[i];
  std::string error;
  auto client = path.empty() ? Client::from_env(&error) : Client::connect(path, &error);
  if (!client) return std::fprintf(stderr, "zolt-cardsim: %s\n", error.c_str()), 1;
  Reply reply = client->command(line);
  for (const auto& l : reply.lines) std::printf("%s\n", l.c_str());
  if (!reply.ok) std::fprintf(stderr, "zolt-cardsim: %s\n", reply.error.c_str());
  return reply.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  std::string sub = args[0];
  args.erase(args.begin());
  std::string error;
  if (sub == "run") {
    RunOptions o;
    if (!parse_run_options(args, &o, &error)) return usage_error(error);
    return run(std::move(o));
  }
  if (sub == "serve") {
    DaemonOptions o;
    if (!parse_serve_options(args, &o, &error)) return usage_error(error);
    return serve(o, -1);
  }
  if (sub == "ctl") return ctl(args);
  return usage_error("unknown subcommand " + sub);
}

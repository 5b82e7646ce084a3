// zolt-cardsim against the FUSE floor (echo_floor), both started by this
// program and measured in the same run, in interleaved rounds:
//   - a 48-byte and a 2032-byte frame of a command the card echoes, against
//     the floor's echo of the same size (target: at most 1.2 times);
//   - a 2032-byte SM4 frame, against the floor's 2032-byte echo plus 1.1
//     times OpenSSL's SM4 over the frame's 1984 bytes (target: at most 1).
// Every round times each case over a short block of round trips (a write,
// then reads back to back until the answer), one by one; a case's figure in a
// round is the median of its block, and a ratio is taken within each round.
// Printed: the median of the rounds, the quartiles and the extremes. Run by run.sh, once
// pinned to one CPU and once not.
//   floor_bench ECHO_FLOOR ZOLT_CARDSIM [ROUNDS [ROUND_TRIPS [CARDSIM_OPTION...]]]
// The card runs at service time 0 with the options given (default: --record 0
// --mode inline, so that an SM4 frame's work is part of its round trip, as the
// floor's target assumes).
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "zolt_pcie_frame.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using zolt::bench::Spread;

// A daemon of ours, stopped (and its mount taken down by itself) when this goes.
class Daemon {
 public:
  Daemon(std::vector<std::string> argv, const std::string& node) : node_(node) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Daemon() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Context switches of all its threads so far.
  std::uint64_t switches() const {
    std::uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream status(tasks + "/" + e->d_name + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.find("ctxt_switches:") != std::string::npos) total += std::stoull(line.substr(line.find(':') + 1));
    }
    ::closedir(d);
    return total;
  }

  // The node, opened once it is there (within five seconds).
  int fd() {
    for (int i = 0; fd_ < 0 && i < 500; ++i) {
      fd_ = ::open(node_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fd_;
  }

 private:
  std::string node_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

Bytes frame(std::uint32_t word, std::size_t length) {
  Bytes f(length);
  zolt::wire::put_header(f, word, static_cast<std::uint32_t>(length - ZOLT_FRAME_HEADER_LEN));
  for (std::size_t i = ZOLT_FRAME_BODY_OFFSET; i < length; ++i) f[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return f;
}

std::uint64_t own_switches() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<std::uint64_t>(u.ru_nvcsw + u.ru_nivcsw);
}

// Microseconds of each of `n` round trips; empty when the device failed.
std::vector<double> round_trips(int fd, const Bytes& request, std::size_t answer_len, int n) {
  std::vector<double> us;
  std::uint8_t answer[2048];
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return {};
    ssize_t got;
    while ((got = ::read(fd, answer, sizeof answer)) < 0 && errno == EAGAIN) {
    }
    if (got != static_cast<ssize_t>(answer_len)) return {};
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return us;
}

// What the card does for an SM4 frame, `n` times: set the key, encrypt the blocks.
std::vector<double> openssl_sm4(const Bytes& sm4, int n) {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  static EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<double> us;
  std::uint8_t out[2048];
  const std::uint8_t* key = sm4.data() + 16;
  const std::uint8_t* in = sm4.data() + 48;
  const int len = static_cast<int>(sm4.size() - 48);
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    int got = 0;
    if (EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr) != 1 || EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
        EVP_EncryptUpdate(ctx, out, &got, in, len) != 1 || got != len)
      return {};
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return us;
}

struct Case {
  const char* name;
  std::function<std::vector<double>(int)> run;  // microseconds of each of n operations
  const Daemon* daemon = nullptr;               // whose context switches are counted
  int group = 0;
  std::vector<double> rounds;  // the median operation of each round
  std::uint64_t switches = 0, ops = 0;
};

// Both daemons up, the cases run in interleaved rounds, the figures printed.
int measure(const char* floor_path, std::vector<std::string> card_argv, const std::string& dir, int rounds, int n) {
  Daemon floor({floor_path, dir + "/floor"}, dir + "/floor/echo");
  Daemon card(std::move(card_argv), dir + "/card/zolt_pci0");
  if (floor.fd() < 0 || card.fd() < 0) {
    std::fprintf(stderr, "floor_bench: a daemon did not come up (is FUSE usable here?)\n");
    return 1;
  }
  const Bytes echo48 = frame(0x0000C001, 48), echo2032 = frame(0x0000C001, 2032);
  const Bytes sm4 = frame(ZOLT_WORD_CTR_KEY_IN_BODY, 2032);
  std::vector<Case> cases{
      {"floor, 48 B", [&](int k) { return round_trips(floor.fd(), echo48, 48, k); }, &floor, 0},
      {"cardsim echo, 48 B", [&](int k) { return round_trips(card.fd(), echo48, 48, k); }, &card, 0},
      {"floor, 2032 B", [&](int k) { return round_trips(floor.fd(), echo2032, 2032, k); }, &floor, 0},
      {"cardsim echo, 2032 B", [&](int k) { return round_trips(card.fd(), echo2032, 2032, k); }, &card, 0},
      {"floor, 2032 B (SM4 group)", [&](int k) { return round_trips(floor.fd(), echo2032, 2032, k); }, &floor, 1},
      {"cardsim SM4, 2032 B", [&](int k) { return round_trips(card.fd(), sm4, 2032, k); }, &card, 1},
      {"OpenSSL SM4, 1984 B", [&](int k) { return openssl_sm4(sm4, k); }, nullptr, 1},
  };
  // The echo cases and the SM4 cases are measured apart: a card thread busy
  // with SM4 for tens of microseconds changes how the machine idles the CPUs
  // it runs on (a virtual machine's halt polling adapts per CPU), which then
  // slows only the card's echo frames that follow, not the floor's.
  std::mt19937 shuffle_seed(1);
  for (int group : {0, 1}) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (cases[i].group == group) order.push_back(i), cases[i].run(n);  // warm up
    for (int r = 0; r < rounds; ++r) {
      // Short blocks in a new order each round, so that the cases share the
      // machine's ups and downs and none always follows the same one.
      std::shuffle(order.begin(), order.end(), shuffle_seed);
      for (std::size_t i : order) {
        const auto us = cases[i].run(n);
        if (us.empty()) return std::fprintf(stderr, "floor_bench: %s failed\n", cases[i].name), 1;
        cases[i].rounds.push_back(Spread::of(us).median);
      }
    }
  }
  // Counted apart: reading a daemon's threads in /proc disturbs the timings.
  for (auto& c : cases) {
    if (!c.daemon) continue;
    const std::uint64_t before = c.daemon->switches() + own_switches();
    c.ops = c.run(n * 20).size();
    c.switches = c.daemon->switches() + own_switches() - before;
  }
  std::printf(
      "%d rounds of %d round trips per case; microseconds, median [quartiles] (extremes) of the rounds' medians\n",
      rounds, n);
  for (const auto& c : cases) {
    std::printf("  %-26s %s", c.name, Spread::of(c.rounds).text().c_str());
    if (c.ops)
      std::printf("; %.2f context switches per round trip (daemon and client)", double(c.switches) / double(c.ops));
    std::printf("\n");
  }
  auto per_round = [&](auto f) {
    std::vector<double> out;
    for (std::size_t r = 0; r < static_cast<std::size_t>(rounds); ++r) out.push_back(f(r));
    return Spread::of(out);
  };
  auto at = [&](std::size_t i, std::size_t r) { return cases[i].rounds[r]; };
  std::printf("ratios, one per round:\n");
  zolt::bench::print_ratio("cardsim / floor, 48 B echo", per_round([&](std::size_t r) { return at(1, r) / at(0, r); }),
                           1.2);
  zolt::bench::print_ratio("cardsim / floor, 2032 B echo",
                           per_round([&](std::size_t r) { return at(3, r) / at(2, r); }), 1.2);
  zolt::bench::print_ratio("SM4 / (floor 2032 B + 1.1 x OpenSSL SM4)",
                           per_round([&](std::size_t r) { return at(5, r) / (at(4, r) + 1.1 * at(6, r)); }), 1.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: floor_bench ECHO_FLOOR ZOLT_CARDSIM [ROUNDS [ROUND_TRIPS [CARDSIM_OPTION...]]]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
  const int n = argc > 4 ? std::atoi(argv[4]) : 50;
  char dir_template[] = "/tmp/floor_bench.XXXXXX";
  if (!::mkdtemp(dir_template)) return 1;
  const std::string dir = dir_template;
  for (const char* sub : {"/floor", "/card"}) ::mkdir((dir + sub).c_str(), 0700);
  std::vector<std::string> card{
      argv[2], "serve", "--mount", dir + "/card", "--keys", dir + "/keystore", "--empty-keys-ok", "--service-us", "0"};
  if (argc > 5)
    card.insert(card.end(), argv + 5, argv + argc);
  else
    card.insert(card.end(), {"--record", "0", "--mode", "inline"});
  const int rc = measure(argv[1], std::move(card), dir, rounds, n);
  for (const char* sub : {"/floor", "/card", "/keystore", "/keystore.lock"}) ::remove((dir + sub).c_str());
  ::rmdir(dir.c_str());
  return rc;
}

// Fault soak: threads on handles of their own run every exchange kind and both
// counter-mode jobs against the emulated card while another thread injects
// random faults through the emulator's control interface. Every result must be
// one the library documents, every answer must belong to its own exchange and
// SM4 output must equal OpenSSL's; no exchange may end more than 100 ms past
// its time limit; descriptors of both processes must come back to where they
// started. A reader asks for the whole frame record every 100 ms, on a new
// control connection now and then, and the emulator's resident memory must
// stay flat meanwhile. Run under `zolt-cardsim run --nodes zolt_pci0,zolt_pci1`.
//   fault_soak [--seconds N] [--threads N] [--seed N]
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "soak_ops.h"
#include "zolt_cardsim/client/cardsim_client.h"
#include "zolt_pcie_api.h"

namespace {

using zolt::cardsim::Client;
using zolt::cardsim::Target;
using zolt::soak::Op;
using Clock = std::chrono::steady_clock;

constexpr double kLateSlackSeconds = 0.100;
// How far the emulator's resident memory may grow from a quarter into the
// run (when its frame record is full) to the end: what it keeps is bounded.
constexpr long kRssGrowthKib = 16 * 1024;
const char* const kNodes[] = {"zolt_pci0", "zolt_pci1"};

struct Options {
  int seconds = 30;
  int threads = 6;
  std::uint64_t seed = 1;
};

struct Tally {
  std::mutex mu;
  std::map<std::string, std::map<int, long>> results;  // op -> rc -> count
  long exchanges = 0, wrong = 0, late = 0;
  double worst_over = 0;
  std::vector<std::string> failures;
  void add(Op op, const zolt::soak::Outcome& o) {
    std::lock_guard lock(mu);
    ++exchanges;
    ++results[zolt::soak::op_name(op)][o.rc];
    const double over = o.seconds - o.allowed_seconds;
    worst_over = std::max(worst_over, over);
    std::string what;
    if (o.wrong) ++wrong, what = o.why;
    if (over > kLateSlackSeconds)
      ++late, what = "ended " + std::to_string(int(over * 1000)) + " ms past its time limit";
    if (!what.empty() && failures.size() < 20)
      failures.push_back(std::string(zolt::soak::op_name(op)) + ": " + what + " (rc " + std::to_string(o.rc) + ")");
  }
};

// Open descriptors of a process, from its /proc directory; -1 if that cannot be opened. The "."
// and ".." entries are not descriptors and are skipped.
int count_fds(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n - (pid == ::getpid() ? 1 : 0);  // our own listing's descriptor
}

// Resident memory in KiB. atol() starts after the six characters of "VmRSS:", passes over the
// blanks and stops at the unit; -1 means the file or the line was not there.
long rss_kib(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The emulator's process: the runner that started us serves the card.
int emulator_pid() {
  // The variable takes precedence, since the parent is the emulator only when it started this
  // program directly.
  if (const char* p = std::getenv("ZOLT_CARDSIM_PID")) return std::atoi(p);
  return ::getppid();
}

void worker(int id, const Options& opt, Clock::time_point end, Tally& tally) {
  std::mt19937_64 rng(opt.seed * 7919 + id);
  int fd = -1;
  const int rc =
      id % 2 ? zolt_pcie_open_fd_mul((std::string("/dev/") + kNodes[1]).c_str(), &fd) : zolt_pcie_open_fd(&fd);
  if (rc != 0) {
    std::lock_guard lock(tally.mu);
    tally.failures.push_back("thread " + std::to_string(id) + ": open failed with " + std::to_string(rc));
    return;
  }
  Op last = Op::kCount;
  int last_rc = 0;
  for (std::uint64_t n = 0; Clock::now() < end; ++n) {
    const auto op = static_cast<Op>(rng() % static_cast<int>(Op::kCount));
    const std::uint64_t tag = std::uint64_t(id + 1) << 48 | n;
    zolt::soak::Outcome o = zolt::soak::run_op(op, fd, tag, rng);
    if (o.wrong && last != Op::kCount)  // what ran before on this handle
      o.why += std::string(" after ") + zolt::soak::op_name(last) + " with result " + std::to_string(last_rc);
    tally.add(op, o);
    last = op, last_rc = o.rc;
  }
  zolt_pcie_close_fd(fd);
}

// One random fault on a random node, now and then a key unload or a small queue.
long inject(Client& c, Clock::time_point end, std::uint64_t seed, std::atomic<bool>& stop) {
  std::mt19937_64 rng(seed);
  long faults = 0;
  // The modulos in the switch, 6 for this table and 5 for the next, are their lengths and must
  // change with them.
  constexpr int kErrnos[] = {EBUSY, EIO, EAGAIN, ENOKEY, ENODEV, EINVAL};
  constexpr std::uint32_t kStatuses[] = {1, 2, 3, 4, 10};
  while (Clock::now() < end && !stop) {
    const Target t = Target::node(kNodes[rng() % 2]);
    const int count = 1 + static_cast<int>(rng() % 3);
    const int after = static_cast<int>(rng() % 4);
    // Cases 0 to 7 arm a fault on the chosen node; 8 to 10 act on the emulator without naming one.
    // Case 9 shrinks the queue to 1 to 4 entries, and it stays that small until the default case
    // sets 32.
    switch (rng() % 11) {
      case 0: c.fail_writes(t, EBUSY, count, after); break;
      case 1: c.fail_writes(t, ENOKEY, count, after); break;
      case 2: c.short_writes(t, static_cast<long>(rng() % 40), count, after); break;
      case 3: c.fail_reads(t, kErrnos[rng() % 6], count, after); break;
      case 4: c.delay_answers(t, std::chrono::microseconds(rng() % 40000), count, after); break;
      case 5: c.withhold_answers(t, count, after); break;
      case 6: c.answer_status(t, kStatuses[rng() % 5], count, after); break;
      case 7: c.cut_answers(t, rng() % 64, count, after); break;
      case 8: c.unload_keys(); break;
      case 9: c.set_queue_depth(1 + static_cast<int>(rng() % 4)); break;
      default: c.set_queue_depth(32); break;
    }
    // Counts every pass, including key unloads and queue changes, whatever the emulator answered.
    ++faults;
    // Pauses 200 to 2199 microseconds, so faults arrive at shifting points of the exchanges.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 2000));
  }
  return faults;
}

// Reads `frames since=0` (the whole record, as Python's Control.frames() asks)
// every 100 ms, every tenth time on a connection of its own; *baseline_kib:
// the emulator's resident memory once a quarter of the run has passed.
long read_frames(Client& c, int emu, Clock::time_point start, Clock::time_point end, long* baseline_kib,
                 std::atomic<bool>& stop) {
  long reads = 0;
  const auto quarter = start + (end - start) / 4;
  while (Clock::now() < end && !stop) {
    if (reads % 10 == 9) {
      std::string error;
      if (auto other = Client::from_env(&error)) other->frames(Target::card());
    } else {
      c.frames(Target::card());
    }
    ++reads;
    if (*baseline_kib < 0 && Clock::now() >= quarter) *baseline_kib = rss_kib(emu);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return reads;
}

bool parse(int argc, char** argv, Options* o) {
  const option longs[] = {{"seconds", required_argument, nullptr, 's'},
                          {"threads", required_argument, nullptr, 't'},
                          {"seed", required_argument, nullptr, 'r'},
                          {nullptr, 0, nullptr, 0}};
  for (int c; (c = ::getopt_long(argc, argv, "", longs, nullptr)) != -1;) {
    if (c == 's')
      o->seconds = std::atoi(optarg);
    else if (c == 't')
      o->threads = std::atoi(optarg);
    else if (c == 'r')
      o->seed = std::strtoull(optarg, nullptr, 10);
    else
      return false;
  }
  return optind == argc && o->seconds > 0 && o->threads > 0 && o->threads <= 64;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, &opt)) {
    std::fprintf(stderr, "usage: fault_soak [--seconds N] [--threads N] [--seed N]\n");
    return 2;
  }
  std::string error;
  auto client = Client::from_env(&error);
  if (!client) {
    std::fprintf(stderr, "fault_soak: no card emulator: %s\n", error.c_str());
    return 1;
  }
  std::vector<unsigned char> key(zolt::soak::kKey, zolt::soak::kKey + 16);
  if (!client->set_service(std::chrono::microseconds(0)) || !client->set_key(0, zolt::soak::kKeyIndex, key)) {
    std::fprintf(stderr, "fault_soak: emulator setup failed: %s\n", client->last_error().c_str());
    return 1;
  }
  // A first open discovers the card; descriptors are counted after it.
  int fd = -1;
  if (zolt_pcie_open_fd(&fd) != 0) return std::fprintf(stderr, "fault_soak: no card\n"), 1;
  zolt_pcie_close_fd(fd);
  const int emu = emulator_pid();
  const int fds_before = count_fds(::getpid()), emu_fds_before = count_fds(emu);
  const long rss_before = rss_kib(::getpid()), emu_rss_before = rss_kib(emu);

  Tally tally;
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(opt.seconds);
  long faults = 0;
  std::thread injector([&] { faults = inject(*client, end, opt.seed, stop); });
  std::string reader_error;
  auto reader_client = Client::from_env(&reader_error);
  long frame_reads = 0, emu_rss_baseline = -1;
  std::thread reader([&] {
    if (reader_client) frame_reads = read_frames(*reader_client, emu, start, end, &emu_rss_baseline, stop);
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < opt.threads; ++i) workers.emplace_back(worker, i, std::cref(opt), end, std::ref(tally));
  for (auto& w : workers) w.join();
  stop = true;
  injector.join();
  reader.join();
  reader_client.reset();
  const long emu_rss_end = rss_kib(emu);
  client->reset();
  client->clear_records();
  // The kernel releases closed FUSE handles a little after close returns.
  int emu_fds_after = count_fds(emu);
  for (int i = 0; i < 100 && emu_fds_after > emu_fds_before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    emu_fds_after = count_fds(emu);
  }
  const int fds_after = count_fds(::getpid());
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("fault soak: %d threads, %.1f s, %ld exchanges, %ld faults injected\n", opt.threads, secs,
              tally.exchanges, faults);
  for (const auto& [op, rcs] : tally.results) {
    std::printf("  %-10s", op.c_str());
    for (const auto& [rc, n] : rcs) std::printf(" %d:%ld", rc, n);
    std::printf("\n");
  }
  std::printf("  worst end past the time limit: %.1f ms\n", tally.worst_over * 1000);
  std::printf("  descriptors: soak %d -> %d, emulator %d -> %d\n", fds_before, fds_after, emu_fds_before,
              emu_fds_after);
  std::printf(
      "  resident memory: soak %ld -> %ld KiB, emulator %ld -> %ld (a quarter in) -> %ld KiB over %ld frame reads\n",
      rss_before, rss_kib(::getpid()), emu_rss_before, emu_rss_baseline, emu_rss_end, frame_reads);
  const bool rss_flat = emu_rss_baseline > 0 && emu_rss_end - emu_rss_baseline <= kRssGrowthKib;
  bool ok = tally.failures.empty() && fds_after == fds_before && emu_fds_after <= emu_fds_before && rss_flat &&
            frame_reads > 0;
  for (const auto& f : tally.failures) std::printf("  FAILED %s\n", f.c_str());
  if (fds_after != fds_before) std::printf("  FAILED the soak's descriptors changed\n");
  if (emu_fds_after > emu_fds_before) std::printf("  FAILED the emulator's descriptors grew\n");
  if (!rss_flat)
    std::printf("  FAILED the emulator's resident memory grew by more than %ld KiB while frames were read\n",
                kRssGrowthKib);
  if (frame_reads == 0) std::printf("  FAILED no frames read (%s)\n", reader_error.c_str());
  std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
  return ok ? 0 : 1;
}

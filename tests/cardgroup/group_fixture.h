// The card group as a test holds it: the group over the emulator's nodes,
// its cards' states, and jobs checked against OpenSSL.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ctr_device.h"
#include "zolt_cardgroup.h"

namespace zolt::cardgroup_test {

using ctr_test::Bytes;
using ctr_test::kIv;
using ctr_test::kKey;
using ctr_test::kKeyIndex;
using ctr_test::pattern;
using ctr_test::sm4_ctr;

inline constexpr int kTimeoutMs = 5000;

class GroupOwner {
 public:
  explicit GroupOwner(const char* devices = "all") {
    EXPECT_EQ(zolt_cardgroup_open(devices, &g_), 0) << zolt_cardgroup_last_error();
  }
  ~GroupOwner() { zolt_cardgroup_close(g_); }
  GroupOwner(const GroupOwner&) = delete;
  GroupOwner& operator=(const GroupOwner&) = delete;
  zolt_cardgroup* get() const { return g_; }

  int run(const Bytes& in, Bytes& out, int key_index = 0, int timeout_ms = kTimeoutMs,
          const ctr_test::Block& iv = kIv) const {
    out.assign(in.size(), 0xEE);
    return zolt_cardgroup_sm4_ctr(g_, timeout_ms, key_index, key_index ? nullptr : kKey.data(), iv.data(), in.data(),
                                  in.size(), out.data());
  }
  zolt_cardgroup_card card(const std::string& node) const {
    int n = 0;
    zolt_cardgroup_card_count(g_, &n);
    for (int i = 0; i < n; ++i) {
      zolt_cardgroup_card c{};
      zolt_cardgroup_card_info(g_, i, &c);
      if (c.node == "/dev/" + node) return c;
    }
    ADD_FAILURE() << "no card " << node << " in the group";
    return {};
  }

 private:
  zolt_cardgroup* g_ = nullptr;
};

class GroupDevice : public ctr_test::CtrDevice {
 protected:
  // The handles this process opened on `node` since `before`.
  std::size_t opened_on(const std::string& node, std::size_t before = 0) {
    return ctl().handles(node, ::getpid()).size() - before;
  }
  std::map<std::string, std::size_t> handles_now(const std::vector<std::string>& nodes) {
    std::map<std::string, std::size_t> out;
    for (const std::string& node : nodes) out[node] = opened_on(node);
    return out;
  }
};

// Every thread its own IV and data: an answer that reached the wrong caller
// would show in its output.
inline int run_jobs(const GroupOwner& g, int seed, int rounds, std::size_t size = 300'000) {
  for (int i = 0; i < rounds; ++i) {
    ctr_test::Block iv = kIv;
    iv[3] = static_cast<std::uint8_t>(seed), iv[4] = static_cast<std::uint8_t>(i);
    const Bytes in = pattern(size + static_cast<std::size_t>(seed) * 4000, static_cast<std::uint8_t>(seed));
    Bytes out;
    if (g.run(in, out, seed % 2 ? kKeyIndex : 0, kTimeoutMs, iv) != 0) return 1;
    if (out != sm4_ctr(in, iv)) return 2;
  }
  return 0;
}

// ThreadSanitizer cannot start threads in the child of a process with
// threads: there the child's jobs are too small to be split over threads.
// GCC's AddressSanitizer does not hold its allocator's lock across fork(): a
// child forked while another thread allocates may wait on it for ever; there
// the children are forked before the parent's threads start.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kChildJob = 40'000;
#else
inline constexpr std::size_t kChildJob = 300'000;
#endif
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kBusyAcrossFork = false;
#else
inline constexpr bool kBusyAcrossFork = true;
#endif

// Forks `children` processes that run jobs on `g` while `threads` threads of
// this process do: 0 when every job of every one equals OpenSSL's.
inline int share_between_threads_and_children(const GroupOwner& g, int threads, int children) {
  std::atomic<int> failed{0};
  std::vector<std::thread> running;
  const auto start_threads = [&] {
    for (int t = 0; t < threads; ++t) running.emplace_back([&, t] { failed += run_jobs(g, t, 3) != 0; });
  };
  if (kBusyAcrossFork) start_threads();
  std::vector<pid_t> pids;
  for (int c = 0; c < children; ++c) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      // The child's group is its own: nothing counted from the parent's jobs.
      int rc = 0;
      int n = 0;
      zolt_cardgroup_card_count(g.get(), &n);
      for (int i = 0; i < n; ++i) {
        zolt_cardgroup_card card{};
        zolt_cardgroup_card_info(g.get(), i, &card);
        if (card.jobs != 0) rc = 10;
      }
      ::_exit(rc | run_jobs(g, 20 + c, 3, kChildJob));
    }
    pids.push_back(pid);
  }
  if (!kBusyAcrossFork) start_threads();
  for (auto& t : running) t.join();
  int rc = failed.load();
  for (pid_t pid : pids) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) rc |= 100;
  }
  return rc;
}

}  // namespace zolt::cardgroup_test

// Contexts across fork(): a child and its parent go on with the same contexts
// at once, threads included, and each gets what OpenSSL's own SM4-CTR gives:
// neither reads the other's answers from a shared card handle. The child
// leaves the parent's handles alone, so the parent goes on after it exits.
#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "provider_fixture.h"

namespace zolt::provider_test {
namespace {

constexpr std::size_t kUsedBefore = 5003;  // each context's stream is this far on at the fork
constexpr std::size_t kAfter = 200000;     // and goes this much further in each process
constexpr Block kOtherKey{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17,
                          0x28, 0x39, 0x4A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F};
constexpr Block kOtherIv{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                         0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xFF, 0xF0};

// ThreadSanitizer cannot start threads in the child of a process with threads:
// there the child does its parts one after another.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadsInChild = false;
#else
constexpr bool kThreadsInChild = true;
#endif

// GCC's AddressSanitizer does not hold its allocator's lock across fork(): a
// child forked while another thread allocates may wait on it for ever. There
// the parent's threads are done before the fork.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBusyAcrossFork = false;
#else
constexpr bool kBusyAcrossFork = true;
#endif

// Runs `parts` at once, on threads of their own, or one after another.
void run_parts(const std::vector<std::function<void()>>& parts, bool threads) {
  std::vector<std::thread> running;
  for (const auto& part : parts) {
    if (threads) {
      running.emplace_back(part);
    } else {
      part();
    }
  }
  for (auto& t : running) t.join();
}

// `n` bytes of `in` from `at` through `ctx` in uneven updates; empty on a failure.
Bytes go_on(EVP_CIPHER_CTX* ctx, const Bytes& in, std::size_t at, std::size_t n) {
  Bytes out(n);
  constexpr std::size_t kSizes[] = {1, 4095, 17, 70000, 333, 16, 2100000};
  for (std::size_t done = 0, i = 0; done < n; ++i) {
    const std::size_t step = std::min(kSizes[i % std::size(kSizes)], n - done);
    int got = -1;
    if (EVP_CipherUpdate(ctx, out.data() + done, &got, in.data() + at + done, static_cast<int>(step)) != 1 ||
        got != static_cast<int>(step))
      return {};
    done += step;
  }
  return out;
}

bool equals_part(const Bytes& got, const Bytes& whole, std::size_t at) {
  return !got.empty() && std::equal(got.begin(), got.end(), whole.begin() + static_cast<std::ptrdiff_t>(at));
}

// Forks; the child runs `child` (its exit status: 0 passes), the parent
// `parent` meanwhile. The child's exit status, or 128+N after signal N, or
// -1 when it hangs past a minute.
int fork_and_run(const std::function<int()>& child, const std::function<void()>& parent) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int rc = child();
    std::fflush(nullptr);
    ::_exit(rc);
  }
  if (pid < 0) return -2;
  parent();
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

class Fork : public ProviderTest {
 protected:
  // A context of ours over `plain` under `key`, already `kUsedBefore` bytes on.
  CipherCtx used(const Bytes& plain, const Block& key = kKey) {
    auto ctx = start(true, key.data());
    EXPECT_TRUE(equals_part(go_on(ctx.get(), plain, 0, kUsedBefore), reference(plain, key), 0)) << drain_errors();
    return ctx;
  }
};

TEST_F(Fork, ChildAndParentBothEncryptWithThreads) {
  const Bytes plain = pattern(kUsedBefore + 2 * kAfter, 31);
  const Bytes expect = reference(plain);
  // A is re-keyed in the child; B1 and B2 go on in threads in both processes.
  auto a = used(plain);
  auto b1 = used(plain);
  auto b2 = used(plain);

  // Two threads of the parent are busy on contexts of their own across the fork
  // (before it, under AddressSanitizer).
  std::atomic<int> busy_ok{0};
  std::vector<std::thread> busy;
  for (int t = 0; t < 2; ++t)
    busy.emplace_back([&] {
      CipherCtx c(EVP_CIPHER_CTX_new());
      const bool ok = EVP_CipherInit_ex2(c.get(), ours_, kKey.data(), kIv.data(), 1, nullptr) == 1 &&
                      equals_part(go_on(c.get(), plain, 0, plain.size()), expect, 0);
      busy_ok += ok;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!kBusyAcrossFork)
    for (auto& t : busy) t.join();

  // A (under `a_key` and `a_iv`, from `a_at`) and B1, B2 (from kUsedBefore) at once.
  const auto go_on_all = [&](const Bytes& a_expect, std::size_t a_at, bool threads, bool& a_ok, bool& b_ok) {
    bool ok1 = false, ok2 = false;
    run_parts({[&] { a_ok = equals_part(go_on(a.get(), plain, a_at, kAfter), a_expect, a_at); },
               [&] { ok1 = equals_part(go_on(b1.get(), plain, kUsedBefore, kAfter), expect, kUsedBefore); },
               [&] { ok2 = equals_part(go_on(b2.get(), plain, kUsedBefore, kAfter), expect, kUsedBefore); }},
              threads);
    b_ok = ok1 && ok2;
  };
  bool parent_a = false, parent_b = false;
  const int child = fork_and_run(
      [&] {
        // A under another key and IV from the start; B1 and B2 on from where the parent left them.
        if (EVP_EncryptInit_ex2(a.get(), nullptr, kOtherKey.data(), kOtherIv.data(), nullptr) != 1) return 10;
        bool child_a = false, child_b = false;
        go_on_all(reference(plain, kOtherKey, kOtherIv), 0, kThreadsInChild, child_a, child_b);
        a.reset(), b1.reset(), b2.reset();  // frees the parent's handles' copies without closing them
        return child_a ? (child_b ? 0 : 12) : 11;
      },
      [&] { go_on_all(expect, kUsedBefore, true, parent_a, parent_b); });
  for (auto& t : busy)
    if (t.joinable()) t.join();
  EXPECT_EQ(child, 0) << "11: A re-keyed in the child, 12: B1/B2 in the child's threads, -1: hung";
  EXPECT_TRUE(parent_a) << drain_errors();
  EXPECT_TRUE(parent_b) << drain_errors();
  EXPECT_EQ(busy_ok.load(), 2);
  // The parent's handles outlive the child.
  EXPECT_TRUE(equals_part(go_on(a.get(), plain, kUsedBefore + kAfter, kAfter), expect, kUsedBefore + kAfter))
      << drain_errors();
}

struct RandFree {
  void operator()(EVP_RAND_CTX* c) const { EVP_RAND_CTX_free(c); }
};

// Random frames (command code 0xC10D) by the handle that carried them.
std::map<std::uint64_t, int> random_frames_by_handle(cardsim::Client& c) {
  std::map<std::uint64_t, int> n;
  for (const auto& f : c.frames())
    if (f.bytes.size() >= 16 && f.bytes[8] == 0x0D && f.bytes[9] == 0xC1) ++n[f.handle];
  return n;
}

TEST_F(Fork, RandInChildUsesAHandleOfItsOwn) {
  constexpr int kCalls = 40;
  EVP_RAND* rand = EVP_RAND_fetch(libctx_, ZOLT_PROV_RAND_NAME, "provider=zolt");
  ASSERT_NE(rand, nullptr) << drain_errors();
  std::unique_ptr<EVP_RAND_CTX, RandFree> ctx(EVP_RAND_CTX_new(rand, nullptr));
  EVP_RAND_free(rand);
  const auto before = ctl().handles(kNode, ::getpid());
  ASSERT_EQ(EVP_RAND_instantiate(ctx.get(), 256, 0, nullptr, 0, nullptr), 1) << drain_errors();
  const auto after = ctl().handles(kNode, ::getpid());
  ASSERT_EQ(after.size(), before.size() + 1);
  const std::uint64_t parents = after.back().id;
  ASSERT_TRUE(ctl().clear_records());

  const auto draw = [&] {
    Bytes out(100);
    int ok = 0;
    for (int i = 0; i < kCalls; ++i) ok += EVP_RAND_generate(ctx.get(), out.data(), out.size(), 256, 0, nullptr, 0);
    return ok;
  };
  int parent_ok = 0;
  const int child = fork_and_run([&] { return draw() == kCalls ? 0 : 1; }, [&] { parent_ok = draw(); });
  EXPECT_EQ(child, 0);
  EXPECT_EQ(parent_ok, kCalls) << drain_errors();
  const auto frames = random_frames_by_handle(ctl());
  EXPECT_EQ(frames.count(parents) ? frames.at(parents) : 0, kCalls) << "the child wrote on the parent's handle";
  int elsewhere = 0;
  for (const auto& [handle, n] : frames)
    if (handle != parents) elsewhere += n;
  EXPECT_EQ(elsewhere, kCalls) << "the child's frames on a handle of its own";
  // The parent's handle is still its own after the child is gone.
  Bytes out(32);
  EXPECT_EQ(EVP_RAND_generate(ctx.get(), out.data(), out.size(), 256, 0, nullptr, 0), 1) << drain_errors();
}

}  // namespace
}  // namespace zolt::provider_test

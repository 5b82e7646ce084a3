// The simulated card under crashes and failing file steps: a sequence of
// imports, deletes, backup, format, recover, password changes and logins, each
// change first run whole (how many file steps it takes, and the card after
// it), then once for every step N with the process killed just before step N,
// and once with step N failing as on a full disk. The card left behind is
// loaded by a fresh process and must be the card before the change or the card
// after it, never a mix and never refused; a change reported failed must have
// left the card before it.
//   ctl_crash_test [--rounds=N]   N rounds of the sequence (default 1; scripts/crash_points.sh N)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_steps.h"
#include "zolt_cardops/hex.h"
#include "zolt_cardsim/standin/card_state.h"
#include "zolt_cardsim/standin/crypto.h"
#include "zoltctl.h"

namespace zolt::test {
namespace {

namespace fs = std::filesystem;
using ctl::Bytes;
using Cipher = std::array<uint8_t, ZOLT_CTL_CIPHER_LEN>;

int g_rounds = 1;
constexpr const char* kDefaultPassword = "12345678";

// What a child process says back: its exit status and the text it wrote.
struct Said {
  int status = -1;  // 128+N: killed by signal N
  std::string text;
};

Said in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = body();
    fault::arm(fault::Mode::kOff, 0);
    for (std::size_t at = 0; at < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  Said said;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) said.text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  said.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return said;
}

Cipher cipher_of(ZoltDevHandle h, const std::string& pwd) {
  uint8_t enc[ZOLT_CTL_ENC_KEY_LEN];
  Cipher c{};
  ZoltCtlRequestPwdHashEncPublicKey(h, enc);
  ZoltCtlEncryptPwdHash(h, enc, pwd.c_str(), c.data());
  return c;
}

// The passwords the sequence uses: a credential is summed up by the one it matches.
const std::vector<std::string>& passwords() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> p{kDefaultPassword, "keypw-a", "keypw-b"};
    for (int r = 0; r < 64; ++r) p.push_back("admin-" + std::to_string(r));
    return p;
  }();
  return all;
}

std::string which_password(const ctl::Credential& c) {
  for (const auto& p : passwords())
    if (ctl::credential_matches(c, ctl::sm3({reinterpret_cast<const uint8_t*>(p.data()), p.size()}))) return p;
  return "?";
}

// The card as a fresh process loads it: everything it holds, with random
// parts (salts, the key-encryption key) summed up by what they do.
std::string card_summary(const std::string& state) {
  ctl::Card card(state);
  ctl::CardState s;
  if (int rc = card.load(&s); rc != 0) return "refused " + std::to_string(rc);
  std::shared_ptr<const ctl::KeyList> keys;
  if (int rc = card.load_keys(&keys); rc != 0) return "keys refused " + std::to_string(rc);
  std::ostringstream o;
  static constexpr uint8_t kZero[16] = {};
  o << "life " << ctl::lifecycle_name(s.life) << " epoch " << s.epoch << " generation " << s.generation
    << " newest-image " << s.newest_image << " failed " << s.failed_logins << " admin " << which_password(s.admin)
    << " kek "
    << (s.kek.empty()                                  ? "none"
        : ctl::sm4_ecb_block(s.kek, kZero) == s.kek_cv ? "good"
                                                       : "bad")
    << "\n";
  for (const auto& kp : s.key_passwords)
    o << "key-password " << kp.alg << " " << kp.index << " " << which_password(kp.cred) << "\n";
  o << keystore::format(*keys);
  return o.str();
}

struct Sequence;
using Action = std::function<int(ZoltDevHandle, Sequence&)>;

struct Step {
  std::string what;
  Action act;
  std::function<void(Sequence&)> then;  // in the parent, after the whole run succeeded
};

struct Sequence {
  std::string work, state;
  std::string admin = kDefaultPassword;
  Bytes sm2_priv, sm2_pub;
  std::string image_path() const { return work + "/image"; }
};

Bytes sm4_key(int index) {
  Bytes k(16);
  for (std::size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<uint8_t>(static_cast<std::size_t>(index) * 31 + i * 7 + 1);
  return k;
}

int import_sm4(ZoltDevHandle h, int index) {
  Bytes k = sm4_key(index);
  return ZoltCtlImportPlainKey(h, ZO_ALG_SM4, index, nullptr, 0, k.data(), static_cast<uint32_t>(k.size()), nullptr, 0);
}

int backup_to_file(ZoltDevHandle h, Sequence& q) {
  std::vector<uint8_t> image(1 << 20);
  uint32_t len = static_cast<uint32_t>(image.size());
  int rc = ZoltCtlBackup(h, 0, cipher_of(h, q.admin).data(), image.data(), &len);
  if (rc != 0) return rc;
  fault::arm(fault::Mode::kOff, 0);  // the image file is the test's, not the card's
  std::ofstream(q.image_path(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<char*>(image.data()), len);
  return 0;
}

int recover_from_file(ZoltDevHandle h, Sequence& q) {
  std::ifstream in(q.image_path(), std::ios::binary);
  std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
  return ZoltCtlRecover(h, cipher_of(h, q.admin).data(), image.data(), static_cast<uint32_t>(image.size()));
}

// One round: keys in and out, a backup, a format and a restore, then the
// production state with a new administrator password.
std::vector<Step> round_steps(int r) {
  const int base = r * 10;
  const uint8_t param[4] = {0, 0, 0, 1};
  std::vector<Step> s;
  auto add = [&](std::string what, Action act, std::function<void(Sequence&)> then = {}) {
    s.push_back({std::move(what) + " (round " + std::to_string(r) + ")", std::move(act), std::move(then)});
  };
  add("import SM4", [=](ZoltDevHandle h, Sequence&) { return import_sm4(h, base + 1); });
  add("import SM2 pair", [=](ZoltDevHandle h, Sequence& q) {
    return ZoltCtlImportPlainKey(h, ZO_ALG_SM2, base + 2, nullptr, 0, q.sm2_priv.data(),
                                 static_cast<uint32_t>(q.sm2_priv.size()), q.sm2_pub.data(),
                                 static_cast<uint32_t>(q.sm2_pub.size()));
  });
  add("access password", [=](ZoltDevHandle h, Sequence&) {
    return ZoltCtlChangePrivateKeyAccessRight(h, ZO_ALG_SM2, static_cast<uint32_t>(base + 2),
                                              reinterpret_cast<const uint8_t*>("keypw-a"), 7);
  });
  add("import SM4 again", [=](ZoltDevHandle h, Sequence&) { return import_sm4(h, base + 3); });
  add("delete SM4",
      [=](ZoltDevHandle h, Sequence&) { return ZoltCtlDestroyKey(h, ZO_ALG_SM4, static_cast<uint32_t>(base + 1)); });
  add("failed login", [](ZoltDevHandle h, Sequence&) {
    return ZoltCtlLogin(h, "admin", cipher_of(h, "wrong").data()) == ZOLT_CTL_ERR_AUTH ? 0 : -1;
  });
  add("backup", backup_to_file);
  add("delete SM2 pair",
      [=](ZoltDevHandle h, Sequence&) { return ZoltCtlDestroyKey(h, ZO_ALG_SM2, static_cast<uint32_t>(base + 2)); });
  add(
      "format", [](ZoltDevHandle h, Sequence& q) { return ZoltCtlDeviceFormat(h, cipher_of(h, q.admin).data()); },
      [](Sequence& q) { q.admin = kDefaultPassword; });
  add("recover", recover_from_file);
  add("format again",
      [](ZoltDevHandle h, Sequence& q) { return ZoltCtlDeviceFormat(h, cipher_of(h, q.admin).data()); });
  add(
      "production with a new password",
      [=](ZoltDevHandle h, Sequence&) {
        uint8_t kcv[16];
        return ZoltCtlDeviceInit(h, cipher_of(h, "admin-" + std::to_string(r)).data(), 0, param, 1800, kcv);
      },
      [=](Sequence& q) { q.admin = "admin-" + std::to_string(r); });
  add("import SM4 in production", [=](ZoltDevHandle h, Sequence&) { return import_sm4(h, base + 5); });
  return s;
}

// In a child, on the handle it inherited logged in: runs the step with the
// fault armed. Says "<rc> <steps>".
std::string run_step(const Step& step, ZoltDevHandle h, Sequence& q, fault::Mode mode, long at) {
  if (mode != fault::Mode::kOff) {  // the card's lines on each failing step would bury the report
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDERR_FILENO);
  }
  fault::arm(mode, at);
  int rc = step.act(h, q);
  long steps = fault::steps();
  fault::arm(fault::Mode::kOff, 0);
  return std::to_string(rc) + " " + std::to_string(steps);
}

void copy_dir(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  fs::permissions(to, fs::perms::owner_all);
}

struct Tally {
  long points = 0;
  std::map<std::string, long> seen;  // old, new, mixed, refused; failed-but-changed, ...
};

class CrashPoints : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolt_crash_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    q_.work = tmpl;
    q_.state = q_.work + "/state";
    setenv("ZOLT_CARD_STATE_DIR", q_.state.c_str(), 1);
    for (const char* name : {"ZOLT_CTL_DEFAULT_PASSWORD", "ZOLT_CTL_CARD_NAMES", "ZOLT_CTL_TRACE"}) unsetenv(name);
    setenv("ZOLT_CTL_PBKDF2_ITERATIONS", "1000", 1);
    setenv("ZOLT_CTL_MAX_LOGIN_FAILURES", "1000", 1);
    auto pair = ctl::ec_generate(ctl::Curve::kSm2);
    ASSERT_TRUE(pair);
    q_.sm2_priv = pair->priv;
    q_.sm2_pub = pair->pub;
  }
  void TearDown() override {
    if (h_) ZoltCtlCloseDevice(h_);
    fs::remove_all(q_.work);
  }

  std::string summary() {
    Said s = in_child([&] { return card_summary(q_.state); });
    return s.status == 0 ? s.text : "checker died " + std::to_string(s.status);
  }

  // Runs one step at every fault point of `mode` from the card in `before_dir`.
  void faults(const Step& step, fault::Mode mode, long steps, const std::string& before_dir, const std::string& before,
              const std::string& after, Tally& t) {
    for (long n = 1; n <= steps; ++n) {
      copy_dir(before_dir, q_.state);
      Said run = in_child([&] { return run_step(step, h_, q_, mode, n); });
      const std::string now = summary();
      const std::string state = now == before                  ? "old"
                                : now == after                 ? "new"
                                : now.rfind("refused", 0) == 0 ? "refused"
                                                               : "mixed";
      ++t.points;
      ++t.seen[state];
      if (std::getenv("ZOLT_CRASH_VERBOSE"))
        std::printf("%s %d %ld: %s %s\n", step.what.c_str(), static_cast<int>(mode), n, state.c_str(),
                    run.text.c_str());
      if (mode == fault::Mode::kFail) {
        const bool ok = run.text.rfind("0 ", 0) == 0;
        const bool whole = ok ? state == "new" : state == "old";
        if (!whole) ++t.seen[ok ? "reported-done-but-not-new" : "reported-failed-but-changed"];
        EXPECT_TRUE(whole || before == after)
            << step.what << ", step " << n << " failing: said " << run.text << ", card is " << state << ":\n"
            << now;
      } else {
        EXPECT_TRUE(state == "old" || state == "new")
            << step.what << ", killed before step " << n << ": card is " << state << ":\n"
            << now << "\nbefore:\n"
            << before << "\nafter:\n"
            << after;
      }
    }
  }

  Sequence q_;
  ZoltDevHandle h_ = nullptr;  // logged in here before each step; the children inherit it
};

TEST_F(CrashPoints, EveryChangeIsWholeOrNotAtAll) {
  ASSERT_EQ(ZoltCtlOpenDevice("zoltsim0", &h_), 0);
  Tally killed, failed;
  const std::string before_dir = q_.work + "/before";
  for (int r = 0; r < g_rounds; ++r) {
    for (const auto& step : round_steps(r)) {
      ASSERT_EQ(ZoltCtlLogin(h_, "admin", cipher_of(h_, q_.admin).data()), 0) << step.what;
      copy_dir(q_.state, before_dir);
      const std::string before = summary();
      Said whole = in_child([&] { return run_step(step, h_, q_, fault::Mode::kOff, 0); });
      ASSERT_EQ(whole.status, 0) << step.what;
      std::istringstream said(whole.text);
      int rc = -1;
      long steps = 0;
      said >> rc >> steps;
      ASSERT_EQ(rc, 0) << step.what << ": " << whole.text;
      const std::string after_dir = q_.work + "/after";
      copy_dir(q_.state, after_dir);
      const std::string after = summary();
      ASSERT_NE(after.rfind("refused", 0), 0u) << step.what << ": " << after;
      faults(step, fault::Mode::kKill, steps, before_dir, before, after, killed);
      faults(step, fault::Mode::kFail, steps, before_dir, before, after, failed);
      copy_dir(after_dir, q_.state);
      if (step.then) step.then(q_);
    }
  }
  auto report = [](const char* what, const Tally& t) {
    std::printf("%s: %ld fault points;", what, t.points);
    for (const auto& [state, n] : t.seen) std::printf(" %s %ld", state.c_str(), n);
    std::printf("\n");
  };
  report("killed before step N", killed);
  report("step N failing (ENOSPC/EIO)", failed);
}

}  // namespace
}  // namespace zolt::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) zolt::test::g_rounds = std::max(1, std::atoi(argv[i] + 9));
  return RUN_ALL_TESTS();
}

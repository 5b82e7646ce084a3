// The key store's text format and its file: parse and format, atomic
// replacement, and a reader that parses each version of the file once.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "child.h"
#include "zolt_cardsim/keystore/intent.h"
#include "zolt_cardsim/keystore/keystore.h"

namespace zolt::keystore {
namespace {

namespace fs = std::filesystem;

TEST(KeyStoreText, ParsesLinesAndRefusesEachMalformedOne) {
  auto ok = parse("# comment\n\n0 7 0123456789ABCDEFFEDCBA9876543210 - test-sm4\n\t2  +1 AB cdef -\r\n");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].secret.size(), 16u);
  EXPECT_TRUE((*ok)[0].pub.empty());
  EXPECT_EQ((*ok)[0].label, "test-sm4");
  EXPECT_EQ((*ok)[1].index, 1);
  EXPECT_EQ((*ok)[1].pub, (std::vector<std::uint8_t>{0xCD, 0xEF}));
  EXPECT_EQ((*ok)[1].label, "");

  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {"0 1 AA BB\n", "line 1: expected five fields"},
      {"# c\n0 1 AA BB x y\n", "line 2: expected five fields"},
      {"x 1 AA - -\n", "line 1: bad algorithm x (a number, or sm4"},
      {"sm4x 1 AA - -\n", "line 1: bad algorithm sm4x"},
      {"0 1 AA - -\nsm4 1 BB - -\n", "line 2: duplicate alg and index"},
      {"0 4294967296 AA - -\n", "line 1: bad number"},
      {"0 1 AAA - -\n", "line 1: bad hexadecimal text"},
      {"0 1 AG - -\n", "line 1: bad hexadecimal text"},
      {"0 1 AA - -\n\n0 1 BB - -\n", "line 3: duplicate alg and index"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto keys = parse(r.text);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().rfind(r.error, 0), 0u) << keys.error();
  }
}

// The algorithm as the tools name it, in any case, or by its number; written back as the number.
TEST(KeyStoreText, AlgorithmByNameOrNumber) {
  struct Row {
    const char* word;
    int alg;
  } rows[] = {{"sm4", 0}, {"SM2", 2}, {"ecc-p256", 3}, {"Rsa", 4}, {"ecc-k256", 8}, {"hmac", 9}, {"9", 9}, {"+4", 4}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.word);
    auto keys = parse(std::string(r.word) + " 7 AA - -\n");
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ((*keys)[0].alg, r.alg);
    EXPECT_NE(format(*keys).find("\n" + std::to_string(r.alg) + " 7 AA - -\n"), std::string::npos) << format(*keys);
  }
}

TEST(KeyStoreText, FormatRoundTrips) {
  KeyList keys = {{0, 1, {1, 2}, {}, ""}, {9, -3, {0xFF}, {0, 0}, "a label"}, {2, 0x7FFFFFFF, {}, {7}, "x"}};
  auto back = parse(format(keys));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ((*back)[i].alg, keys[i].alg);
    EXPECT_EQ((*back)[i].index, keys[i].index);
    EXPECT_EQ((*back)[i].secret, keys[i].secret);
    EXPECT_EQ((*back)[i].pub, keys[i].pub);
  }
  EXPECT_EQ((*back)[1].label, "a_label");  // a label stays one field
}

class KeyStoreFile : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolt_keystore_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(KeyStoreFile, ChangeMakesThePrivateDirectoryAndReplacesTheFile) {
  Store store(dir_ + "/a/b/keystore");
  auto missing = store.read();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->exists);
  EXPECT_FALSE(fs::exists(dir_ + "/a"));  // reading makes nothing

  ASSERT_TRUE(store.change([](Contents& c) {
    c.keys.push_back({0, 1, {1}, {}, ""});
    return true;
  }));
  EXPECT_EQ(fs::status(dir_ + "/a").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ + "/a/b").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ + "/a/b/keystore").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // An edit that saves nothing leaves the file as it was.
  ASSERT_TRUE(store.change([](Contents& c) {
    c.keys.clear();
    return false;
  }));
  auto now = store.read();
  ASSERT_TRUE(now && now->exists);
  EXPECT_EQ(now->keys.size(), 1u);
}

// A change waits for a lock another holds (here this process, through another
// open of the lock file) only as long as its limit, or until it is cancelled,
// and then changes nothing; unlimited, it takes the lock once it is free.
TEST_F(KeyStoreFile, ChangeGivesUpOnALockHeldPastItsLimitOrWhenCancelled) {
  Store store(dir_ + "/keystore");
  ASSERT_TRUE(store.change([](Contents& c) { return c.keys.push_back({0, 1, {1}, {}, ""}), true; }));
  const int held = ::open((dir_ + "/keystore.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto add_key = [](Contents& c) { return c.keys.push_back({0, 2, {2}, {}, ""}), true; };
  store.set_lock_wait({.limit = std::chrono::milliseconds(50)});
  auto late = store.change(add_key);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("held the lock"), std::string::npos) << late.error();
  std::atomic<bool> cancel{true};
  store.set_lock_wait({.limit = std::chrono::hours(1), .cancel = &cancel});
  auto cancelled = store.change(add_key);
  ASSERT_FALSE(cancelled);
  EXPECT_NE(cancelled.error().find("gave up waiting for the lock"), std::string::npos) << cancelled.error();
  EXPECT_EQ(store.read()->keys.size(), 1u);
  store.set_lock_wait({});
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(held);
  });
  EXPECT_TRUE(store.change(add_key));
  release.join();
  EXPECT_EQ(store.read()->keys.size(), 2u);
}

// The error is the failing call's own, not one a later cleanup call left in errno.
TEST_F(KeyStoreFile, FailedReplaceNamesItsStepAndErrorAndLeavesNoFile) {
  Store store(dir_ + "/keystore");
  EXPECT_EQ(zolt::test::run_in_child([&] {
              std::signal(SIGXFSZ, SIG_IGN);
              rlimit small{.rlim_cur = 100, .rlim_max = RLIM_INFINITY};
              ZOLT_CHILD_EXPECT(setrlimit(RLIMIT_FSIZE, &small) == 0);
              auto s = store.change([](Contents& c) {
                c.keys.push_back({0, 1, std::vector<std::uint8_t>(200, 1), {}, ""});
                return true;
              });
              ZOLT_CHILD_EXPECT(!s && s.error() == dir_ + "/keystore.tmp (write): File too large");
              return 0;
            }),
            0);
  EXPECT_FALSE(fs::exists(dir_ + "/keystore.tmp"));
  EXPECT_FALSE(fs::exists(dir_ + "/keystore"));
}

TEST_F(KeyStoreFile, CachedReadParsesEachVersionOnce) {
  Store store(dir_ + "/keystore");
  ASSERT_TRUE(store.change([](Contents& c) {
    c.keys.push_back({0, 1, {1}, {}, ""});
    return true;
  }));
  auto first = store.read_cached(), again = Store(dir_ + "/keystore").read_cached();
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());  // the same parse, shared
  ASSERT_TRUE(store.change([](Contents& c) {
    c.keys[0].secret = {2};  // same size: only the file's identity tells
    return true;
  }));
  auto changed = store.read_cached();
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->get(), first->get());
  EXPECT_EQ((*changed)->keys[0].secret, std::vector<std::uint8_t>{2});
}

TEST_F(KeyStoreFile, AdaptersKeepTheEmulatorsCallsWorking) {
  Store store(dir_ + "/keystore");
  std::string error;
  EXPECT_FALSE(store.update([](KeyList&) { return false; }, &error));
  EXPECT_EQ(error, "");  // nothing to save is no error
  EXPECT_TRUE(store.update(
      [](KeyList& k) {
        k.push_back({9, 2, {3}, {}, "h"});
        return true;
      },
      &error))
      << error;
  auto keys = store.load(&error);
  ASSERT_TRUE(keys) << error;
  EXPECT_NE(find(*keys, 9, 2), nullptr);
  chmod(dir_.c_str(), 0777);
  EXPECT_FALSE(store.load(&error));
  EXPECT_NE(error.find("writable by group or others"), std::string::npos) << error;
  chmod(dir_.c_str(), 0700);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
  chmod(path.c_str(), 0600);
}

// A change of the key store and its companion cut short by a crash, as the
// emulator's own key change finds it: settled before the emulator's edit.
TEST_F(KeyStoreFile, KeyChangeSettlesWhatACrashLeftHalfDone) {
  struct Row {
    const char* what;
    bool key_store_replaced;  // the crash came after the key store's rename
  } rows[] = {{"before the key store was replaced", false}, {"after it", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(dir_ + "/s");
    Store store(dir_ + "/s/keystore", DirTrust::kPrivate);
    ASSERT_TRUE(store.change([](Contents& c) {
      c.keys.push_back({0, 1, {1}, {}, ""});
      return true;
    }));
    const std::string keys_before = read_all(dir_ + "/s/keystore");
    put(dir_ + "/s/ctlstate", "old state\n");
    {
      auto dir = open_dir(dir_ + "/s", false);
      ASSERT_TRUE(dir) << dir.error();
      auto old = read_file(*dir, "keystore");
      ASSERT_TRUE(old);
      ASSERT_TRUE(commit_with(*dir, "keystore", *old, format({{0, 2, {2}, {}, ""}}), "ctlstate", "new state\n"));
    }
    // Undo the last steps as a crash would have left them undone.
    const std::string intent = read_all(dir_ + "/s/ctlstate");
    EXPECT_EQ(intent.rfind("# intent ctlstate ", 0), 0u) << intent;
    put(dir_ + "/s/keystore.intent", intent);
    put(dir_ + "/s/ctlstate", "old state\n");
    if (!r.key_store_replaced) put(dir_ + "/s/keystore", keys_before);
    ASSERT_TRUE(store.change([](Contents& c) {
      c.keys.push_back({0, 9, {9}, {}, ""});
      return true;
    }));
    EXPECT_FALSE(fs::exists(dir_ + "/s/keystore.intent"));
    EXPECT_EQ(read_all(dir_ + "/s/ctlstate"), r.key_store_replaced ? intent : "old state\n");
    auto keys = store.read();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->keys.size(), 2u);
    EXPECT_NE(find(keys->keys, 0, r.key_store_replaced ? 2 : 1), nullptr);
  }
}

// A FIFO planted at the key file's name, or at its intent record's: refused
// at once, where opening it for reading would wait for a writer for ever.
TEST_F(KeyStoreFile, RefusesAFifoAtTheKeyFileOrTheIntentRecord) {
  struct Row {
    const char* fifo;
  } rows[] = {{"keystore"}, {"keystore.intent"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fifo);
    const std::string fifo = dir_ + "/" + r.fifo;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(zolt::test::run_in_child([&] {
                alarm(10);  // a blocking open ends the child with SIGALRM
                Store store(dir_ + "/keystore");
                auto changed = store.change([](Contents&) { return true; });
                ZOLT_CHILD_EXPECT(!changed && changed.error() == fifo + ": not a regular file");
                if (std::string(r.fifo) == "keystore") {
                  auto read = store.read();
                  ZOLT_CHILD_EXPECT(!read && read.error() == fifo + ": not a regular file");
                }
                return 0;
              }),
              0);
    unlink(fifo.c_str());
  }
}

bool write_proc(const char* path, const std::string& text) {
  std::ofstream f(path);
  return static_cast<bool>(f << text << std::flush);
}

// Under the runner's user namespace, which maps only the user's own id, root's
// directories and another user's look alike (the overflow user): a directory
// of another user above the state directory is refused there as outside, and
// root's are trusted only as checked outside before the namespace was entered.
TEST_F(KeyStoreFile, UnmappedOwnersAreTrustedOnlyAsCheckedOutsideTheNamespace) {
  if (geteuid() != 0) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "needs root in CI";
    GTEST_SKIP() << "needs root to give directories to other users";
  }
  constexpr uid_t kUser = 23456, kOther = 23457;
  chmod(dir_.c_str(), 0755);
  auto make = [&](const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  const std::string good = dir_ + "/good/state", planted = dir_ + "/other/sub/state";
  make(dir_ + "/good", kUser, 0755);
  make(good, kUser, 0700);
  make(dir_ + "/other", kOther, 0755);  // another user's: it can swap what lies below
  make(dir_ + "/other/sub", 0, 0755);
  make(planted, kUser, 0700);
  constexpr int kNoUserNamespace = 200;
  const int rc = zolt::test::run_in_child([&] {
    ZOLT_CHILD_EXPECT(setgroups(0, nullptr) == 0 && setresgid(kUser, kUser, kUser) == 0 &&
                      setresuid(kUser, kUser, kUser) == 0);
    prctl(PR_SET_DUMPABLE, 1);                     // as an ordinary user's process, which may write its own id maps
    ZOLT_CHILD_EXPECT(!open_dir(planted, false));  // outside: the owner is seen
    setenv("ZOLT_CARD_STATE_DIR", good.c_str(), 1);
    ZOLT_CHILD_EXPECT(note_checked_dirs());
    if (unshare(CLONE_NEWUSER) != 0) {
      std::fprintf(stderr, "unshare(CLONE_NEWUSER): %s\n", std::strerror(errno));
      return kNoUserNamespace;
    }
    const std::string id = std::to_string(kUser);
    ZOLT_CHILD_EXPECT(write_proc("/proc/self/setgroups", "deny") &&
                      write_proc("/proc/self/uid_map", id + " " + id + " 1") &&
                      write_proc("/proc/self/gid_map", id + " " + id + " 1"));
    auto in_good = open_dir(good, false);
    ZOLT_CHILD_EXPECT(in_good && in_good->fd.ok());
    auto in_planted = open_dir(planted, false);
    ZOLT_CHILD_EXPECT(!in_planted && in_planted.error().find("does not map") != std::string::npos);
    unsetenv(kCheckedDirsVariable);
    ZOLT_CHILD_EXPECT(!open_dir(good, false));  // not checked outside: refused
    return 0;
  });
  if (rc == kNoUserNamespace) {  // as in a plain chroot
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "no user namespace in CI";
    GTEST_SKIP() << "the kernel refuses a user namespace here (in a chroot, for one)";
  }
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace zolt::keystore

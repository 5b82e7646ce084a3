// The simulated card's files where another user or a full disk gets in the
// way: what is planted at the trace file's name, a disk with one page free.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "child.h"
#include "standin_fixture.h"

namespace zolt::test {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The trace names a file the caller may not own: only a regular file of this
// user with no other name gets lines; a link planted there is not followed and
// a FIFO there neither blocks the call nor is written.
TEST_F(CardTest, TraceFileIsWrittenOnlyWhenItIsOurOwn) {
  const std::string trace = dir_ + "/trace", target = dir_ + "/target";
  struct Row {
    const char* what;
    std::function<void()> plant;
    bool written;  // the trace at `trace` (or `target` for a link) gets the line
    bool as_root_only = false;
  } rows[] = {
      {"no file yet", [] {}, true},
      {"our own file", [&] { std::ofstream(trace) << ""; }, true},
      {"a link to our file", [&] { fs::create_symlink(target, trace); }, false},
      {"a second name of our file", [&] { fs::create_hard_link(target, trace); }, false},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0); }, false},
      {"another user's file",
       [&] {
         std::ofstream(trace) << "";
         ASSERT_EQ(chown(trace.c_str(), 65534, 65534), 0);
       },
       false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.as_root_only && geteuid() != 0) continue;  // only root can hand a file to another user
    fs::remove(trace);
    fs::remove(target);
    std::ofstream(target) << "";
    chmod(target.c_str(), 0600);
    r.plant();
    setenv("ZOLT_CTL_TRACE", trace.c_str(), 1);
    // In a child with an alarm: an open that blocks on the FIFO fails the row instead of hanging the test.
    EXPECT_EQ(run_in_child([] {
                alarm(10);
                uint32_t len = 0;
                return ZoltCtlScanDevice(nullptr, &len);
              }),
              0);
    unsetenv("ZOLT_CTL_TRACE");
    struct stat st {};
    const bool regular = lstat(trace.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string got = regular ? read_all(trace) : "";
    EXPECT_EQ(got.find("ZoltCtlScanDevice") != std::string::npos, r.written) << got;
    if (!r.written) {
      EXPECT_EQ(read_all(target), "");
    }
  }
}

// The card's files, by name, with their contents (the locks aside).
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0) out[name] = read_all(e.path());
  }
  return out;
}

// Fills the file system at `dir` to the last page: a filler file written until
// the disk is full, then one page shorter.
bool fill_leaving_one_page(const std::string& dir) {
  const std::string filler = dir + "/filler";
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const char page[4096] = {};
  off_t size = 0;
  for (ssize_t n; (n = write(fd, page, sizeof page)) > 0;) size += n;
  const bool full = errno == ENOSPC && ftruncate(fd, size > 4096 ? size - 4096 : 0) == 0;
  close(fd);
  return full;
}

// In a private mount namespace: a card on a small tmpfs with one page free.
// A change that needs more than that fails, and every one that fails leaves
// the card's files as they were, with nothing half written beside them.
constexpr int kNoPrivateMounts = 77;

// Under CI=true a test that cannot run here fails instead of skipping.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

int full_disk_body(const std::string& disk, CardTest& t) {
  ZOLT_CHILD_EXPECT(unshare(CLONE_NEWNS) == 0);
  // In a chroot "/" is no mount of its own, so the tmpfs could not be kept from the parent's mounts.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoPrivateMounts;
  ZOLT_CHILD_EXPECT(mount("zolt-test", disk.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0);
  const std::string state = disk + "/state";
  setenv("ZOLT_CARD_STATE_DIR", state.c_str(), 1);
  ZoltDevHandle h = t.open_logged_in();
  t.generate(h, ZO_ALG_SM4, 128, 1);
  t.generate(h, ZO_ALG_SM2, 256, 2);
  const std::vector<uint8_t> image = t.backup(h);
  auto format = [&] { return ZoltCtlDeviceFormat(h, t.cipher(h, kFactoryPassword).data()); };
  struct Row {
    const char* what;
    std::function<int()> setup;  // with room on the disk
    std::function<int()> change;
    bool must_fail;  // a change of both files, which one page cannot hold
  } rows[] = {
      {"generate",
       {},
       [&] {
         uint8_t sk[64], pk[64];
         uint32_t sl = 64, pl = 64;
         return ZoltCtlGenerateKey(h, ZO_ALG_SM4, 128, 3, nullptr, 0, sk, &sl, pk, &pl);
       },
       true},
      {"delete", {}, [&] { return ZoltCtlDestroyKey(h, ZO_ALG_SM4, 1); }, true},
      {"access password",
       {},
       [&] { return ZoltCtlChangePrivateKeyAccessRight(h, ZO_ALG_SM2, 2, reinterpret_cast<const uint8_t*>("pw"), 2); },
       false},
      {"format", {}, format, true},
      {"recover", format,
       [&] {
         return ZoltCtlRecover(h, t.cipher(h, kFactoryPassword).data(), image.data(),
                               static_cast<uint32_t>(image.size()));
       },
       true},
  };
  for (const auto& r : rows) {
    if (r.setup) ZOLT_CHILD_EXPECT(r.setup() == 0);
    ZOLT_CHILD_EXPECT(t.login(h, kFactoryPassword) == 0);
    // Each version the card read stays open until it reads the next: read the
    // current ones now, so that no page comes free during the change.
    (void)t.list(h, ZO_ALG_SM4);
    const auto before = files_of(state);
    ZOLT_CHILD_EXPECT(fill_leaving_one_page(disk));
    const int rc = r.change();
    const bool changed = files_of(state) != before;
    fs::remove(disk + "/filler");
    if ((r.must_fail && rc != ZOLT_CTL_ERR_STORAGE) || (rc != 0 && changed)) {
      std::fprintf(stderr, "%s: %d, the card %s\n", r.what, rc, changed ? "changed" : "as it was");
      return __LINE__;
    }
  }
  ZOLT_CHILD_EXPECT(ZoltCtlRecover(h, t.cipher(h, kFactoryPassword).data(), image.data(),
                                   static_cast<uint32_t>(image.size())) == 0);  // with room again
  ZOLT_CHILD_EXPECT(t.login(h, kFactoryPassword) == 0);
  ZOLT_CHILD_EXPECT(t.list(h, ZO_ALG_SM4).size() == 1 && t.list(h, ZO_ALG_SM2).size() == 1);
  return 0;
}

TEST_F(CardTest, FullDiskLeavesTheCardAsItWas) {
  if (geteuid() != 0) {
    // Mounting a tmpfs needs root here: in a user namespace of our own the card's checks refuse /tmp's owner.
    if (in_ci()) FAIL() << "needs root in CI";
    GTEST_SKIP() << "needs root to mount a tmpfs";
  }
  const std::string disk = dir_ + "/disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
  const int rc = run_in_child([&] { return full_disk_body(disk, *this); });
  if (rc == kNoPrivateMounts) {
    if (in_ci()) FAIL() << "no private mount namespace in CI";
    GTEST_SKIP() << "no private mount namespace here (making / private was refused, as in a chroot)";
  }
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace zolt::test

// The private /dev: card nodes listed in the order asked for, the standard
// nodes usable (pseudo-terminals included), and nothing visible in the real /dev.
#include "zolt_cardsim/runner/devns.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"

namespace {

using zolt::devns::Node;

// Each test body enters a private /dev through run_in_child and looks at it from there, while the
// test process keeps the real /dev to compare with. A body returns 1 when entering fails and 0 at
// its end, and that result comes back as rc. The parameterised fixture checks the listing for
// several node orders, and the one derived from it reuses only its skip for single cases.
struct OrderCase {
  const char* title;
  std::vector<std::string> names;
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.title; }
};

// In byte order '0' comes before '_', so kx40_last is already sorted; kx40_first and five_nodes
// are not, and a listing that sorted its names would fail them.
const OrderCase kOrderCases[] = {
    {"one_node", {"zolt_pci0"}},
    {"kx40_first", {"zolt_pci_kx40", "zolt_pci0", "zolt_pci1"}},
    {"kx40_last", {"zolt_pci0", "zolt_pci1", "zolt_pci_kx40"}},
    {"five_nodes", {"zolt_pci3", "zolt_pci0", "zolt_pci4", "zolt_pci1", "zolt_pci2"}},
};

// Names are kept in readdir's order, because that order is what the test compares. If /dev can't
// be opened the result is empty, which matches no row.
std::vector<std::string> card_names_in_dev() {
  std::vector<std::string> out;
  DIR* d = ::opendir("/dev");
  if (!d) return out;
  while (dirent* e = ::readdir(d))
    if (std::string(e->d_name).rfind("zolt_pci", 0) == 0) out.emplace_back(e->d_name);
  ::closedir(d);
  return out;
}

bool is_empty_file_0666(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0666 && st.st_size == 0;
}

bool standard_nodes_work() {
  // Starts at 1 so that only a real read from /dev/zero can make it 0.
  char byte = 1;
  int zero = ::open("/dev/zero", O_RDONLY);
  int null = ::open("/dev/null", O_WRONLY);
  int urandom = ::open("/dev/urandom", O_RDONLY);
  // The order matters: the zero byte is judged before the read from /dev/urandom overwrites it.
  bool ok = zero >= 0 && null >= 0 && urandom >= 0 && ::read(zero, &byte, 1) == 1 && byte == 0 &&
            ::write(null, &byte, 1) == 1 && ::read(urandom, &byte, 1) == 1;
  for (int fd : {zero, null, urandom})
    if (fd >= 0) ::close(fd);
  struct stat st {};
  // access follows links, so /dev/fd/0 passes only while descriptor 0 is open.
  return ok && ::stat("/dev/pts", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/random", R_OK) == 0 &&
         ::access("/dev/fd/0", F_OK) == 0 && ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode);
}

class DevnsOrder : public ::testing::TestWithParam<OrderCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (!zolt::devns::available(&why)) GTEST_SKIP() << "no private /dev here: " << why;
  }
};

TEST_P(DevnsOrder, ListsNodesAsGivenWithStandardNodesAndLeaksNothing) {
  const auto& names = GetParam().names;
  int rc = zolt::test::run_in_child([&] {
    std::vector<Node> nodes;
    for (const auto& n : names) nodes.push_back({n, ""});
    std::string error;
    if (zolt::devns::enter_private_dev(nodes, {}, &error) != 0) {
      std::fprintf(stderr, "enter_private_dev: %s\n", error.c_str());
      return 1;
    }
    ZOLT_CHILD_EXPECT(card_names_in_dev() == names);
    for (const auto& n : names) ZOLT_CHILD_EXPECT(is_empty_file_0666("/dev/" + n));
    ZOLT_CHILD_EXPECT(standard_nodes_work());
    ZOLT_CHILD_EXPECT(::access("/dev/vda", F_OK) != 0);  // only what was asked for
    return 0;
  });
  EXPECT_EQ(rc, 0);
  // Checked in the test process after the child is done, so a host with a node of the same name
  // would fail here too.
  for (const auto& n : names) EXPECT_NE(::access(("/dev/" + n).c_str(), F_OK), 0) << n << " leaked";
}

INSTANTIATE_TEST_SUITE_P(Table, DevnsOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& row) { return std::string(row.param.title); });

// Tests of this class run without a parameter, so they must not call GetParam.
class Devns : public DevnsOrder {};

TEST_F(Devns, BindsASourceFileAndCanLeaveOutStandardNodes) {
  char path[] = "/tmp/zolt_devns_src.XXXXXX";
  // mkstemp fills in the X's in place; from here on path is the real file's name.
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "card", 4), 4);
  ::close(fd);
  int rc = zolt::test::run_in_child([&] {
    std::string error;
    if (zolt::devns::enter_private_dev({{"zolt_pci0", path}}, {.standard_nodes = false}, &error) != 0) {
      std::fprintf(stderr, "enter_private_dev: %s\n", error.c_str());
      return 1;
    }
    // Four bytes read into eight zeroed ones leave a terminator for the string comparison.
    char buf[8] = {};
    int in = ::open("/dev/zolt_pci0", O_RDONLY);
    ZOLT_CHILD_EXPECT(in >= 0 && ::read(in, buf, sizeof buf) == 4 && std::string(buf) == "card");
    ::close(in);
    ZOLT_CHILD_EXPECT(::access("/dev/null", F_OK) != 0);
    return 0;
  });
  ::unlink(path);
  EXPECT_EQ(rc, 0);
}

// As openpty, script and the console open them: /dev/ptmx, then the
// terminal it names under /dev/pts.
TEST_F(Devns, OpensAPseudoTerminal) {
  int rc = zolt::test::run_in_child([] {
    std::string error;
    if (zolt::devns::enter_private_dev({{"zolt_pci0", ""}}, {}, &error) != 0) {
      std::fprintf(stderr, "enter_private_dev: %s\n", error.c_str());
      return 1;
    }
    // readlink adds no terminator; the zeroed buffer and the size less one supply it.
    char target[16] = {};
    ZOLT_CHILD_EXPECT(::readlink("/dev/ptmx", target, sizeof target - 1) > 0 && std::string(target) == "pts/ptmx");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The terminal must be granted and unlocked before its other end can be opened.
    ZOLT_CHILD_EXPECT(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const char* name = ::ptsname(master);
    ZOLT_CHILD_EXPECT(name && std::string(name).rfind("/dev/pts/", 0) == 0);
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ZOLT_CHILD_EXPECT(slave >= 0 && ::isatty(slave));
    char byte = 0;
    // A new terminal hands input over by whole lines, so without the newline the read would wait
    // forever.
    ZOLT_CHILD_EXPECT(::write(master, "x\n", 2) == 2 && ::read(slave, &byte, 1) == 1 && byte == 'x');
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(Devns, RefusesANameWithASlash) {
  int rc = zolt::test::run_in_child([] {
    std::string error;
    ZOLT_CHILD_EXPECT(zolt::devns::enter_private_dev({{"a/b", ""}}, {}, &error) == -1);
    ZOLT_CHILD_EXPECT(error.find("a/b") != std::string::npos);
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace

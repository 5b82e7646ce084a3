// zolt-cardsim run: the program's exit status, a clean stop whatever the
// program did (nothing mounted, no process left), and clear refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devns.h"

namespace {

const char* cardsim() { return ZOLT_CARDSIM_PATH; }

struct Outcome {
  int status = -1;
  std::string err;
};

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    if (!zolt::devns::available(&why)) GTEST_SKIP() << "no private /dev: " << why;
    char tmpl[] = "/tmp/zolt_runner_test.XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    tmp_ = tmpl;
  }
  void TearDown() override {
    if (tmp_.empty()) return;
    EXPECT_EQ(mounts_under(tmp_), 0) << "something is still mounted";
    EXPECT_TRUE(dir_empty(tmp_)) << "the runner's temp dir was left behind";
    std::system(("rm -rf " + tmp_ + " " + tmp_ + "k").c_str());
  }

  // Matches dir anywhere in a line, so mounts below it count too. Only the mounts in the test's
  // own mount namespace are listed here.
  static int mounts_under(const std::string& dir) {
    std::ifstream m("/proc/self/mountinfo");
    int n = 0;
    for (std::string line; std::getline(m, line);) n += line.find(dir) != std::string::npos;
    return n;
  }
  // A folder that can't be opened counts as empty.
  static bool dir_empty(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    int n = 0;
    while (dirent* e = d ? ::readdir(d) : nullptr) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    if (d) ::closedir(d);
    return n == 0;
  }

  // Runs zolt-cardsim with TMPDIR in this test's folder; stderr is captured.
  // `signal_after` > 0: SIGTERM to the runner after that many ms.
  Outcome cardsim_run(const std::vector<std::string>& args, int signal_after_ms = 0) {
    std::string err_path = tmp_ + ".stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("TMPDIR", tmp_.c_str(), 1);
      int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      std::vector<char*> argv{const_cast<char*>(cardsim())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(99);
    }
    if (signal_after_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(signal_after_ms));
      ::kill(pid, SIGTERM);
    }
    Outcome o;
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    std::ifstream in(err_path);
    std::stringstream ss;
    ss << in.rdbuf();
    o.err = ss.str();
    ::unlink(err_path.c_str());
    return o;
  }

  std::string tmp_;
};

struct StatusRow {
  const char* title;
  const char* script;  // for sh -c
  int status;
  friend void PrintTo(const StatusRow& r, std::ostream* os) { *os << r.title; }
};
const StatusRow kStatusRows[] = {
    {"exit_0", "test -f /dev/zolt_pci0 && test -n \"$ZOLT_CARDSIM_CONTROL\"", 0},
    {"exit_7", "exit 7", 7},
    {"killed_by_signal", "kill -KILL $$", 128 + SIGKILL},
    {"nodes_listed_in_order", "test \"$(ls -U /dev | grep zolt_pci | tr '\\n' ' ')\" = 'zolt_pci_kx40 zolt_pci0 '", 0},
    {"ctl_from_the_shell", "zolt-cardsim ctl ping && zolt-cardsim ctl nodes | grep -q 'node zolt_pci0'", 0},
    {"background_process_left", "sleep 1000 & setsid sleep 1001 & exit 3", 3},
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base
// beside Runner's.
class RunnerStatus : public Runner, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(RunnerStatus, ExitsAsTheProgramAndCleansUp) {
  std::string dir = std::string(cardsim()).substr(0, std::string(cardsim()).rfind('/'));
  std::string script = "PATH=" + dir + ":$PATH; " + GetParam().script;
  Outcome o = cardsim_run({"run", "--nodes=zolt_pci_kx40,zolt_pci0", "--keys", tmp_ + "k/keystore", "--empty-keys-ok", "--",
                           "sh", "-c", script});
  EXPECT_EQ(o.status, GetParam().status) << o.err;
  EXPECT_EQ(std::system("pgrep -f '^sleep 100[01]$' >/dev/null"), 256) << "a process of the program was left";
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerStatus, ::testing::ValuesIn(kStatusRows),
                         [](const auto& row) { return std::string(row.param.title); });

TEST_F(Runner, SigtermStopsTheProgramAndTheEmulator) {
  Outcome o = cardsim_run({"run", "--keys=" + tmp_ + "k/keystore", "--empty-keys-ok", "--", "sleep", "30"}, 500);
  EXPECT_EQ(o.status, 128 + SIGTERM) << o.err;
}

struct RefusalRow {
  const char* title;
  std::vector<std::string> args;
  int status;
  const char* message;
  friend void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.title; }
};

class RunnerRefuses : public Runner, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(RunnerRefuses, WithAClearMessage) {
  std::string bad_keys = tmp_ + ".badkeys";
  std::ofstream(bad_keys) << "0 1 not-hex - -\n";
  std::vector<std::string> args;
  for (auto a : GetParam().args) args.push_back(a == "BADKEYS" ? bad_keys : a);
  Outcome o = cardsim_run(args);
  ::unlink(bad_keys.c_str());
  ::unlink((bad_keys + ".lock").c_str());  // the key store locks even to read
  EXPECT_EQ(o.status, GetParam().status);
  EXPECT_NE(o.err.find(GetParam().message), std::string::npos) << o.err;
}

const RefusalRow kRefusals[] = {
    {"no_program", {"run"}, 2, "run needs -- PROGRAM"},
    {"bad_node_name", {"run", "--nodes", "a/b", "--", "true"}, 2, "bad node name"},
    {"unknown_option", {"run", "--frobnicate", "--", "true"}, 2, "unknown option --frobnicate"},
    {"bad_number", {"run", "--queue-depth", "many", "--", "true"}, 2, "--queue-depth: bad value"},
    {"bad_key_file", {"run", "--keys", "BADKEYS", "--", "true"}, 125, "line 1: bad hexadecimal text"},
    {"program_missing", {"run", "--", "/nonexistent/program"}, 127, "/nonexistent/program"},
    {"serve_without_mount", {"serve"}, 2, "serve needs --mount"},
};

INSTANTIATE_TEST_SUITE_P(Table, RunnerRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.title); });

}  // namespace

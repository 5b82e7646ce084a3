// zolt-cardsim's command line and `run`: the program's exit status, a clean
// stop whatever the program or the runner's killer did (nothing mounted, no
// process left, no temporary folder), and clear one-line refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zolt_cardsim/runner/devns.h"

namespace {

const char* cardsim() { return ZOLT_CARDSIM_PATH; }

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs zolt-cardsim with TMPDIR set to `tmp`, capturing its output in files
// beside it. `while_running` is called with the runner's pid.
Outcome run_cardsim(const std::string& tmp, const std::vector<std::string>& args,
                    const std::function<void(pid_t)>& while_running = {}, const std::string& cwd = "") {
  const std::string me = std::to_string(::getpid());
  const std::string out_path = tmp + ".stdout." + me, err_path = tmp + ".stderr." + me;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(98);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::unsetenv("ZOLT_CARDSIM_CONTROL");
    ::dup2(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    std::vector<char*> argv{const_cast<char*>(cardsim())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(99);
  }
  if (while_running) while_running(pid);
  Outcome o;
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  o.out = read_file(out_path);
  o.err = read_file(err_path);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return o;
}

int lines_of(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The fields of /proc/PID/stat after the command name: parent and process group.
bool parent_and_group(pid_t pid, pid_t* ppid, pid_t* pgrp) {
  std::string line = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = line.rfind(')');
  char state = 0;
  return close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, ppid, pgrp) == 3;
}

// The runner's daemon: its child that leads a process group of its own.
pid_t daemon_of(pid_t runner) {
  for (int tries = 0; tries < 1000; ++tries) {
    DIR* d = ::opendir("/proc");
    pid_t found = -1;
    while (dirent* e = d ? ::readdir(d) : nullptr) {
      pid_t pid = std::atoi(e->d_name), ppid = 0, pgrp = 0;
      if (pid > 0 && parent_and_group(pid, &ppid, &pgrp) && ppid == runner && pgrp == pid) found = pid;
    }
    if (d) ::closedir(d);
    if (found > 0) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Whether some process runs exactly `sleep N` for one of these N.
bool sleeping(std::initializer_list<int> seconds) {
  DIR* d = ::opendir("/proc");
  bool found = false;
  while (dirent* e = d && !found ? ::readdir(d) : nullptr) {
    if (std::atoi(e->d_name) <= 0) continue;
    std::string cmdline = read_file("/proc/" + std::string(e->d_name) + "/cmdline");
    for (int n : seconds) found |= cmdline == "sleep" + std::string(1, '\0') + std::to_string(n) + std::string(1, '\0');
  }
  if (d) ::closedir(d);
  return found;
}

// Until `done` holds, for at most 10 s.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct CommandLineRow {
  const char* title;
  std::vector<std::string> args;
  int status;
  const char* out;  // standard output holds this ("" for nothing)
  const char* err;  // standard error holds this, on one line ("" for nothing)
  friend void PrintTo(const CommandLineRow& r, std::ostream* os) { *os << r.title; }
};

const CommandLineRow kCommandLines[] = {
    {"help", {"--help"}, 0, "zolt-cardsim SUBCOMMAND --help", ""},
    {"help_lists_options_and_commands", {"--help"}, 0, "--pid-file=FILE         write the daemon's pid there once it is ready (serve)\n", ""},
    {"version", {"--version"}, 0, "zolt-cardsim 1.", ""},
    {"run_help", {"run", "--help"}, 0, "--if-unavailable=skip|fail", ""},
    {"serve_help", {"serve", "--help"}, 0, "--pid-file=FILE", ""},
    {"ctl_help", {"ctl", "--help"}, 0, "\n  fault write SCOPE errno=E|short=K [count=N] [after=M]\n", ""},
    {"nothing", {}, 2, "", "no subcommand given (see zolt-cardsim --help)"},
    {"unknown_subcommand", {"frob"}, 2, "", "unknown subcommand frob (see zolt-cardsim --help)"},
    {"unknown_option", {"run", "--frobnicate", "--", "true"}, 2, "", "unknown option --frobnicate (see zolt-cardsim run --help)"},
    {"unknown_option_with_value", {"serve", "--frob=1"}, 2, "", "unknown option --frob (see"},
    {"value_missing", {"run", "--nodes"}, 2, "", "--nodes needs a value"},
    {"no_program", {"run"}, 2, "", "run needs -- PROGRAM"},
    {"bad_node_name", {"run", "--nodes=a/b", "--", "true"}, 2, "", "bad node name"},
    {"bad_number", {"run", "--queue-depth", "many", "--", "true"}, 2, "", "--queue-depth: bad value"},
    {"mount_is_for_serve", {"run", "--mount", "/x", "--", "true"}, 2, "", "--mount is for serve"},
    {"serve_without_mount", {"serve"}, 2, "", "serve needs --mount"},
    {"bad_mode", {"run", "--mode", "fast", "--", "true"}, 2, "", "--mode: throughput or inline, not \"fast\""},
    {"bad_cpu_list", {"serve", "--mount", "/x", "--fuse-cpus", "3-1"}, 2, "", "--fuse-cpus: bad CPU list \"3-1\""},
    {"no_placement_and_a_list", {"run", "--no-placement", "--engine-cpus", "1", "--", "true"}, 2, "",
     "--no-placement with --fuse-cpus or --engine-cpus"},
    {"serve_extra_word", {"serve", "--mount", "/x", "now"}, 2, "", "unexpected argument now"},
    {"cards_with_nodes", {"run", "--cards", "2", "--nodes", "a,b", "--", "true"}, 2, "", "--cards with --nodes"},
    {"cards_zero", {"run", "--cards", "0", "--", "true"}, 2, "", "--cards: bad value \"0\" (1 to 64)"},
    {"card_keys_unknown_node", {"run", "--cards", "2", "--card-keys", "zolt_pci2=k", "--", "true"}, 2, "",
     "--card-keys: no card has a node zolt_pci2"},
    {"card_keys_without_file", {"serve", "--mount", "/x", "--card-keys", "zolt_pci0"}, 2, "", "expected NODE=FILE"},
    {"card_keys_twice", {"run", "--card-keys", "zolt_pci0=a", "--card-keys=zolt_pci0=b", "--", "true"}, 2, "",
     "zolt_pci0 given twice"},
    {"no_such_group", {"serve", "--mount", "/x", "--group", "no-such-group-zolt"}, 2, "", "--group"},
    {"ctl_without_command", {"ctl"}, 2, "", "ctl needs a command"},
    {"ctl_unknown_option", {"ctl", "--frob", "ping"}, 2, "", "unknown option --frob (see zolt-cardsim ctl --help)"},
    {"ctl_without_socket", {"ctl", "ping"}, 2, "", "no control socket: give --control PATH"},
    {"ctl_without_emulator", {"ctl", "--control=/nonexistent/socket", "ping"}, 1, "", "/nonexistent/socket"},
};

class CommandLine : public ::testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLine, StatusAndOutput) {
  const auto& row = GetParam();
  // A TMPDIR of the test's own: the captured output lands beside it, not in /.
  char tmpl[] = "/tmp/zolt_runner_cl.XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  Outcome o = run_cardsim(tmpl, row.args);
  ::rmdir(tmpl);
  EXPECT_EQ(o.status, row.status) << o.err;
  EXPECT_NE(o.out.find(row.out), std::string::npos) << o.out;
  EXPECT_EQ(o.out.empty(), !*row.out) << o.out;
  EXPECT_NE(o.err.find(row.err), std::string::npos) << o.err;
  EXPECT_EQ(lines_of(o.err), *row.err ? 1 : 0) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCommandLines),
                         [](const auto& row) { return std::string(row.param.title); });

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
    EXPECT_EQ(std::system(("rm -rf " + tmp_ + " " + tmp_ + "k").c_str()), 0);
  }

  static int mounts_under(const std::string& dir) {
    std::ifstream m("/proc/self/mountinfo");
    int n = 0;
    for (std::string line; std::getline(m, line);) n += line.find(dir) != std::string::npos;
    return n;
  }
  static bool dir_empty(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    int n = 0;
    while (dirent* e = d ? ::readdir(d) : nullptr) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    if (d) ::closedir(d);
    return n == 0;
  }

  Outcome cardsim_run(const std::vector<std::string>& args, const std::function<void(pid_t)>& while_running = {}) {
    return run_cardsim(tmp_, args, while_running);
  }
  std::vector<std::string> run_args(const std::vector<std::string>& program) {
    std::vector<std::string> args{"run", "--keys", tmp_ + "k/keystore", "--empty-keys-ok", "--"};
    args.insert(args.end(), program.begin(), program.end());
    return args;
  }
  // A shell command with zolt-cardsim on its PATH.
  static std::string shell(const std::string& script) {
    std::string dir = std::string(cardsim()).substr(0, std::string(cardsim()).rfind('/'));
    return "PATH=" + dir + ":$PATH; " + script;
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
    {"ctl_help_from_the_emulator", "zolt-cardsim ctl help | grep -qx 'command key delete ALG INDEX [[]node=NAME[]]'", 0},
    {"ctl_refusal", "zolt-cardsim ctl reset now 2>&1 | grep -qx 'zolt-cardsim: unexpected word now'", 0},
    {"nodes_0660", "test \"$(stat -c %a /dev/zolt_pci0)\" = 660", 0},
    {"background_process_left", "sleep 1000 & setsid sleep 1001 & exit 3", 3},
    {"openpty", "python3 -c 'import os; os.openpty()'", 0},
    {"script_gives_a_terminal", "script -qec tty /dev/null </dev/null | grep -q '^/dev/pts/'", 0},
#ifdef ZOLT_RUNNER_CONSOLE  // the console over the stand-in: its top menu, then 0 to leave
    {"console_in_a_terminal",
     "printf '0\\n' | ZOLT_CARD_STATE_DIR=${TMPDIR}k/state script -qec cardconsole /dev/null | grep -q '退出'", 0},
#endif
};

class RunnerStatus : public Runner, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(RunnerStatus, ExitsAsTheProgramAndCleansUp) {
  Outcome o = cardsim_run({"run", "--nodes=zolt_pci_kx40,zolt_pci0", "--keys", tmp_ + "k/keystore", "--empty-keys-ok",
                           "--", "sh", "-c", shell(GetParam().script)});
  EXPECT_EQ(o.status, GetParam().status) << o.err;
  if (std::string(GetParam().title) == "background_process_left") {  // other rows run beside it
    EXPECT_FALSE(sleeping({1000, 1001})) << "a process of the program was left";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerStatus, ::testing::ValuesIn(kStatusRows),
                         [](const auto& row) { return std::string(row.param.title); });

TEST_F(Runner, SigtermStopsTheProgramAndTheEmulator) {
  Outcome o = cardsim_run(run_args({"sleep", "30"}), [](pid_t runner) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(runner, SIGTERM);
  });
  EXPECT_EQ(o.status, 128 + SIGTERM) << o.err;
}

// A harness's time-out kills the runner outright: the program and what it
// started go with it, and the daemon unmounts and removes the temp dir.
TEST_F(Runner, KilledOutrightLeavesNothing) {
  const std::string ready = tmp_ + ".ready";
  Outcome o = cardsim_run(run_args({"sh", "-c", "sleep 1002 & setsid sleep 1003 & touch " + ready + "; sleep 1004"}),
                          [&](pid_t runner) {
                            EXPECT_TRUE(eventually([&] { return ::access(ready.c_str(), F_OK) == 0; }));
                            EXPECT_TRUE(eventually([] { return sleeping({1004}); }));
                            ::kill(runner, SIGKILL);
                          });
  ::unlink(ready.c_str());
  EXPECT_EQ(o.status, 128 + SIGKILL);
  EXPECT_TRUE(eventually([] { return !sleeping({1002, 1003, 1004}); })) << "the program outlived the runner";
  EXPECT_TRUE(eventually([&] { return dir_empty(tmp_) && mounts_under(tmp_) == 0; }));
}

TEST_F(Runner, AnEmulatorThatEndsFirstIsAFailure) {
  const std::string ready = tmp_ + ".ready";
  const std::string script = "touch " + ready + "; while zolt-cardsim ctl ping >/dev/null 2>&1; do sleep 0.05; done; sleep 0.5";
  Outcome o = cardsim_run(run_args({"sh", "-c", shell(script)}), [&](pid_t runner) {
    const bool up = eventually([&] { return ::access(ready.c_str(), F_OK) == 0; });
    const pid_t daemon = daemon_of(runner);
    EXPECT_TRUE(up && daemon > 0);
    ::kill(up && daemon > 0 ? daemon : runner, SIGTERM);  // the runner: so that the test ends
  });
  ::unlink(ready.c_str());
  EXPECT_EQ(o.status, 125) << o.err;
  EXPECT_NE(o.err.find("the emulator ended before the program"), std::string::npos) << o.err;
}

// The program runs on the FUSE threads' CPUs, and settings shows where each
// side went; on one CPU nothing is placed.
TEST_F(Runner, PlacesTheProgramWithTheFuseThreads) {
  cpu_set_t set;
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  const std::string script =
      "zolt-cardsim ctl settings | grep _cpus; grep Cpus_allowed_list /proc/self/status | tr -d '\\t'";
  struct Case {
    std::vector<std::string> options;
    std::string want;
  };
  std::string all;  // as the kernel lists them: runs of CPUs as FIRST-LAST
  for (std::size_t i = 0, j; i < cpus.size(); i = j + 1) {
    for (j = i; j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1;) ++j;
    all += (all.empty() ? "" : ",") + std::to_string(cpus[i]) + (j > i ? "-" + std::to_string(cpus[j]) : "");
  }
  std::vector<Case> cases{{{"--no-placement"}, "setting fuse_cpus -\nsetting engine_cpus -\nCpus_allowed_list:" + all + "\n"}};
  if (cpus.size() == 1) {
    cases.push_back({{}, cases[0].want});
  } else {
    const std::string a = std::to_string(cpus[0]), b = std::to_string(cpus[1]);
    cases.push_back({{"--fuse-cpus", b, "--engine-cpus", a},
                     "setting fuse_cpus " + b + "\nsetting engine_cpus " + a + "\nCpus_allowed_list:" + b + "\n"});
  }
  for (const auto& c : cases) {
    std::vector<std::string> args{"run", "--keys", tmp_ + "k/keystore", "--empty-keys-ok"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--", "sh", "-c", shell(script)});
    Outcome o = cardsim_run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.want) << (c.options.empty() ? "defaults" : c.options[0]);
  }
  if (cpus.size() < 2) return;
  // By default: one CPU for the program and the FUSE threads, the others for the engines.
  Outcome o = cardsim_run(run_args({"sh", "-c", shell(script)}));
  std::istringstream lines(o.out);
  std::string fuse, engines, program;
  std::getline(lines, fuse), std::getline(lines, engines), std::getline(lines, program);
  EXPECT_EQ(program, "Cpus_allowed_list:" + fuse.substr(std::string("setting fuse_cpus ").size())) << o.out;
  EXPECT_EQ(fuse.find(','), std::string::npos) << o.out;
  EXPECT_NE(engines, "setting engine_cpus -") << o.out;
}

// --keys relative to the current directory, as any program's file argument.
struct RelativeKeysRow {
  const char* title;
  const char* keys;  // KDIR: the key file's directory's own name
  friend void PrintTo(const RelativeKeysRow& r, std::ostream* os) { *os << r.title; }
};
const RelativeKeysRow kRelativeKeys[] = {
    {"bare_name", "keyfile"},
    {"dot_slash", "./keyfile"},
    {"dot_dot", "../KDIR/keyfile"},
    {"below", "sub/../keyfile"},
};

class RunnerRelativeKeys : public Runner, public ::testing::WithParamInterface<RelativeKeysRow> {};

TEST_P(RunnerRelativeKeys, ServesTheKeyFileNamedThere) {
  const std::string kdir = tmp_ + "k";
  ASSERT_EQ(::mkdir(kdir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((kdir + "/sub").c_str(), 0700), 0);
  std::ofstream(kdir + "/keyfile") << "0 7 0123456789ABCDEFFEDCBA9876543210 - relative\n";
  ::chmod((kdir + "/keyfile").c_str(), 0600);
  std::string keys = GetParam().keys;
  if (auto at = keys.find("KDIR"); at != std::string::npos) keys.replace(at, 4, kdir.substr(kdir.rfind('/') + 1));
  Outcome o = run_cardsim(tmp_, {"run", "--keys", keys, "--", "sh", "-c", shell("zolt-cardsim ctl key list")}, {}, kdir);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "key alg=0 index=7 secret_len=16 label=relative\n") << o.err;
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerRelativeKeys, ::testing::ValuesIn(kRelativeKeys),
                         [](const auto& row) { return std::string(row.param.title); });

// A TMPDIR too deep for a Unix socket's address there: the runner's folder
// goes to /tmp instead.
TEST_F(Runner, StartsUnderADeepTmpdir) {
  const std::string deep = tmp_ + "/" + std::string(100, 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  const std::string in_tmp = "case $ZOLT_CARDSIM_CONTROL in /tmp/zolt-cardsim.*) ;; *) exit 9;; esac";
  Outcome o = run_cardsim(deep, run_args({"sh", "-c", in_tmp}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(dir_empty(deep));
  ::rmdir(deep.c_str());
}

struct RefusalRow {
  const char* title;
  std::vector<std::string> args;
  int status;
  const char* message;
  friend void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.title; }
};

class RunnerRefuses : public Runner, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(RunnerRefuses, WithAClearMessageOnce) {
  std::string bad_keys = tmp_ + ".badkeys";
  std::ofstream(bad_keys) << "0 1 not-hex - -\n";
  const std::string no_keys = tmp_ + ".nokeys", empty_keys = tmp_ + ".emptykeys";
  std::ofstream(empty_keys) << "";
  // A file's name stands alone or after NODE= (--card-keys).
  const auto file = [&](const std::string& a) {
    return a == "BADKEYS" ? bad_keys : a == "NOKEYS" ? no_keys : a == "EMPTYKEYS" ? empty_keys : a;
  };
  std::vector<std::string> args;
  for (const auto& a : GetParam().args) {
    const auto eq = a.find('=');
    args.push_back(a.rfind("zolt_pci", 0) == 0 && eq != std::string::npos ? a.substr(0, eq + 1) + file(a.substr(eq + 1))
                                                                            : file(a));
  }
  Outcome o = cardsim_run(args);
  ::unlink(empty_keys.c_str());
  ::unlink((empty_keys + ".lock").c_str());
  ::unlink(bad_keys.c_str());
  ::unlink((bad_keys + ".lock").c_str());  // the key store locks even to read
  EXPECT_EQ(o.status, GetParam().status);
  EXPECT_EQ(count_of(o.err, GetParam().message), 1) << o.err;
}

const RefusalRow kRefusals[] = {
    {"bad_key_file", {"run", "--keys", "BADKEYS", "--", "true"}, 125, "line 1: bad hexadecimal text"},
    {"missing_key_file", {"run", "--keys", "NOKEYS", "--", "true"}, 125, "does not exist (--empty-keys-ok"},
    {"missing_card_key_file", {"run", "--cards", "2", "--keys", "EMPTYKEYS", "--card-keys", "zolt_pci1=NOKEYS", "--",
                               "true"}, 125, "does not exist (--empty-keys-ok"},
    {"bad_card_key_file", {"run", "--cards", "2", "--keys", "NOKEYS", "--empty-keys-ok", "--card-keys",
                           "zolt_pci1=BADKEYS", "--", "true"}, 125, "line 1: bad hexadecimal text"},
    {"program_missing", {"run", "--keys", "NOKEYS", "--empty-keys-ok", "--", "/nonexistent/program"}, 127,
     "/nonexistent/program"},
};

INSTANTIATE_TEST_SUITE_P(Table, RunnerRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.title); });

}  // namespace

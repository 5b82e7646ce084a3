// zolt-cardsim's command line and `run`: the program's exit status, a clean
// stop whatever the program or the runner's killer did (nothing mounted, no
// process left, no temporary folder), and clear one-line refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zolt_cardsim/runner/devns.h"

namespace {

// Starts zolt-cardsim as a child process and judges it from outside, by its exit status, its
// captured output and what it leaves in /proc, the mount table and its temporary folder. Every
// test goes through run_cardsim, which forks, lets a callback act on the running process, then
// waits and collects an Outcome. The command-line table needs no device, while tests on the Runner
// fixture are skipped where FUSE or a private /dev can't be had. That fixture's TearDown expects
// tmp_ to be empty and unmounted, so key files and markers go beside it, under names such as tmp_
// + "k" or tmp_ + ".ready".
const char* cardsim() { return ZOLT_CARDSIM_PATH; }

// A file that can't be opened reads as empty text. The /proc scans below depend on this, since a
// process can end between being listed and being read.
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
  // The files lie outside tmp because tests expect that folder to be empty afterwards; the pid
  // keeps test processes apart. tmp must be absolute when cwd is given, since the child opens
  // these names after its chdir and the parent reads them from its own directory.
  const std::string me = std::to_string(::getpid());
  const std::string out_path = tmp + ".stdout." + me, err_path = tmp + ".stderr." + me;
  pid_t pid = ::fork();
  if (pid == 0) {
    // 98 means the directory change failed and 99 below that the program could not be executed, so
    // neither is mistaken for a status the tests expect.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(98);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::unsetenv("ZOLT_CARDSIM_CONTROL");
    ::dup2(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    // The pointers borrow the strings in args, which live until execv replaces the process.
    std::vector<char*> argv{const_cast<char*>(cardsim())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(99);
  }
  // Called straight after the fork, perhaps before the child has reached execv, so a callback must
  // itself wait for the state it needs. As waitpid comes later, the pid can't have been given to
  // another process yet, even if the runner has already ended.
  if (while_running) while_running(pid);
  Outcome o;
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  // Follows the shell's convention: exit 7 gives 7, death by SIGKILL gives 128 + 9 = 137. A runner
  // that exits with 137 and one that is itself killed therefore look the same here.
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  o.out = read_file(out_path);
  o.err = read_file(err_path);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return o;
}

// Counts newlines, so text after the last newline is not counted as a line.
int lines_of(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The search moves on by one character after a match, so overlapping matches count: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The fields of /proc/PID/stat after the command name: parent and process group.
bool parent_and_group(pid_t pid, pid_t* ppid, pid_t* pgrp) {
  // The command name stands in parentheses and may itself hold spaces or a ')', so parsing starts
  // after the last one. From "12 (a) b) S 1 12" it reads state S, parent 1 and group 12. For a
  // process that is gone the line is empty and the result is false.
  std::string line = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = line.rfind(')');
  char state = 0;
  return close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, ppid, pgrp) == 3;
}

// The runner's daemon: its child that leads a process group of its own.
pid_t daemon_of(pid_t runner) {
  // The daemon may not exist yet when this is called, so /proc is scanned again every 10 ms, up to
  // 1000 times, before giving up with -1.
  for (int tries = 0; tries < 1000; ++tries) {
    DIR* d = ::opendir("/proc");
    pid_t found = -1;
    while (dirent* e = d ? ::readdir(d) : nullptr) {
      // atoi gives 0 for entries that are not processes, such as "self", and the test for pid > 0
      // drops them.
      pid_t pid = std::atoi(e->d_name), ppid = 0, pgrp = 0;
      // A group leader has its own pid as its group. If several children of the runner qualify,
      // the last one listed is taken.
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
  // The scan covers the processes of the whole machine, not just those of one test, so callers
  // pick unusual durations (1000 to 1004) that other programs are unlikely to use.
  DIR* d = ::opendir("/proc");
  bool found = false;
  while (dirent* e = d && !found ? ::readdir(d) : nullptr) {
    if (std::atoi(e->d_name) <= 0) continue;
    std::string cmdline = read_file("/proc/" + std::string(e->d_name) + "/cmdline");
    // The kernel ends each argument with a zero byte, so "sleep 1000" reads as "sleep", zero,
    // "1000", zero. Comparing the whole text leaves out a shell that merely has the words in its
    // script, and also a zombie, whose command line is empty.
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
  // One last look, so that a condition met during the final sleep still counts.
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

// Status 2 stands for a command line that is refused, 1 for a valid ctl command that finds no
// emulator. Paths such as /x need not exist, because those rows are refused before the path
// matters.
const CommandLineRow kCommandLines[] = {
    {"help", {"--help"}, 0, "zolt-cardsim SUBCOMMAND --help", ""},
    {"help_lists_options_and_commands",
     {"--help"},
     0,
     "--pid-file=FILE         write the daemon's pid there once it is ready (serve)\n",
     ""},
    {"version", {"--version"}, 0, "zolt-cardsim 1.", ""},
    {"run_help", {"run", "--help"}, 0, "--if-unavailable=skip|fail", ""},
    {"help_prints_the_defaults",
     {"serve", "--help"},
     0,
     "--engine-spin-us=US     an idle engine looks for work this long before it sleeps (default 300 where the engines "
     "have CPUs of their own, else 0)\n",
     ""},
    {"serve_help", {"serve", "--help"}, 0, "--pid-file=FILE", ""},
    {"ctl_help", {"ctl", "--help"}, 0, "\n  fault write SCOPE errno=E|short=K [count=N] [after=M]\n", ""},
    {"nothing", {}, 2, "", "no subcommand given (see zolt-cardsim --help)"},
    {"unknown_subcommand", {"frob"}, 2, "", "unknown subcommand frob (see zolt-cardsim --help)"},
    {"unknown_option",
     {"run", "--frobnicate", "--", "true"},
     2,
     "",
     "unknown option --frobnicate (see zolt-cardsim run --help)"},
    {"unknown_option_with_value", {"serve", "--frob=1"}, 2, "", "unknown option --frob (see"},
    {"value_missing", {"run", "--nodes"}, 2, "", "--nodes needs a value"},
    {"no_program", {"run"}, 2, "", "run needs -- PROGRAM"},
    {"bad_node_name", {"run", "--nodes=a/b", "--", "true"}, 2, "", "bad node name"},
    {"bad_number", {"run", "--queue-depth", "many", "--", "true"}, 2, "", "--queue-depth: bad value"},
    {"mount_is_for_serve", {"run", "--mount", "/x", "--", "true"}, 2, "", "--mount is for serve"},
    {"serve_without_mount", {"serve"}, 2, "", "serve needs --mount"},
    {"bad_mode", {"run", "--mode", "fast", "--", "true"}, 2, "", "--mode: throughput or inline, not \"fast\""},
    {"bad_cpu_list", {"serve", "--mount", "/x", "--fuse-cpus", "3-1"}, 2, "", "--fuse-cpus: bad CPU list \"3-1\""},
    {"no_placement_and_a_list",
     {"run", "--no-placement", "--engine-cpus", "1", "--", "true"},
     2,
     "",
     "--no-placement with --fuse-cpus or --engine-cpus"},
    {"serve_extra_word", {"serve", "--mount", "/x", "now"}, 2, "", "unexpected argument now"},
    {"cards_with_nodes", {"run", "--cards", "2", "--nodes", "a,b", "--", "true"}, 2, "", "--cards with --nodes"},
    {"cards_zero", {"run", "--cards", "0", "--", "true"}, 2, "", "--cards: bad value \"0\" (1 to 64)"},
    {"card_keys_unknown_node",
     {"run", "--cards", "2", "--card-keys", "zolt_pci2=k", "--", "true"},
     2,
     "",
     "--card-keys: no card has a node zolt_pci2"},
    {"card_keys_without_file", {"serve", "--mount", "/x", "--card-keys", "zolt_pci0"}, 2, "", "expected NODE=FILE"},
    {"card_keys_twice",
     {"run", "--card-keys", "zolt_pci0=a", "--card-keys=zolt_pci0=b", "--", "true"},
     2,
     "",
     "zolt_pci0 given twice"},
    {"no_such_group", {"serve", "--mount", "/x", "--group", "no-such-group-zolt"}, 2, "", "--group"},
    {"ctl_without_command", {"ctl"}, 2, "", "ctl needs a command"},
    {"ctl_unknown_option", {"ctl", "--frob", "ping"}, 2, "", "unknown option --frob (see zolt-cardsim ctl --help)"},
    {"ctl_without_socket", {"ctl", "ping"}, 2, "", "no control socket: give --control PATH"},
    {"ctl_without_emulator", {"ctl", "--control=/nonexistent/socket", "ping"}, 1, "", "/nonexistent/socket"},
    // A secret as a word is refused before the socket is even looked for.
    {"ctl_key_set_secret_as_a_word",
     {"ctl", "--control=/nonexistent/socket", "key", "set", "sm4", "3", "00112233445566778899aabbccddeeff"},
     2,
     "",
     "key set takes no secret on the command line, where every user can read it: give - and"},
    {"ctl_key_set_without_secret",
     {"ctl", "--control=/nonexistent/socket", "key", "set", "sm4", "3"},
     2,
     "",
     "key set needs ALG INDEX and - for the secret"},
    {"ctl_secret_file_elsewhere",
     {"ctl", "--control=/nonexistent/socket", "--secret-file=/x", "ping"},
     2,
     "",
     "--secret-file is for key set"},
    {"ctl_secret_file_missing",
     {"ctl", "--control=/nonexistent/socket", "--secret-file=/nonexistent/secret", "key", "set", "0", "1", "-"},
     2,
     "",
     "the secret file /nonexistent/secret: No such file or directory"},
};

class CommandLine : public ::testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLine, StatusAndOutput) {
  const auto& row = GetParam();
  // A TMPDIR of the test's own: the captured output lands beside it, not in /.
  char tmpl[] = "/tmp/zolt_runner_cl.XXXXXX";
  // mkdtemp writes the folder's real name into tmpl, which is then passed on as TMPDIR.
  ASSERT_TRUE(::mkdtemp(tmpl));
  Outcome o = run_cardsim(tmpl, row.args);
  ::rmdir(tmpl);
  EXPECT_EQ(o.status, row.status) << o.err;
  // An empty expected text is found at position 0, so this line alone would accept any output; the
  // next one demands that output is empty exactly when the row says so.
  EXPECT_NE(o.out.find(row.out), std::string::npos) << o.out;
  EXPECT_EQ(o.out.empty(), !*row.out) << o.out;
  EXPECT_NE(o.err.find(row.err), std::string::npos) << o.err;
  // A refusal must be one complete line, newline included, and a success must leave standard error
  // without any.
  EXPECT_EQ(lines_of(o.err), *row.err ? 1 : 0) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCommandLines),
                         [](const auto& row) { return std::string(row.param.title); });

// ctl sends nothing to, and believes nothing from, a socket another user
// listens at (any user may bind one at a path in a shared folder).
TEST(CtlPeer, RefusesASocketServedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  constexpr uid_t kNobody = 65534;
  char tmpl[] = "/tmp/zolt_ctl_peer.XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const std::string dir = tmpl, path = dir + "/control";
  ASSERT_EQ(::chmod(tmpl, 0777), 0);
  // ready tells the test that the socket is listening, and heard carries back whatever ctl sent to
  // it.
  int ready[2], heard[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(heard), 0);
  const pid_t listener = ::fork();
  if (listener == 0) {  // answers "ok" to anything, and tells the test what it was sent
    // The group has to be dropped first: once the user is no longer root, the process may not
    // change its group.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 1) != 0) ::_exit(2);
    ::chmod(path.c_str(), 0777);
    (void)!::write(ready[1], "r", 1);
    // The answer is written before anything is read, so a client that trusted this peer would find
    // its "ok" already waiting.
    const int c = ::accept(s, nullptr, nullptr);
    (void)!::write(c, "ok\n", 3);
    char buf[256];
    // If ctl hangs up without sending, n is 0 and nothing goes into the heard pipe.
    const ssize_t n = ::read(c, buf, sizeof buf);
    (void)!::write(heard[1], buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(heard[1]);
  char r = 0;
  // Blocks until the listener has bound its socket. The test's own write end is closed above, so a
  // listener that exits early gives 0 here instead of a wait without end.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  Outcome o = run_cardsim(dir, {"ctl", "--control", path, "ping"});
  ::kill(listener, SIGKILL);
  ::waitpid(listener, nullptr, 0);
  char buf[256];
  // By now the listener is dead and both write ends are closed, so an empty pipe reads as end of
  // file at once. A listener still waiting in accept would hold the pipe open and block this read.
  EXPECT_LE(::read(heard[0], buf, sizeof buf), 0) << "something was sent";
  ::close(ready[0]);
  ::close(heard[0]);
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("control socket " + path + ": served by user 65534"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("neither root nor this user; nothing sent"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // GTEST_SKIP returns from SetUp, so tmp_ stays empty and TearDown knows there is nothing to
    // check.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    if (!zolt::devns::available(&why)) GTEST_SKIP() << "no private /dev: " << why;
    char tmpl[] = "/tmp/zolt_runner_test.XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    tmp_ = tmpl;
  }
  void TearDown() override {
    // Needed after a skip or a failed mkdtemp: an empty name is found in every line of the mount
    // table, so mounts_under would count all mounts of the machine.
    if (tmp_.empty()) return;
    EXPECT_EQ(mounts_under(tmp_), 0) << "something is still mounted";
    EXPECT_TRUE(dir_empty(tmp_)) << "the runner's temp dir was left behind";
    EXPECT_EQ(std::system(("rm -rf " + tmp_ + " " + tmp_ + "k").c_str()), 0);
  }

  static int mounts_under(const std::string& dir) {
    std::ifstream m("/proc/self/mountinfo");
    int n = 0;
    // Matches the name anywhere in the line, so mounts in folders below dir count as well.
    for (std::string line; std::getline(m, line);) n += line.find(dir) != std::string::npos;
    return n;
  }
  // A folder that can't be opened, for instance because it is gone, counts as empty.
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
  // The key store's folder is not created here; --empty-keys-ok lets the runner start without the
  // file. Options must come before the "--", since what follows belongs to the program.
  std::vector<std::string> run_args(const std::vector<std::string>& program) {
    std::vector<std::string> args{"run", "--keys", tmp_ + "k/keystore", "--empty-keys-ok", "--"};
    args.insert(args.end(), program.begin(), program.end());
    return args;
  }
  // A shell command with zolt-cardsim on its PATH.
  static std::string shell(const std::string& script) {
    // Keeps what stands before the last slash, so /a/bin/zolt-cardsim gives /a/bin; the path must
    // contain a slash. $PATH is left for the shell that runs the script to expand.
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
// ls -U lists without sorting, so that row sees the directory's own order, and tr turns the last
// newline into the trailing space it expects. In killed_by_signal, $$ is the shell itself, so the
// program dies of the signal. The secret-file row creates the file under umask 077, then loosens
// it to 640 and checks both the refusal and that key 5 was not stored.
const StatusRow kStatusRows[] = {
    {"exit_0", "test -f /dev/zolt_pci0 && test -n \"$ZOLT_CARDSIM_CONTROL\"", 0},
    {"exit_7", "exit 7", 7},
    {"killed_by_signal", "kill -KILL $$", 128 + SIGKILL},
    {"nodes_listed_in_order", "test \"$(ls -U /dev | grep zolt_pci | tr '\\n' ' ')\" = 'zolt_pci_kx40 zolt_pci0 '", 0},
    {"ctl_from_the_shell", "zolt-cardsim ctl ping && zolt-cardsim ctl nodes | grep -q 'node zolt_pci0'", 0},
    {"ctl_help_from_the_emulator", "zolt-cardsim ctl help | grep -qx 'command key delete ALG INDEX [[]node=NAME[]]'",
     0},
    {"ctl_refusal", "zolt-cardsim ctl reset now 2>&1 | grep -qx 'zolt-cardsim: unexpected word now'", 0},
    {"nodes_0660", "test \"$(stat -c %a /dev/zolt_pci0)\" = 660", 0},
    {"background_process_left", "sleep 1000 & setsid sleep 1001 & exit 3", 3},
    {"openpty", "python3 -c 'import os; os.openpty()'", 0},
    {"ctl_key_set_from_standard_input",
     "printf ' 00112233445566778899aabbccddeeff\\n' | zolt-cardsim ctl key set sm4 3 - - stdin && "
     "zolt-cardsim ctl key list | grep -qx 'key alg=0 index=3 secret_len=16 label=stdin'",
     0},
    {"ctl_key_set_from_a_file",
     "mkdir -p ${TMPDIR}k && f=${TMPDIR}k/secret && (umask 077 && echo 00112233445566778899AABBCCDDEEFF >$f) && "
     "zolt-cardsim ctl --secret-file $f key set sm4 4 - && zolt-cardsim ctl key list | grep -q 'index=4 secret_len=16' "
     "&& "
     "chmod 640 $f && ! zolt-cardsim ctl --secret-file $f key set sm4 5 - 2>${TMPDIR}k/err && "
     "grep -q \"permissions 0640 for the secret file $f are too open\" ${TMPDIR}k/err && "
     "! zolt-cardsim ctl key list | grep -q index=5",
     0},
    {"script_gives_a_terminal", "script -qec tty /dev/null </dev/null | grep -q '^/dev/pts/'", 0},
#ifdef ZOLT_RUNNER_CONSOLE  // the console over the stand-in: its top menu, then 0 to leave
    {"console_in_a_terminal",
     "printf '0\\n' | ZOLT_CARD_STATE_DIR=${TMPDIR}k/state script -qec cardconsole /dev/null | grep -q '退出'", 0},
#endif
};

// Being a Runner as well, every row also passes through TearDown's checks for mounts and leftover
// files.
class RunnerStatus : public Runner, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(RunnerStatus, ExitsAsTheProgramAndCleansUp) {
  Outcome o = cardsim_run({"run", "--nodes=zolt_pci_kx40,zolt_pci0", "--keys", tmp_ + "k/keystore", "--empty-keys-ok",
                           "--", "sh", "-c", shell(GetParam().script)});
  EXPECT_EQ(o.status, GetParam().status) << o.err;
  if (std::string(GetParam().title) == "background_process_left") {  // other rows run beside it
    // Looked at once, without eventually, so the runner must have ended these processes before it
    // exits. The second sleep runs under setsid, in a session of its own, so signalling the
    // shell's process group would not reach it.
    EXPECT_FALSE(sleeping({1000, 1001})) << "a process of the program was left";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerStatus, ::testing::ValuesIn(kStatusRows),
                         [](const auto& row) { return std::string(row.param.title); });

TEST_F(Runner, SigtermStopsTheProgramAndTheEmulator) {
  // The pause gives the runner time to get the program going before the signal arrives. The
  // expected status is 128 + 15 = 143, well before the 30 s sleep would end with 0.
  Outcome o = cardsim_run(run_args({"sleep", "30"}), [](pid_t runner) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(runner, SIGTERM);
  });
  EXPECT_EQ(o.status, 128 + SIGTERM) << o.err;
}

// A harness's time-out kills the runner outright: the program and what it
// started go with it, and the daemon unmounts and removes the temp dir.
TEST_F(Runner, KilledOutrightLeavesNothing) {
  // Kept beside tmp_ because TearDown wants that folder empty. The script touches it only after
  // launching both background sleeps.
  const std::string ready = tmp_ + ".ready";
  Outcome o = cardsim_run(run_args({"sh", "-c", "sleep 1002 & setsid sleep 1003 & touch " + ready + "; sleep 1004"}),
                          [&](pid_t runner) {
                            EXPECT_TRUE(eventually([&] { return ::access(ready.c_str(), F_OK) == 0; }));
                            // The last sleep starts after the marker is touched, so it needs a
                            // wait of its own; otherwise the kill could come before it exists.
                            EXPECT_TRUE(eventually([] { return sleeping({1004}); }));
                            ::kill(runner, SIGKILL);
                          });
  ::unlink(ready.c_str());
  EXPECT_EQ(o.status, 128 + SIGKILL);
  // The runner is already dead when run_cardsim returns, so the clean-up goes on without it and
  // has to be polled for, both here and for the folder and mounts below.
  EXPECT_TRUE(eventually([] { return !sleeping({1002, 1003, 1004}); })) << "the program outlived the runner";
  EXPECT_TRUE(eventually([&] { return dir_empty(tmp_) && mounts_under(tmp_) == 0; }));
}

TEST_F(Runner, AnEmulatorThatEndsFirstIsAFailure) {
  const std::string ready = tmp_ + ".ready";
  // The program pings until the emulator stops answering and then lives half a second longer, so
  // the runner sees the emulator end while the program is still running.
  const std::string script =
      "touch " + ready + "; while zolt-cardsim ctl ping >/dev/null 2>&1; do sleep 0.05; done; sleep 0.5";
  Outcome o = cardsim_run(run_args({"sh", "-c", shell(script)}), [&](pid_t runner) {
    const bool up = eventually([&] { return ::access(ready.c_str(), F_OK) == 0; });
    // If the marker or the daemon does not show up, the signal goes to the runner instead, which
    // ends the program's loop and lets the test fail rather than hang.
    const pid_t daemon = daemon_of(runner);
    EXPECT_TRUE(up && daemon > 0);
    ::kill(up && daemon > 0 ? daemon : runner, SIGTERM);  // the runner: so that the test ends
  });
  ::unlink(ready.c_str());
  // 125 is the runner's own failure, set apart from the program's statuses; the refusals at the
  // end of the tests use it too.
  EXPECT_EQ(o.status, 125) << o.err;
  EXPECT_NE(o.err.find("the emulator ended before the program"), std::string::npos) << o.err;
}

// By default the program keeps every CPU it was started with and nothing is
// placed, so no engine looks for work and SM4 is done in the write; with --fuse-cpus
// the program goes with the FUSE threads, the engines take the rest and spin
// there. settings shows what was chosen.
TEST_F(Runner, PlacesThreadsOnlyAsAskedAndSpinsOnlyOnCpusOfTheEngines) {
  // The runner inherits this process's CPU set, so the expected texts are built from it instead of
  // assuming CPUs 0 to N-1.
  cpu_set_t set;
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  // Collects the CPUs in ascending order, which the joining of neighbours into runs below depends
  // on.
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  // tr removes the tab the kernel puts after the colon, so the last line reads like
  // "Cpus_allowed_list:0-3".
  const std::string script =
      "zolt-cardsim ctl settings | grep -E '_cpus|spin|mode'; grep Cpus_allowed_list /proc/self/status | tr -d '\\t'";
  struct Case {
    std::vector<std::string> options;
    std::string want;
  };
  std::string all;  // as the kernel lists them: runs of CPUs as FIRST-LAST
  // j runs to the end of each unbroken stretch, and the next one starts after it. For CPUs 0, 1, 2
  // and 5 the first pass gives "0-2" and the second, with i and j both at 3, adds ",5".
  for (std::size_t i = 0, j; i < cpus.size(); i = j + 1) {
    for (j = i; j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1;) ++j;
    all += (all.empty() ? "" : ",") + std::to_string(cpus[i]) + (j > i ? "-" + std::to_string(cpus[j]) : "");
  }
  // Unplaced, a short service time is still spun, by as many engines at once as there are CPUs.
  const std::string unplaced =
      "setting spin_us 50\nsetting mode inline\nsetting engine_spin_us 0\nsetting spin_engines " +
      std::to_string(cpus.size()) +
      "\nsetting fuse_cpus -\nsetting engine_cpus -\n"
      "Cpus_allowed_list:" +
      all + "\n";
  // Giving no option must have the same result as --no-placement.
  std::vector<Case> cases{{{"--no-placement"}, unplaced}, {{}, unplaced}};
  // Separate CPUs for the engines and the FUSE threads need at least two; with one, only the
  // unplaced cases run.
  if (cpus.size() > 1) {
    const std::string a = std::to_string(cpus[0]), b = std::to_string(cpus[1]);
    // The program's own CPU list is expected to be b, the FUSE CPU, and the single engine CPU a
    // allows one spinning engine.
    cases.push_back({{"--fuse-cpus", b, "--engine-cpus", a},
                     "setting spin_us 50\nsetting mode throughput\nsetting engine_spin_us 300\nsetting spin_engines 1\n"
                     "setting fuse_cpus " +
                         b + "\nsetting engine_cpus " + a + "\nCpus_allowed_list:" + b + "\n"});
    // What the user set stays, spinning included, on CPUs shared with the program.
    cases.push_back({{"--engine-spin-us", "100", "--mode", "throughput"},
                     "setting spin_us 50\nsetting mode throughput\nsetting engine_spin_us 100\nsetting spin_engines 8\n"
                     "setting fuse_cpus -\nsetting engine_cpus -\nCpus_allowed_list:" +
                         all + "\n"});
  }
  for (const auto& c : cases) {
    std::vector<std::string> args{"run", "--keys", tmp_ + "k/keystore", "--empty-keys-ok"};
    // The case's options go in ahead of the "--", or they would be handed to the program.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--", "sh", "-c", shell(script)});
    Outcome o = cardsim_run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    // The whole output is compared, so the order in which settings prints its lines matters as
    // well.
    EXPECT_EQ(o.out, c.want) << (c.options.empty() ? "defaults" : c.options[0]);
  }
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
  // sub stays empty, but it must exist for the path sub/../keyfile to be walked.
  ASSERT_EQ(::mkdir((kdir + "/sub").c_str(), 0700), 0);
  // The fields come back in the listing below: algorithm 0, index 7, 32 hexadecimal digits for 16
  // secret bytes, and the label.
  std::ofstream(kdir + "/keyfile") << "0 7 0123456789ABCDEFFEDCBA9876543210 - relative\n";
  ::chmod((kdir + "/keyfile").c_str(), 0600);
  std::string keys = GetParam().keys;
  // KDIR becomes the last part of kdir, since the folder's name is known only at run time. For
  // /tmp/zolt_runner_test.AbC123k the row "../KDIR/keyfile" turns into
  // "../zolt_runner_test.AbC123k/keyfile", which leads out of the current directory and back in.
  if (auto at = keys.find("KDIR"); at != std::string::npos) keys.replace(at, 4, kdir.substr(kdir.rfind('/') + 1));
  Outcome o =
      run_cardsim(tmp_, {"run", "--keys", keys, "--", "sh", "-c", shell("zolt-cardsim ctl key list")}, {}, kdir);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "key alg=0 index=7 secret_len=16 label=relative\n") << o.err;
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerRelativeKeys, ::testing::ValuesIn(kRelativeKeys),
                         [](const auto& row) { return std::string(row.param.title); });

// A key file replaced by a symbolic link is refused (the key store follows
// no link there): the card keeps its keys, and says so in its log and to
// every key command until the file is good again.
TEST_F(Runner, SaysWhenAChangedKeyFileIsRefused) {
  const std::string kdir = tmp_ + "k", keys = kdir + "/keyfile";
  ASSERT_EQ(::mkdir(kdir.c_str(), 0700), 0);
  std::ofstream(keys) << "0 7 0123456789ABCDEFFEDCBA9876543210 - mine\n";
  ::chmod(keys.c_str(), 0600);
  // The script runs in kdir, so its bare file names mean the key file itself. Each "!" turns an
  // expected refusal into success; if ctl accepted the link, the chain would stop there with a
  // failing status.
  const std::string script =
      "zolt-cardsim ctl key list && mv keyfile real && ln -s real keyfile && "
      "! zolt-cardsim ctl key list && ! zolt-cardsim ctl key list && rm keyfile && mv real keyfile && "
      "zolt-cardsim ctl key list";
  Outcome o = run_cardsim(tmp_, {"run", "--keys", keys, "--", "sh", "-c", shell(script)}, {}, kdir);
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string listed = "key alg=0 index=7 secret_len=16 label=mine\n";
  // Only the first and last listings print to standard output; the two refused ones in between
  // must add nothing.
  EXPECT_EQ(o.out, listed + listed) << o.err;
  const std::string refused = "key file " + keys + " changed and is refused (" + keys +
                              ": a symbolic link); the card still serves the keys read before";
  // Prefix and newline are part of the search, so only complete messages count.
  EXPECT_EQ(count_of(o.err, "zolt-cardsim: " + refused + "\n"), 3) << o.err;  // the log once, each ctl once
}

// OPENSSL_CONF is for the program: one that leaves OpenSSL without a random
// source (a provider that is absent) does not reach the emulator's.
TEST_F(Runner, TakesNoOpensslConfigurationFromTheProgramsEnvironment) {
  // The test sets the variable in its own environment for the runner to inherit, and unsets it
  // after the run so that later tests in this process don't get it.
  const std::string conf = tmp_ + "k.cnf";
  std::ofstream(conf) << "openssl_conf = init\n[init]\nproviders = providers\n[providers]\nabsent = absent\n"
                         "[absent]\nmodule = /nonexistent/absent-provider.so\nactivate = 1\n";
  ::setenv("OPENSSL_CONF", conf.c_str(), 1);
  // The script drops the variable before calling zoltcard, so a failure would come from the
  // emulator's side and not from zoltcard reading the bad configuration.
  Outcome o = cardsim_run(run_args({"sh", "-c", shell("unset OPENSSL_CONF; zoltcard random 16 --hex")}));
  ::unsetenv("OPENSSL_CONF");
  ::unlink(conf.c_str());
  EXPECT_EQ(o.status, 0) << o.err;
  // 16 bytes make 32 hexadecimal digits, and the newline makes 33.
  EXPECT_EQ(o.out.size(), 33u) << o.out;
}

// A TMPDIR too deep for a Unix socket's address there: the runner's folder
// goes to /tmp instead.
TEST_F(Runner, StartsUnderADeepTmpdir) {
  // With tmp_ at 28 characters this path is 28 + 1 + 100 = 129 long, more than the 108 bytes Linux
  // has for a Unix socket's path, even before a file name is added.
  const std::string deep = tmp_ + "/" + std::string(100, 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  // The matching branch does nothing and leaves status 0; any other location of the control socket
  // ends the program with 9.
  const std::string in_tmp = "case $ZOLT_CARDSIM_CONTROL in /tmp/zolt-cardsim.*) ;; *) exit 9;; esac";
  Outcome o = run_cardsim(deep, run_args({"sh", "-c", in_tmp}));
  EXPECT_EQ(o.status, 0) << o.err;
  // The folder is removed after this check, because TearDown would otherwise count it as something
  // left in tmp_.
  EXPECT_TRUE(dir_empty(deep));
  ::rmdir(deep.c_str());
}

// A TMPDIR another user can change is not used: the runner's folder goes
// to /tmp, and nothing is made or removed in it.
struct TmpdirRow {
  const char* title;
  mode_t mode;
  uid_t owner;  // 0: the test's own
  bool link;    // TMPDIR a link to a good folder
  const char* why;
  friend void PrintTo(const TmpdirRow& r, std::ostream* os) { *os << r.title; }
};
// Each row has a single flaw, so its message can have only one cause: the other user's folder is
// not writable by others, the writable one keeps its owner, and the link leads to a folder with
// mode 0700.
const TmpdirRow kTmpdirs[] = {
    {"another_users", 0755, 65534, false, "owned by user 65534, neither root nor this user"},
    {"writable_by_others", 0777, 0, false, "writable by group or others"},
    {"a_link", 0700, 0, true, "a symbolic link or not a directory"},
};

class RunnerTmpdir : public Runner, public ::testing::WithParamInterface<TmpdirRow> {};

TEST_P(RunnerTmpdir, IsUsedOnlyWhenNoOtherUserCanChangeIt) {
  const auto& row = GetParam();
  if (row.owner != 0 && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  // folder is the real directory and tmpdir the path handed to the runner; they differ only in the
  // link row.
  const std::string kdir = tmp_ + "k", folder = kdir + "/tmp", tmpdir = row.link ? kdir + "/link" : folder;
  ASSERT_EQ(::mkdir(kdir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // Set separately because the umask cuts the mode given to mkdir: under umask 022, 0777 would
  // arrive as 0755 and the writable_by_others row would test nothing.
  ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
  if (row.owner) {
    ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
  }
  if (row.link) {
    ASSERT_EQ(::symlink(folder.c_str(), tmpdir.c_str()), 0);
  }
  const std::string in_tmp = "case $ZOLT_CARDSIM_CONTROL in /tmp/zolt-cardsim.*/control) ;; *) exit 9;; esac";
  Outcome o = run_cardsim(tmpdir, run_args({"sh", "-c", in_tmp}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("zolt-cardsim: TMPDIR " + tmpdir + ": " + (row.link ? tmpdir + ": " : folder + ": ") + row.why +
                       "; using /tmp\n"),
            std::string::npos)
      << o.err;
  // Looks in the real folder, so in the link row anything made through the link would show up as
  // well.
  EXPECT_TRUE(dir_empty(folder));
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerTmpdir, ::testing::ValuesIn(kTmpdirs),
                         [](const auto& row) { return std::string(row.param.title); });

struct RefusalRow {
  const char* title;
  std::vector<std::string> args;
  int status;
  const char* message;
  friend void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.title; }
};

class RunnerRefuses : public Runner, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(RunnerRefuses, WithAClearMessageOnce) {
  // These files stand beside tmp_, not inside it, so that TearDown finds the folder empty even
  // after a refused start.
  std::string bad_keys = tmp_ + ".badkeys";
  std::ofstream(bad_keys) << "0 1 not-hex - -\n";
  const std::string fifo_keys = tmp_ + ".fifokeys";
  ASSERT_EQ(::mkfifo(fifo_keys.c_str(), 0600), 0);
  // no_keys is only a name and no file is made for it. Writing an empty string below still creates
  // the other file, which is the difference between NOKEYS and EMPTYKEYS.
  const std::string no_keys = tmp_ + ".nokeys", empty_keys = tmp_ + ".emptykeys";
  std::ofstream(empty_keys) << "";
  // A file's name stands alone or after NODE= (--card-keys).
  const auto file = [&](const std::string& a) {
    // Tables are built before the temporary folder has a name, so rows use these words in place of
    // paths; any other argument passes through unchanged.
    return a == "BADKEYS"     ? bad_keys
           : a == "NOKEYS"    ? no_keys
           : a == "EMPTYKEYS" ? empty_keys
           : a == "FIFOKEYS"  ? fifo_keys
                              : a;
  };
  std::vector<std::string> args;
  for (const auto& a : GetParam().args) {
    const auto eq = a.find('=');
    // Only arguments that begin with a node name are split: "zolt_pci1=NOKEYS" keeps "zolt_pci1="
    // and has the rest replaced by the path.
    args.push_back(a.rfind("zolt_pci", 0) == 0 && eq != std::string::npos ? a.substr(0, eq + 1) + file(a.substr(eq + 1))
                                                                          : file(a));
  }
  Outcome o = cardsim_run(args);
  ::unlink(empty_keys.c_str());
  ::unlink((empty_keys + ".lock").c_str());
  ::unlink(bad_keys.c_str());
  ::unlink(fifo_keys.c_str());
  ::unlink((bad_keys + ".lock").c_str());  // the key store locks even to read
  EXPECT_EQ(o.status, GetParam().status);
  // Counted rather than merely found, so a message that is printed twice fails as well.
  EXPECT_EQ(count_of(o.err, GetParam().message), 1) << o.err;
}

// 125 is for a runner that refuses to start and 127, as in a shell, for a program that can't be
// found. In the two card-key rows the first card's keys are acceptable, so the complaint must come
// from the second card's file.
const RefusalRow kRefusals[] = {
    {"bad_key_file", {"run", "--keys", "BADKEYS", "--", "true"}, 125, "line 1: bad hexadecimal text"},
    // Opening it for reading would wait for a writer: refused at once instead.
    {"fifo_key_file", {"run", "--keys", "FIFOKEYS", "--", "true"}, 125, ".fifokeys: not a regular file"},
    {"missing_key_file", {"run", "--keys", "NOKEYS", "--", "true"}, 125, "does not exist (--empty-keys-ok"},
    {"missing_card_key_file",
     {"run", "--cards", "2", "--keys", "EMPTYKEYS", "--card-keys", "zolt_pci1=NOKEYS", "--", "true"},
     125,
     "does not exist (--empty-keys-ok"},
    {"bad_card_key_file",
     {"run", "--cards", "2", "--keys", "NOKEYS", "--empty-keys-ok", "--card-keys", "zolt_pci1=BADKEYS", "--", "true"},
     125,
     "line 1: bad hexadecimal text"},
    {"program_missing",
     {"run", "--keys", "NOKEYS", "--empty-keys-ok", "--", "/nonexistent/program"},
     127,
     "/nonexistent/program"},
};

INSTANTIATE_TEST_SUITE_P(Table, RunnerRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.title); });

}  // namespace

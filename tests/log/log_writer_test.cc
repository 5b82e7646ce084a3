// The exported writers and getters, through the shipped shared library.
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "child.h"
#include "log.h"
#include "log_files.h"

namespace zolt::test {
namespace {

void set_full_path(const std::string& path) { std::snprintf(g_logFullPath, sizeof g_logFullPath, "%s", path.c_str()); }

// Points the log at a private file; puts the settings back afterwards so that
// other cases see the values the library starts with.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_level_ = g_logLevel;
    saved_size_ = g_logFileSize;
    // The whole array is copied, not just the text up to the terminator, so TearDown puts back the
    // buffer byte for byte.
    std::memcpy(saved_path_.data(), g_logFullPath, saved_path_.size());
    set_full_path(log_);
    // Level 3 lets through the levels these cases use, and 1 << 30 bytes (1073741824) keeps
    // rotation out of the way unless a case lowers the limit.
    g_logLevel = 3;
    g_logFileSize = 1 << 30;
  }
  void TearDown() override {
    g_logLevel = saved_level_;
    g_logFileSize = saved_size_;
    std::memcpy(g_logFullPath, saved_path_.data(), saved_path_.size());
  }

  // The text after the line header; fails the case when the header does not match.
  std::string after_header(int level, const std::string& func) {
    const std::string text = read_file(log_);
    std::smatch m;
    // Anchored at the start only: the header must open the file, and whatever follows it, further
    // lines included, is returned. A case that writes more than once must remove the file in
    // between.
    const std::regex header("^" + header_pattern(level, func));
    EXPECT_TRUE(std::regex_search(text, m, header)) << text;
    // Without a match the whole text comes back, so the caller's own comparison shows what was
    // really written.
    return m.empty() ? text : m.suffix().str();
  }

  TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it; members are built in declaration
  // order.
  const std::string log_ = dir_.file("t.log");

 private:
  int saved_level_ = 0;
  int saved_size_ = 0;
  std::array<char, sizeof g_logFullPath> saved_path_{};
};

TEST_F(LogFileTest, LineHasHeaderMessageAndNewline) {
  _log_error("zolt_pcie_open_fd", 2, "open fd[%d] from zolt pcie hsm", 5);
  const std::string text = read_file(log_);
  const std::regex line("^" + header_pattern(2, "zolt_pcie_open_fd") + R"(open fd\[5\] from zolt pcie hsm\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  const std::string thread = "[thread-" + std::to_string(pthread_self()) + "]";
  EXPECT_NE(text.find(thread), std::string::npos) << text;
}

TEST_F(LogFileTest, MessageEndingInNewlineLeavesEmptyLine) {
  _log_error("f", 1, "line %d check failed, check field[0x%08X--0x%08X], errno is %d\n", 502, 9u, 5u, 259);
  EXPECT_EQ(after_header(1, "f"), "line 502 check failed, check field[0x00000009--0x00000005], errno is 259\n\n");
}

TEST_F(LogFileTest, TraceDumpLayout) {
  std::array<unsigned char, 17> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xf0 + i);
  struct Case {
    const void* data;
    int length;
    const char* tail;
  };
  const Case cases[] = {
      {bytes.data(), 8, "trace [req] length 8\nf0 f1 f2 f3 f4 f5 f6 f7 \n"},
      {bytes.data(), 9, "trace [req] length 9\nf0 f1 f2 f3 f4 f5 f6 f7   f8 \n"},
      {bytes.data(), 17, "trace [req] length 17\nf0 f1 f2 f3 f4 f5 f6 f7   f8 f9 fa fb fc fd fe ff \n00 \n"},
      {nullptr, 16, "trace [req] length 16\n"},
      {bytes.data(), 0, "trace [req] length 0\n"},
      {bytes.data(), -1, "trace [req] length 4294967295\n"},
  };
  for (const Case& c : cases) {
    std::remove(log_.c_str());
    _log_trace("zolt_pcie_cmd_run", 3, "req", c.data, c.length);
    EXPECT_EQ(after_header(3, "zolt_pcie_cmd_run"), c.tail) << "length " << c.length;
  }
}

TEST_F(LogFileTest, LinesAboveTheLevelWriteNothing) {
  struct Case {
    int configured;
    int level;
    bool written;
  };
  // A line is written when its level is at most the configured one, so 0 turns everything off.
  const Case cases[] = {{0, 1, false}, {1, 2, false}, {2, 3, false}, {1, 1, true}, {3, 3, true}};
  for (const Case& c : cases) {
    std::remove(log_.c_str());
    g_logLevel = c.configured;
    _log_error("f", c.level, "x");
    _log_trace("f", c.level, "t", "ab", 2);
    // Both writers have run by now, so a missing file proves that neither of them wrote. A file
    // that exists shows only that at least one did.
    EXPECT_EQ(file_exists(log_), c.written) << c.configured << "/" << c.level;
  }
}

TEST_F(LogFileTest, RotatesAtTheLimitReplacingTheBackup) {
  const std::string backup = log_ + "_bak";
  struct Case {
    std::size_t existing;
    bool rotated;
  };
  // The limit is compared with the size before the new line is added: at 999 the line is appended
  // although the file then passes 1000, while at exactly 1000 the file is moved away first.
  const Case cases[] = {{999, false}, {1000, true}, {1001, true}};
  g_logFileSize = 1000;
  for (const Case& c : cases) {
    const std::string old_text(c.existing, 'o');
    write_file(log_, old_text);
    write_file(backup, "stale backup");
    _log_error("f", 1, "next");
    const std::string now = read_file(log_);
    // After a rotation the file holds just the new line; substr then returns fewer than c.existing
    // characters, which cannot equal the old text.
    EXPECT_EQ(now.substr(0, c.existing) == old_text, !c.rotated) << c.existing;
    EXPECT_EQ(read_file(backup), c.rotated ? old_text : "stale backup") << c.existing;
    EXPECT_EQ(now.size() < 100, c.rotated) << c.existing;
  }
}

TEST_F(LogFileTest, FileIsCreatedOwnerOnly) {
  // The umask and the size limit are changed in a child, so neither change reaches the cases that
  // run later.
  EXPECT_EQ(run_in_child([&] {
              ::umask(0);  // so the mode seen is the one the library asks for
              _log_error("f", 1, "first");
              struct stat st {};
              ZOLT_CHILD_EXPECT(::stat(log_.c_str(), &st) == 0);
              // The mask 07777 also covers the setuid, setgid and sticky bits, so none of those
              // may be set either.
              ZOLT_CHILD_EXPECT((st.st_mode & 07777) == 0600);
              g_logFileSize = 1;  // the next line rotates, then creates a fresh file
              _log_error("f", 1, "second");
              ZOLT_CHILD_EXPECT(::stat(log_.c_str(), &st) == 0);
              ZOLT_CHILD_EXPECT((st.st_mode & 07777) == 0600);
              // The backup proves that the second line did rotate, and so that the mode just
              // checked belongs to a newly created file.
              ZOLT_CHILD_EXPECT(file_exists(log_ + "_bak"));
              return 0;
            }),
            0);
}

// Root passes the permission checks a planted file is meant to meet, so as root
// the case runs as nobody (65534), in the directory the case's files live in,
// handed to that user first. The exit status is the child's failed line.
int as_ordinary_user(const std::string& dir, const std::function<int()>& body) {
  return run_in_child([&] {
    if (::geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      // The directory is handed over while the child is still root; afterwards it would no longer
      // have the right to do so.
      ZOLT_CHILD_EXPECT(::chown(dir.c_str(), kNobody, kNobody) == 0);
      // The order matters: groups first, user last, because a process that has given up root can
      // no longer change its groups. Setting the real, effective and saved ids together leaves no
      // way back to root.
      ZOLT_CHILD_EXPECT(::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                        ::setresuid(kNobody, kNobody, kNobody) == 0);
    }
    return body();
  });
}

// Whatever stands at the log's name is written only when it is the user's own
// regular file with that one name; a wider mode is narrowed first.
TEST_F(LogFileTest, WritesOnlyToItsOwnFileAtTheName) {
  // In the same directory as the log, so a hard link between the two stays within one file system.
  const std::string other = dir_.file("other");
  const struct {
    const char* name;
    std::function<bool(const std::string& log, const std::string& other)> plant;
    bool written;
  } cases[] = {
      {"link to a file of the user's",
       [](const std::string& log, const std::string& target) {
         // The target starts empty, so any byte found in it later came through the log's name.
         write_file(target, "");
         return ::symlink(target.c_str(), log.c_str()) == 0;
       },
       false},
      {"second name of a file",
       [](const std::string& log, const std::string& target) {
         write_file(target, "");
         return ::link(target.c_str(), log.c_str()) == 0;
       },
       false},
      {"file made 0666",
       [](const std::string& log, const std::string&) {
         write_file(log, "");
         // The mode is set explicitly because the umask could have narrowed it when the file was
         // created.
         return ::chmod(log.c_str(), 0666) == 0;
       },
       true},
  };
  for (const auto& c : cases) {
    // The result is 0 when the body ran to its end, otherwise the line of the check that failed in
    // the child.
    const int failed_line = as_ordinary_user(dir_.file(""), [&] {
      ZOLT_CHILD_EXPECT(c.plant(log_, other));
      _log_error("f", 1, "secret line");
      struct stat st {};
      ZOLT_CHILD_EXPECT(::stat(log_.c_str(), &st) == 0);
      if (c.written) {
        ZOLT_CHILD_EXPECT(read_file(log_).ends_with("[f]: secret line\n"));
        ZOLT_CHILD_EXPECT((st.st_mode & 07777) == 0600);
      } else {
        // Both refused rows lead to this file, one by symbolic link and one by hard link, so
        // reading it covers either way of writing through the name.
        ZOLT_CHILD_EXPECT(read_file(other).empty());
      }
      return 0;
    });
    EXPECT_EQ(failed_line, 0) << c.name;
    // The names must be free for the next row, since symlink and link fail on an existing name.
    // Removing a symbolic link takes away the link, not its target.
    std::remove(log_.c_str());
    std::remove(other.c_str());
  }
}

// A root program does not append to a file another user made at the name.
TEST_F(LogFileTest, RefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  write_file(log_, "");
  ASSERT_EQ(::chown(log_.c_str(), 65534, 65534), 0);
  // Open to everyone, so the permission bits are no reason to refuse; the case above shows that a
  // 0666 file of the user's own is written.
  ASSERT_EQ(::chmod(log_.c_str(), 0666), 0);
  errno = EXDEV;
  _log_error("f", 1, "secret line");
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(read_file(log_), "");
}

TEST_F(LogFileTest, ErrnoIsKept) {
  struct Case {
    const char* name;
    int configured;
    std::string path;
    bool trace;
  };
  // Covers three ways out of each writer: the line is written, it is filtered by level, or the
  // open fails because the directory "missing" does not exist.
  const Case cases[] = {
      {"written line", 3, log_, false},
      {"written trace", 3, log_, true},
      {"filtered line", 0, log_, false},
      {"filtered trace", 0, log_, true},
      {"open fails", 3, dir_.file("missing/t.log"), false},
      {"open fails, trace", 3, dir_.file("missing/t.log"), true},
  };
  for (const Case& c : cases) {
    g_logLevel = c.configured;
    set_full_path(c.path);
    // Set right before the call, because the steps that prepare the row may change errno
    // themselves.
    errno = EXDEV;
    if (c.trace) {
      _log_trace("f", 1, "t", "abc", 3);
    } else {
      _log_error("f", 1, "%s", "x");
    }
    EXPECT_EQ(errno, EXDEV) << c.name;
  }
  // A failed open must not lead the library to create the missing directory.
  EXPECT_FALSE(file_exists(dir_.file("missing")));
}

// Before any settings reload the library writes to "./log_zolt_api_" at level 1.
TEST(LogInitialSettings, FirstLinesGoToTheInitialName) {
  TempDir dir;
  EXPECT_EQ(run_in_child([&] {
              ZOLT_CHILD_EXPECT(std::strcmp(g_logFullPath, "./log_zolt_api_") == 0);
              ZOLT_CHILD_EXPECT(g_logLevel == 1);
              ZOLT_CHILD_EXPECT(g_logFileSize == 104857600);
              // The initial path is relative, so the child moves into the temporary directory; the
              // parent's working directory stays as it was.
              ZOLT_CHILD_EXPECT(::chdir(dir.file("").c_str()) == 0);
              _log_error("f", 2, "not written");
              ZOLT_CHILD_EXPECT(!file_exists("log_zolt_api_"));
              _log_error("f", 1, "written");
              // The initial path is used as it stands: the file is named exactly "log_zolt_api_",
              // without pid or extension.
              ZOLT_CHILD_EXPECT(read_file("log_zolt_api_").ends_with("[f]: written\n"));
              return 0;
            }),
            0);
}

// Each row runs in a child with exactly that variable set (or unset).
struct EnvCase {
  const char* variable;
  const char* value;  // nullptr: unset
  long expected;
};

class LogEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(LogEnvironment, GetterParsesTheVariable) {
  const EnvCase& c = GetParam();
  EXPECT_EQ(run_in_child([&] {
              if (c.value == nullptr) {
                ::unsetenv(c.variable);
              } else {
                ::setenv(c.variable, c.value, 1);
              }
              const bool level = std::strcmp(c.variable, "ZOLT_API_LOG_LEVEL") == 0;
              const long got = level ? _log_level() : _log_filesize();
              if (got != c.expected) {
                std::fprintf(stderr, "%s=%s gave %ld\n", c.variable, c.value ? c.value : "(unset)", got);
                return 1;
              }
              return 0;
            }),
            0);
}

// Rows must use these constants, not equal literals: the name generator below compares the pointer
// with kLevel.
constexpr const char* kLevel = "ZOLT_API_LOG_LEVEL";
constexpr const char* kSize = "ZOLT_API_LOG_SIZE";

INSTANTIATE_TEST_SUITE_P(Table, LogEnvironment,
                         ::testing::Values(EnvCase{kLevel, nullptr, 1}, EnvCase{kLevel, "0", 0}, EnvCase{kLevel, "", 0},
                                           EnvCase{kLevel, "verbose", 0}, EnvCase{kLevel, "4", 1},
                                           EnvCase{kLevel, "-1", 1}, EnvCase{kLevel, "3", 3},
                                           EnvCase{kLevel, "  +2", 2}, EnvCase{kLevel, "2abc", 2},
                                           EnvCase{kSize, nullptr, 104857600}, EnvCase{kSize, "0", 104857600},
                                           EnvCase{kSize, "-5", 104857600}, EnvCase{kSize, "big", 104857600},
                                           EnvCase{kSize, "1000", 1000}, EnvCase{kSize, "2147483647", 2147483647},
                                           EnvCase{kSize, "2147483648", 2147483647},
                                           EnvCase{kSize, "99999999999999999999", 2147483647}),
                         [](const ::testing::TestParamInfo<EnvCase>& row) {
                           const EnvCase& c = row.param;
                           std::string name = std::string(c.variable == kLevel ? "level_" : "size_") +
                                              std::to_string(row.index) + "_" + (c.value ? c.value : "unset");
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(LogEnvironmentText, PathAndNameAreReturnedAsSet) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* path;
    const char* name;
  };
  // Only an unset variable gives the default; an empty one is returned empty, and "/tmp" gets no
  // slash added.
  const Case cases[] = {{nullptr, "./", "log_zolt_api_"}, {"", "", ""}, {"/tmp", "/tmp", "/tmp"}};
  for (const Case& c : cases) {
    EXPECT_EQ(run_in_child([&] {
                for (const char* v : {"ZOLT_API_LOG_PATH", "ZOLT_API_LOG_FILENAME"}) {
                  if (c.value == nullptr) {
                    ::unsetenv(v);
                  } else {
                    ::setenv(v, c.value, 1);
                  }
                }
                ZOLT_CHILD_EXPECT(std::strcmp(_log_filepath(), c.path) == 0);
                ZOLT_CHILD_EXPECT(std::strcmp(_log_filename(), c.name) == 0);
                return 0;
              }),
              0)
        << (c.value ? c.value : "(unset)");
  }
}

std::string run_probe(const std::string& program) {
  // The shell sets the variables for the probe alone, so this process's environment is left
  // unchanged.
  const std::string command =
      "ZOLT_API_LOG_LEVEL=3 ZOLT_API_LOG_PATH=/var/log/ ZOLT_API_LOG_FILENAME=chosen_ ZOLT_API_LOG_SIZE=1000 " +
      program;
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  // If popen fails the text is empty, and the caller's comparison fails.
  return out;
}

// A program started with more rights than its caller (here setgid) takes no log
// settings from the caller's environment; an ordinary one takes them all.
TEST(LogEnvironmentText, AProgramWithMoreRightsIgnoresTheSettings) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a setgid program needs root";
  const std::string plain = ZOLT_LOG_ENV_PROBE;
  // On a nosuid mount the kernel ignores the setgid bit, so the copy would run as an ordinary
  // program and the case could show nothing.
  struct statvfs fs {};
  if (::statvfs(plain.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0)
    GTEST_SKIP() << "the build tree is mounted nosuid";
  // The copy sits beside the original, on the file system that was just checked.
  const std::string setgid = plain + "_setgid";
  std::filesystem::copy_file(plain, setgid, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::chown(setgid.c_str(), 0, 65534), 0);
  // The mode comes after chown, because Linux clears the setgid bit of an executable when its
  // owner or group changes.
  ASSERT_EQ(::chmod(setgid.c_str(), 02755), 0);
  // The ordinary run shows that the settings do reach the probe; without it, the defaults expected
  // below could simply mean that they never arrived.
  EXPECT_EQ(run_probe(plain), "secure=0 level=3 path=[/var/log/] name=[chosen_] size=1000\n");
  EXPECT_EQ(run_probe(setgid), "secure=1 level=1 path=[./] name=[log_zolt_api_] size=104857600\n");
  std::remove(setgid.c_str());
}

}  // namespace
}  // namespace zolt::test

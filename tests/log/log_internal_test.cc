// The log unit's internals, linked in directly: the path composition, the
// timestamp, and installing settings while other threads write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "log.h"
#include "log/log_internal.h"
#include "log/log_settings.h"
#include "log_files.h"

namespace zolt::test {
namespace {

using zolt::log::compose_log_path;
using zolt::log::install_settings;

TEST(ComposeLogPath, JoinsWithoutSeparatorAndCutsAt250) {
  const std::string stem240(240, 's');
  struct Case {
    std::string dir;
    std::string stem;
    unsigned pid;
    std::string expected;
  };
  const Case cases[] = {
      {"./", "log_zolt_api_", 4242, "./log_zolt_api_4242.log"},
      {"/tmp", "log_zolt_api_", 7, "/tmplog_zolt_api_7.log"},
      {"", "", 4294967295u, "4294967295.log"},
      // 240 + "/" + "12345" + ".log" = 250 characters: fits exactly.
      {"/", stem240, 12345, "/" + stem240 + "12345.log"},
      // One more digit: the last character is cut off.
      {"/", stem240, 123456, "/" + stem240 + "123456.lo"},
      {std::string(300, 'd'), "x", 1, std::string(250, 'd')},
  };
  for (const Case& c : cases) {
    const auto path = compose_log_path(c.dir.c_str(), c.stem.c_str(), c.pid);
    EXPECT_EQ(std::string(path.data()), c.expected);
    EXPECT_LE(std::strlen(path.data()), 250u);
  }
}

TEST(Timestamp, MillisecondsAreCutFromSixDigitMicroseconds) {
  struct Case {
    const char* tz;
    time_t seconds;
    suseconds_t micros;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC0", 0, 5, "1970-01-01T00:00:00.000+0000"},
      {"UTC0", 0, 42007, "1970-01-01T00:00:00.042+0000"},
      {"UTC0", 0, 999999, "1970-01-01T00:00:00.999+0000"},
      {"CST-8", 1709618829, 42007, "2024-03-05T14:07:09.042+0800"},
      {"EST5", 1709618829, 100000, "2024-03-05T01:07:09.100-0500"},
  };
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved ? saved : "";
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    std::array<char, zolt::log::kTimestampSize> out{};
    EXPECT_STREQ(zolt::log::format_timestamp({c.seconds, c.micros}, out), c.expected);
  }
  saved ? ::setenv("TZ", saved_tz.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
}

// The reload's steps as the library runs them, so the environment can be
// checked end to end: settings from the getters, then a line.
void install_from_environment(const TempDir& dir) {
  const auto path = compose_log_path(dir.file("").c_str(), _log_filename(), 1);
  install_settings(_log_level(), static_cast<int>(_log_filesize()), path.data());
}

TEST(LogLevelFromEnvironment, OffWritesNothingAndCreatesNoFile) {
  struct Case {
    const char* value;  // nullptr: unset
    int highest_written;
  };
  const Case cases[] = {{"0", 0}, {"", 0}, {"off", 0}, {"4", 1}, {"-1", 1}, {nullptr, 1}, {"2", 2}, {"3", 3}};
  for (const Case& c : cases) {
    TempDir dir;
    EXPECT_EQ(run_in_child([&] {
                c.value ? ::setenv("ZOLT_API_LOG_LEVEL", c.value, 1) : ::unsetenv("ZOLT_API_LOG_LEVEL");
                ::unsetenv("ZOLT_API_LOG_FILENAME");
                install_from_environment(dir);
                for (int level = 1; level <= 3; ++level) _log_error("f", level, "at %d", level);
                const std::string text = read_file(dir.file("log_zolt_api_1.log"));
                for (int level = 1; level <= 3; ++level) {
                  const bool found = text.find("at " + std::to_string(level)) != std::string::npos;
                  ZOLT_CHILD_EXPECT(found == (level <= c.highest_written));
                }
                ZOLT_CHILD_EXPECT(dir.names().size() == (c.highest_written > 0 ? 1u : 0u));
                return 0;
              }),
              0)
        << (c.value ? c.value : "(unset)");
  }
}

// Writers run flat out while another thread keeps switching the log between
// two files: every line must land whole in one of them, and no file of any
// other name (a half-copied path) may appear.
TEST(InstallSettings, WritersNeverSeeAHalfInstalledPath) {
  TempDir dir;
  const std::string a = dir.file("a.log");
  const std::string b = dir.file("bbbbbbbbbbbbbbbbbbbbbbbb_other.log");
  constexpr int kWriters = 6;
  constexpr int kLines = 2000;
  install_settings(3, 1 << 30, a.c_str());

  std::atomic<int> writers_left{kWriters};
  std::thread installer([&] {
    for (bool to_b = true; writers_left.load() > 0; to_b = !to_b) {
      install_settings(3, 1 << 30, to_b ? b.c_str() : a.c_str());
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) _log_error("writer", 3, "w%d n%d %s", w, i, "payload-end");
      writers_left.fetch_sub(1);
    });
  }
  for (auto& t : writers) t.join();
  installer.join();

  EXPECT_EQ(dir.names(), (std::set<std::string>{"a.log", "bbbbbbbbbbbbbbbbbbbbbbbb_other.log"}));
  const std::regex line(header_pattern(3, "writer") + R"(w(\d) n(\d+) payload-end)");
  std::set<std::pair<int, int>> seen;
  for (const std::string& path : {a, b}) {
    for (const std::string& l : lines_of(read_file(path))) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l;
      EXPECT_TRUE(seen.emplace(std::stoi(m[1]), std::stoi(m[2])).second) << l;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kLines));
  install_settings(1, 104857600, "./log_zolt_api_");
}

// A fork taken while another thread is inside a line must not leave the
// child's log lock held: the child's first line would hang for ever.
TEST(InstallSettings, ForkDuringALineLeavesTheChildALogThatWorks) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  install_settings(3, 1 << 30, fifo.c_str());
  // This writer holds log_mutex while its open waits for a reader of the FIFO.
  std::thread writer([] { _log_error("writer", 1, "into the fifo"); });
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int fd = ::open(fifo.c_str(), O_RDONLY);
    char buf[256];
    while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {
    }
    if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string own = dir.file("child.log");
  const int rc = run_in_child([&] {
    ::alarm(10);  // a hung child fails the case instead of the whole run
    install_settings(3, 1 << 30, own.c_str());
    _log_error("child", 1, "own line");
    ZOLT_CHILD_EXPECT(read_file(own).ends_with("[child]: own line\n"));
    return 0;
  });
  writer.join();
  reader.join();
  EXPECT_EQ(rc, 0);
  install_settings(1, 104857600, "./log_zolt_api_");
}

}  // namespace
}  // namespace zolt::test

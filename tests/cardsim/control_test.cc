// The control interface in-process: the parser's refusals, each naming the
// word at fault, and the socket server's limits (connections reaped and
// bounded, a line's length).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zolt_cardsim/client/cardsim_client.h"
#include "zolt_cardsim/control/control.h"
#include "zolt_cardsim/control/control_server.h"
#include "zolt_cardsim/model/card_set.h"

namespace zolt::cardsim {
namespace {

// Runs control commands against one in-process card, either directly or over a socket. run() hands
// a line to the parser and returns the whole answer, while serve() starts a ControlServer in the
// temporary directory for connect() or a RawConnection to talk to. The server is built on the card
// and the card on the key file, so they are made in that order, and TearDown() drops the server
// first and then the card. Tests that need other settings replace card_ and do so with no server
// running.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zolt_control_test.XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    // The card is given a raw pointer to this key file, which therefore has to exist first and
    // outlive it.
    keys_ = std::make_unique<KeyFile>(dir_ + "/keystore");
    card_ = std::make_unique<Card>(std::vector<std::string>{"zolt_pci0"}, Settings{}, keys_.get());
  }
  void TearDown() override {
    server_.reset();
    card_.reset();
    // The socket and the key file live in this directory, so it goes only after the server and the
    // card.
    EXPECT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
  }
  std::string run(const std::string& line) { return run_control_command(*card_, *keys_, line); }

  void serve(ControlLimits limits = {}) {
    server_ = std::make_unique<ControlServer>(*card_, *keys_, limits);
    const Status started = server_->start(socket_path());
    ASSERT_TRUE(started) << started.error();
  }
  std::string socket_path() const { return dir_ + "/control"; }
  std::optional<Client> connect() { return Client::connect(socket_path(), nullptr); }

  std::string dir_;
  std::unique_ptr<KeyFile> keys_;
  std::unique_ptr<Card> card_;
  std::unique_ptr<ControlServer> server_;
};

// One refused command. The title becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct RefusalRow {
  const char* title;
  const char* line;
  const char* names;  // the error message holds this
  // GoogleTest finds this by its name and prints the title in place of the row's raw bytes.
  friend void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.title; }
};

// The numeric rows sit one past a limit: 4294967296 is 2^32, 2147483648 is 2^31 and 0x10000 is
// 2^16. AcceptsTheLargestValuesThatFit holds the values just below them.
const RefusalRow kRefusals[] = {
    {"status_past_32_bits", "fault answer node=zolt_pci0 status=4294967296", "status=4294967296"},
    {"delay_ms_past_32_bits", "fault answer node=zolt_pci0 delay_ms=4294967296", "delay_ms=4294967296"},
    {"delay_us_past_32_bits", "fault answer node=zolt_pci0 delay_us=4294967296", "delay_us=4294967296"},
    {"count_past_int", "fault write node=zolt_pci0 errno=EIO count=2147483648", "count=2147483648"},
    {"count_zero", "fault write node=zolt_pci0 errno=EIO count=0", "count=0"},
    {"count_twice", "fault write node=zolt_pci0 errno=EIO count=2 count=3", "count= given twice"},
    {"handle_not_a_number", "frames handle=seven", "handle=seven"},
    {"pid_negative", "handles pid=-1", "pid=-1"},
    {"reset_with_a_word", "reset now", "unexpected word now"},
    {"ping_with_a_word", "ping please", "unexpected word please"},
    {"clear_with_two_words", "clear faults records", "unexpected word records"},
    {"never_and_more", "fault answer node=zolt_pci0 never later", "unexpected word later"},
    {"fault_write_with_a_word", "fault write node=zolt_pci0 errno=EIO twice", "unexpected word twice"},
    {"two_answer_modes", "fault answer node=zolt_pci0 status=1 cut=3", "exactly one"},
    {"short_on_a_read", "fault read node=zolt_pci0 short=3", "short="},
    {"errno_and_short", "fault write node=zolt_pci0 errno=EIO short=3", "not both"},
    {"unknown_option", "frames node=zolt_pci0 colour=red", "colour="},
    {"key_delete_negative_alg", "key delete -1 5", "algorithm -1"},
    {"key_delete_negative_index", "key delete 0 -5", "index -5"},
    {"key_set_negative_index", "key set 0 -7 0123456789ABCDEF0123456789ABCDEF", "index -7"},
    {"key_set_negative_alg", "key set -2 7 0123456789ABCDEF0123456789ABCDEF", "algorithm -2"},
    {"key_set_unknown_alg_name", "key set sm5 7 0123456789ABCDEF0123456789ABCDEF", "algorithm sm5 (a number, or sm4"},
    {"key_unload_negative_type", "key unload -1 3", "type -1"},
    {"key_delete_trailing", "key delete 0 5 6", "unexpected word 6"},
    {"key_list_trailing", "key list all", "unexpected word all"},
    {"set_trailing", "set queue-depth 5 6", "unexpected word 6"},
    {"set_depth_zero", "set queue-depth 0", "queue-depth 0"},
    {"set_code_past_16_bits", "set service code=0x10000 50", "code=0x10000"},
    {"help_unknown", "help frobnicate", "frobnicate"},
};

// Every row gets a fresh fixture, so a command that wrongly took effect could not influence the
// next row.
class ControlRefuses : public ControlTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(ControlRefuses, NamingTheWord) {
  const std::string answer = run(GetParam().line);
  EXPECT_EQ(answer.rfind("err ", 0), 0u) << answer;
  EXPECT_NE(answer.find(GetParam().names), std::string::npos) << answer;
  // The first line end must also be the last character. An empty answer would pass here, since
  // npos equals size() - 1 when the size is 0, but it fails the "err " check above.
  EXPECT_EQ(answer.find('\n'), answer.size() - 1) << "one line: " << answer;
}

// The title serves as the name suffix, so a failing row can be picked out by a test filter.
INSTANTIATE_TEST_SUITE_P(Table, ControlRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.title); });

TEST_F(ControlTest, AcceptsTheLargestValuesThatFit) {
  // 4294967295, 2147483647 and 18446744073709551615 are the largest 32-bit unsigned, 32-bit signed
  // and 64-bit unsigned values. The frames command answers with a bare ok because this card has
  // received no frame.
  for (const char* line :
       {"fault answer node=zolt_pci0 status=4294967295", "fault answer node=zolt_pci0 delay_ms=4294967295",
        "fault answer node=zolt_pci0 never", "fault write node=zolt_pci0 short=0 count=2147483647",
        "frames handle=18446744073709551615 since=18446744073709551615", "set service code=0xFFFF 60000000",
        "key unload", "reset"})
    EXPECT_EQ(run(line), "ok\n") << line;
}

// As zoltcard names key types: `key set sm4 7 ...` is `key set 0 7 ...`.
TEST_F(ControlTest, KeyCommandsTakeAlgorithmNames) {
  // The mixed upper and lower case shows that case does not matter in a name.
  const struct {
    const char* name;
    int number;
  } kNames[] = {{"sm4", 0}, {"SM2", 2}, {"ecc-p256", 3}, {"rsa", 4}, {"Hmac", 9}};
  for (const auto& n : kNames) {
    // Adding 10 gives each algorithm an index of its own, from 10 for sm4 to 19 for Hmac, so a
    // listed line can belong to one key only.
    const std::string index = std::to_string(10 + n.number);
    EXPECT_EQ(run(std::string("key set ") + n.name + " " + index + " 00112233445566778899AABBCCDDEEFF"), "ok\n");
    // The listing has to show the number although the name was given. The 32 hex digits make a
    // secret of 16 bytes, and the dash stands where no label was set.
    const std::string listed = "key alg=" + std::to_string(n.number) + " index=" + index + " secret_len=16 label=-\n";
    EXPECT_NE(run("key list").find(listed), std::string::npos) << n.name;
    EXPECT_EQ(run(std::string("key unload ") + n.name + " " + index), "ok\n");
    EXPECT_EQ(run(std::string("key delete ") + n.name + " " + index), "ok\n");
    EXPECT_EQ(run("key list").find(listed), std::string::npos) << n.name;
  }
}

TEST_F(ControlTest, HelpGivesEachCommandsSyntax) {
  const std::string all = run("help");
  for (const char* syntax :
       {"command fault answer SCOPE delay_us=U|delay_ms=U|never|status=S|cut=L [count=N] [after=M]\n",
        "command key set ALG INDEX SECRET-HEX [PUBLIC-HEX [LABEL]] [node=NAME]\n", "command reset [node=NAME]\n",
        "scope SCOPE is node=NAME or handle=ID\n"})
    EXPECT_NE(all.find(syntax), std::string::npos) << syntax;
  // Help for one word must include that word's commands and leave out the others.
  const std::string key = run("help key");
  EXPECT_NE(key.find("command key delete ALG INDEX [node=NAME]\n"), std::string::npos) << key;
  EXPECT_EQ(key.find("command fault"), std::string::npos) << key;
}

// The whole frame record (4096 frames of 2032 bytes: some 17 MB of hex) goes
// out in parts of about 64 KiB as it is made, never built whole; a peer that
// is gone stops it.
TEST_F(ControlTest, FramesAnswerIsSentInPartsAsItIsMade) {
  Settings settings;
  // No service time, so the 4096 writes below are not slowed by a simulated wait.
  settings.service_us = 0;
  settings.mode = WorkMode::kInline;
  card_ = std::make_unique<Card>(std::vector<std::string>{"zolt_pci0"}, settings, keys_.get());
  Channel* ch = nullptr;
  ASSERT_EQ(card_->open(0, 1, 1, &ch), 0);
  const Bytes frame(ZOLT_FRAME_MAX_LEN - 16, 0x5A);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(card_->write(*ch, frame), static_cast<long>(frame.size()));
  card_->release(*ch);
  const CardSet cards(*card_, *keys_);
  std::size_t parts = 0, largest = 0, lines = 0;
  std::string last;
  // 4096 frames of 2032 bytes make about 16.6 million hex digits, or some 254 parts of 64 KiB. The
  // bounds below, over 100 parts and each under 128 KiB, leave room for the exact cut but not for
  // an answer built whole.
  EXPECT_TRUE(run_control_command(cards, "frames since=0", [&](std::string_view part) {
    ++parts, largest = std::max(largest, part.size()), last = part;
    lines += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
    return true;
  }));
  EXPECT_EQ(lines, 4096u + 1) << "every frame, then ok";
  EXPECT_TRUE(last.ends_with("ok\n"));
  EXPECT_GT(parts, 100u);
  EXPECT_LT(largest, 128u * 1024);
  parts = 0;
  // The comma expression counts the part and then returns false. A count of 1 shows that nothing
  // more is made after the first refusal, and the command reports false itself.
  EXPECT_FALSE(run_control_command(cards, "frames", [&](std::string_view) { return ++parts, false; }));
  EXPECT_EQ(parts, 1u);
}

TEST_F(ControlTest, SettingsShowsEverySettingWithTheCodesLast) {
  Settings given;
  given.queue_depth = 7;
  given.service_us = 30;
  given.spin_us = 15;
  given.handle_history = 12;
  given.record_limit = 0;
  given.mode = WorkMode::kInline;
  given.engine_spin_us = 0;
  given.spin_engines = 2;
  // Chosen to cover both forms of the listing: neighbours fold into ranges and a lone number
  // stays, so 0, 1, 2, 4, 6, 7 is shown as 0-2,4,6-7.
  given.placement = {.fuse = {3}, .engines = {0, 1, 2, 4, 6, 7}};
  card_ = std::make_unique<Card>(std::vector<std::string>{"zolt_pci0"}, given, keys_.get());
  ASSERT_EQ(run("set service code=0x9000 50"), "ok\n");
  EXPECT_EQ(
      run("settings"),
      "setting queue_depth 7\nsetting service_us 30\nsetting spin_us 15\nsetting handle_history 12\n"
      "setting record 0\nsetting mode inline\nsetting engine_spin_us 0\nsetting spin_engines 2\nsetting fuse_cpus 3\n"
      "setting engine_cpus 0-2,4,6-7\nsetting service 0x9000 50\nok\n");
}

// Reads the kernel's own count. The label "Threads:" is 8 characters long, and atoi skips the
// white space after it. Without such a line the result is -1.
int threads_of_this_process() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// Each connection had a thread of its own that nothing joined: some 32,700
// connections in, the server could start no more.
TEST_F(ControlTest, ManyConnectionsOneAfterAnother) {
  serve();
  // Taken after serve(), so the server's own threads are already included.
  const int before = threads_of_this_process();
  // Each client closes at the end of its round, so few connections are open at once, while the
  // total goes well past the 32,700 mentioned above.
  for (int i = 0; i < 40000; ++i) {
    auto client = connect();
    ASSERT_TRUE(client) << "connection " << i;
    ASSERT_TRUE(client->command("ping").ok) << "connection " << i << ": " << client->last_error();
  }
  // The margin of two allows for a connection thread that is still ending.
  EXPECT_LE(threads_of_this_process(), before + 2);
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->command("ping").ok);
}

TEST_F(ControlTest, OpenConnectionsAreBounded) {
  serve({.max_connections = 4});
  std::vector<Client> open;
  for (int i = 0; i < 4; ++i) {
    open.push_back(*connect());
    // The answered ping proves that the server has taken this connection on and counts it before
    // the next one is made.
    ASSERT_TRUE(open.back().command("ping").ok);
  }
  auto refused = connect();
  // Connecting still succeeds over the limit; the refusal arrives as the reply to the first
  // command.
  ASSERT_TRUE(refused);
  Reply reply = refused->command("ping");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error.find("too many control connections"), std::string::npos) << reply.error;
  open.pop_back();  // one closes: a new one is served once the server has seen it go
  bool served = false;
  // The server notices the close in its own time, so this retries up to 500 times with 10 ms
  // between, about 5 seconds in sleeps.
  for (int i = 0; i < 500 && !served; ++i) {
    auto next = connect();
    served = next && next->command("ping").ok;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
  // The three connections left open were neither dropped nor disturbed by the refusals.
  for (auto& c : open) EXPECT_TRUE(c.command("ping").ok);
}

// A raw connection: what was sent and everything the server answers until it
// closes or `bytes` have come.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long and still ends it with a zero byte, so it cannot run
    // past sun_path.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // With a minute's limit on each call, a server that neither answers nor closes makes the test
    // fail instead of hanging it.
    timeval limit{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  bool connected() const { return connected_; }
  bool send(const std::string& text) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would otherwise end the
    // whole test process. A partial send also counts as false.
    return ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Stops at a close, an error or the timeout as well, so the result may be shorter than asked. It
  // may also be longer, since whole buffers are appended.
  std::string receive(std::size_t bytes = SIZE_MAX) {
    std::string got;
    char buf[65536];
    for (ssize_t n; got.size() < bytes && (n = ::recv(fd_.get(), buf, sizeof buf, 0)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    return got;
  }

 private:
  UniqueFd fd_;
  bool connected_ = false;
};

// 64 MiB without a line end: refused once past the limit, the server stays up.
TEST_F(ControlTest, ALineWithoutEndIsRefused) {
  serve();
  RawConnection raw(socket_path());
  ASSERT_TRUE(raw.connected());
  const std::string chunk(1 << 20, 'a');
  // The first 1 MiB is already past the limit of 65536 bytes; the rest shows that a peer that
  // keeps sending does no harm.
  for (int i = 0; i < 64 && raw.send(chunk); ++i) {  // a failed send: the server has shut it
  }
  // Reading until the close and comparing the whole text shows that the refusal is sent once and
  // the connection then ends.
  EXPECT_EQ(raw.receive(), "err control line longer than 65536 bytes\n");
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->command("ping").ok);
}

TEST_F(ControlTest, ManyLinesInOneWriteAreEachAnswered) {
  serve();
  RawConnection raw(socket_path());
  ASSERT_TRUE(raw.connected());
  std::string lines, oks;
  // 20000 pings are 100,000 bytes, more than the 65536 allowed for one line, so the limit must
  // apply to each line and not to what has arrived together.
  for (int i = 0; i < 20000; ++i) lines += "ping\n", oks += "ok\n";
  // The last line ends in a carriage return and line feed, which must be accepted like a plain
  // line feed.
  ASSERT_TRUE(raw.send(lines + "nodes\r\n"));
  // 18 is the length of the node line, 15, plus that of the final ok, 3. The count is needed
  // because the connection stays open after the answers, so waiting for a close would run into the
  // timeout.
  EXPECT_EQ(raw.receive(oks.size() + 18), oks + "node zolt_pci0\nok\n");
}

}  // namespace
}  // namespace zolt::cardsim

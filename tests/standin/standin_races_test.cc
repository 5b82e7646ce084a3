// Processes on one simulated card at once: a change made while another
// process formats the card, and logins in flight against the lockout limit.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "standin_fixture.h"
#include "zolt_cardsim/standin/card_state.h"

namespace zolt::test {
namespace {

namespace fs = std::filesystem;

// Each child runs `body` once the parent lets them all go together; gives how
// many children ended with each low byte of their result code.
std::map<int, int> at_once(int children, const std::function<int()>& body) {
  int gate[2];
  if (pipe(gate) != 0) return {};
  std::vector<pid_t> kids;
  for (int i = 0; i < children; ++i) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) < 0) {
      }
      _exit(body() & 0xFF);
    }
    kids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // every child reads the end of the file at once
  std::map<int, int> ends;
  for (pid_t pid : kids) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ++ends[WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status)];
  }
  return ends;
}

class RacesTest : public CardTest {
 protected:
  std::uint32_t failed_logins() {
    ctl::CardState s;
    EXPECT_EQ(ctl::Card(dir_ + "/state").load(&s), 0);
    return s.failed_logins;
  }
  // A login on a handle of its own, as from another process.
  int login_anew(const char* pwd) {
    ZoltDevHandle h = nullptr;
    if (int rc = ZoltCtlOpenDevice("zoltsim0", &h); rc != 0) return rc;
    const int rc = login(h, pwd);
    ZoltCtlCloseDevice(h);
    return rc;
  }
};

// Process A, logged in, makes RSA keys one after another; B formats the card
// while A makes one. The key A was making must not land on the fresh card: A
// is told its login lapsed.
TEST_F(RacesTest, KeyMadeWhileTheCardIsFormattedIsRefused) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dir_ + "/state");
    ZoltDevHandle b = open_logged_in();
    const Cipher c = cipher(b, kFactoryPassword);
    int made[2];
    ASSERT_EQ(pipe(made), 0);
    std::fflush(nullptr);
    pid_t a = fork();
    ASSERT_GE(a, 0);
    if (a == 0) {
      close(made[0]);
      ZoltDevHandle h = open_logged_in();
      for (int index = 0; index < 100; ++index) {
        uint8_t sk[64], pk[1024];
        uint32_t sl = sizeof sk, pl = sizeof pk;
        int rc = ZoltCtlGenerateKey(h, ZO_ALG_RSA, 2048, index, nullptr, 0, sk, &sl, pk, &pl);
        if (rc != 0) _exit(rc == ZOLT_CTL_ERR_NOT_LOGGED_IN ? 0 : 1);
        if (write(made[1], "k", 1) != 1) _exit(2);
      }
      _exit(3);  // never told that the card was formatted
    }
    close(made[1]);
    char k;
    ASSERT_EQ(read(made[0], &k, 1), 1);  // A has made a key and is making the next
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(ZoltCtlDeviceFormat(b, c.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(a, &status, 0), a);
    close(made[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(login(b, kFactoryPassword), 0);
    EXPECT_TRUE(list(b, ZO_ALG_RSA).empty()) << "a key on the card just formatted";
  }
}

// Logins whose checks overlap (verifiers slow enough that they do): right
// passwords all get in, however many at once, and leave no count behind;
// wrong ones lock the card at its limit as one after another would.
TEST_F(RacesTest, LoginsAtOnceCountOnlyWrongPasswords) {
  setenv("ZOLT_CTL_MAX_LOGIN_FAILURES", "4", 1);
  constexpr int kAtOnce = 16;
  const int locked = ZOLT_CTL_ERR_STATE & 0xFF, wrong = ZOLT_CTL_ERR_AUTH & 0xFF;
  open();  // the card is made before the logins race, its verifier of the fixture's count
  setenv("ZOLT_CTL_PBKDF2_ITERATIONS", "100000", 1);
  // The first to get in makes the verifier anew, stronger, while the others are checked.
  EXPECT_EQ(at_once(kAtOnce, [&] { return login_anew(kFactoryPassword); }), (std::map<int, int>{{0, kAtOnce}}));
  EXPECT_EQ(at_once(kAtOnce, [&] { return login_anew(kFactoryPassword); }), (std::map<int, int>{{0, kAtOnce}}));
  EXPECT_EQ(failed_logins(), 0u);

  EXPECT_EQ(at_once(kAtOnce, [&] { return login_anew("wrong"); }),
            (std::map<int, int>{{wrong, 4}, {locked, kAtOnce - 4}}));
  EXPECT_EQ(failed_logins(), 4u);
  EXPECT_EQ(login_anew(kFactoryPassword), ZOLT_CTL_ERR_STATE);
}

// An attempt whose process dies while its password is checked counts as a
// failure, and the login after it does not wait for it.
TEST_F(RacesTest, AttemptCutShortCountsAsAFailure) {
  setenv("ZOLT_CTL_MAX_LOGIN_FAILURES", "1", 1);
  setenv("ZOLT_CTL_PBKDF2_ITERATIONS", "2000000", 1);
  open();
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(login_anew(kFactoryPassword) & 0xFF);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (failed_logins() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the login ended before it could be cut short";
  EXPECT_EQ(failed_logins(), 1u);
  EXPECT_EQ(login_anew(kFactoryPassword), ZOLT_CTL_ERR_STATE);
}

}  // namespace
}  // namespace zolt::test

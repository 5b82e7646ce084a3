// The blocked-signal guard: what it blocks while it lives, and the mask it puts back.
#include "zolt_cardops/signals_blocked.h"

#include <gtest/gtest.h>

namespace {

using zolt::cardops::signal_set;
using zolt::cardops::SignalsBlocked;

// Compares the guard's effect with the calling thread's real mask, read by passing a null new set,
// which changes nothing. SIGUSR2 is blocked beforehand and SIGUSR1 is not, so a guard that simply
// unblocked its whole set at the end would fail.
bool blocked_now(int sig) {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

TEST(SignalsBlocked, BlocksWhileItLivesAndPutsBackTheMaskAsItWas) {
  constexpr int kAlready[] = {SIGUSR2};
  constexpr int kGuarded[] = {SIGUSR1, SIGUSR2};
  const sigset_t before_test = signal_set({});
  sigset_t saved;
  // Starting from an empty mask keeps an inherited one from deciding the results.
  pthread_sigmask(SIG_SETMASK, &before_test, &saved);
  zolt::cardops::block_signals(signal_set(kAlready));
  {
    const SignalsBlocked held(signal_set(kGuarded));
    EXPECT_TRUE(blocked_now(SIGUSR1));
    EXPECT_TRUE(blocked_now(SIGUSR2));
  }
  EXPECT_FALSE(blocked_now(SIGUSR1));
  EXPECT_TRUE(blocked_now(SIGUSR2)) << "blocked before the guard: blocked after it";
  zolt::cardops::unblock_signals(signal_set(kAlready));
  EXPECT_FALSE(blocked_now(SIGUSR2));
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

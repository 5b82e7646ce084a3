// Signals held back from the calling thread: while a piece of work must not be
// cut into by their handlers, while the threads it starts must not take them,
// or for good in a process that takes them with sigwaitinfo. Header only and
// over the C library alone, so that the console, which links nothing else,
// shares it with the emulator.
#pragma once

#include <signal.h>

#include <span>

namespace zolt::cardops {

inline sigset_t signal_set(std::span<const int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  return set;
}

// For good: blocked in a process that waits for them, unblocked again in its child.
inline void block_signals(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, nullptr); }
inline void unblock_signals(const sigset_t& set) { pthread_sigmask(SIG_UNBLOCK, &set, nullptr); }

// Blocks the set in the calling thread while it lives (threads started
// meanwhile inherit the block), then puts the thread's mask back as it was.
class SignalsBlocked {
 public:
  explicit SignalsBlocked(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, &old_); }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_{};
};

}  // namespace zolt::cardops

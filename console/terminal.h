// The terminal the console talks to: echo off while a secret is typed, put back however the program ends.
#pragma once

namespace zolt::console {

// Whether the process has a terminal (/dev/tty opens); the password prompts need one.
bool HaveTerminal();

// Echo off and the line discipline raw (one byte at a time) for the life of the
// object, the interrupt and quit keys still working. The saved settings come back
// when the object goes and, should SIGINT, SIGTERM, SIGHUP or SIGQUIT arrive
// meanwhile, before the signal takes its course.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

}  // namespace zolt::console

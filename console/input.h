// The operator's input: words, numbers and passwords typed on standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "secure.h"

namespace zolt::console {

// Thrown when standard input ends: every menu unwinds, closing what it opened.
struct InputClosed {};

// One whitespace-delimited word; the white space after it stays unread.
std::string ReadWord();
// A whole word that is a number of the type; anything else prints "输入错误！",
// discards the rest of the line and gives nothing.
std::optional<int32_t> ReadInt();
std::optional<uint32_t> ReadUint();

// Prints the prompt and reads until a number is typed.
int32_t AskInt(const char* prompt);
uint32_t AskUint(const char* prompt);
std::string AskWord(const char* prompt);
// A word that may be key material, echoed as typed but kept only in wiped memory.
SecretBytes AskSecretWord(const char* prompt);

inline constexpr std::size_t kAdminPwdSize = 32;  // 31 characters and the terminating zero
struct AdminPwd {
  char text[kAdminPwdSize] = {};
  AdminPwd() = default;
  ~AdminPwd() { Wipe(text, sizeof text); }
  AdminPwd(const AdminPwd&) = delete;
  AdminPwd& operator=(const AdminPwd&) = delete;
};
// Password prompt with echo off; -1 (nothing kept) for a password longer than 31 characters.
int ReadAdminPassword(const char* prompt, AdminPwd& pwd);
// Password prompt with echo off, a password of any length.
SecretBytes ReadSecret(const char* prompt);

}  // namespace zolt::console

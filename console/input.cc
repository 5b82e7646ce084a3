/*
 * Reads words, numbers and passwords from standard input for the menus. Everything passes through
 * ScanWord, which skips leading white space, hands over one character at a time and leaves the
 * delimiter in the stream. Input that ends before a word starts throws InputClosed, which is what
 * stops the loops that ask again after a bad number.
 */
#include "input.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "terminal.h"

namespace zolt::console {
namespace {

int NextChar() {
  // Prompts end without a newline, so they are flushed before the read that may wait.
  std::fflush(stdout);
  return std::getc(stdin);
}

// Skips white space; throws at the end of input.
int FirstOfWord() {
  int c = NextChar();
  while (c != EOF && std::isspace(c)) c = NextChar();
  if (c == EOF) throw InputClosed{};
  return c;
}

// Calls take(c) for each character of the word; leaves the delimiter unread.
template <class Take>
void ScanWord(Take take) {
  for (int c = FirstOfWord(); c != EOF; c = NextChar()) {
    if (std::isspace(c)) {
      // Putting the delimiter back lets DiscardLine stop at the newline of the same line;
      // otherwise it would swallow the next line as well.
      std::ungetc(c, stdin);
      return;
    }
    take(static_cast<char>(c));
  }
}

void DiscardLine() {
  int c = NextChar();
  while (c != EOF && c != '\n') c = NextChar();
}

std::optional<long long> ParseNumber(const std::string& word, long long min, long long max) {
  std::size_t i = word[0] == '+' || word[0] == '-' ? 1 : 0;
  // Refuses a lone sign and anything over 20 characters, which is room for a sign and the 19
  // digits of the largest long long.
  if (i == word.size() || word.size() > 20) return std::nullopt;
  for (std::size_t j = i; j < word.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(word[j]))) return std::nullopt;
  errno = 0;
  long long v = std::strtoll(word.c_str(), nullptr, 10);
  // Twenty digits without a sign pass the length check, but strtoll then sets errno to ERANGE,
  // which is why it is cleared first.
  if (errno != 0 || v < min || v > max) return std::nullopt;
  return v;
}

std::optional<long long> ReadNumber(long long min, long long max) {
  auto v = ParseNumber(ReadWord(), min, max);
  if (!v) {
    std::printf("输入错误！");
    // Drops the rest of the line, so for "x 5" the 5 is not taken as the answer to the repeated
    // prompt.
    DiscardLine();
  }
  return v;
}

}  // namespace

std::string ReadWord() {
  std::string word;
  ScanWord([&](char c) { word.push_back(c); });
  return word;
}

std::optional<int32_t> ReadInt() {
  auto v = ReadNumber(INT32_MIN, INT32_MAX);
  return v ? std::optional<int32_t>(static_cast<int32_t>(*v)) : std::nullopt;
}

std::optional<uint32_t> ReadUint() {
  auto v = ReadNumber(0, UINT32_MAX);
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}

int32_t AskInt(const char* prompt) {
  for (;;) {
    std::printf("%s", prompt);
    if (auto v = ReadInt()) return *v;
  }
}

uint32_t AskUint(const char* prompt) {
  for (;;) {
    std::printf("%s", prompt);
    if (auto v = ReadUint()) return *v;
  }
}

std::string AskWord(const char* prompt) {
  std::printf("%s", prompt);
  return ReadWord();
}

SecretBytes AskSecretWord(const char* prompt) {
  std::printf("%s", prompt);
  SecretBytes word;
  // Characters go straight into SecretBytes, never through a std::string. Echo is left alone here;
  // ReadSecret turns it off around this call.
  ScanWord([&](char c) { word.push_back(c); });
  return word;
}

int ReadAdminPassword(const char* prompt, AdminPwd& pwd) {
  // Clears the whole buffer first; since at most kAdminPwdSize - 1 characters are stored, the last
  // byte stays zero and ends the text.
  Wipe(pwd.text, sizeof pwd.text);
  std::size_t n = 0;
  bool too_long = false;
  {
    EchoOff echo_off;
    std::printf("%s", prompt);
    ScanWord([&](char c) {
      if (n < kAdminPwdSize - 1)
        pwd.text[n++] = c;
      else
        too_long = true;
    });
  }
  if (!too_long) return 0;
  // A cut-off password must not be used, so the part already stored is wiped before -1 is
  // returned.
  Wipe(pwd.text, sizeof pwd.text);
  std::printf("\n口令过长，最多31个字符，未发送！\n");
  return -1;
}

SecretBytes ReadSecret(const char* prompt) {
  EchoOff echo_off;
  return AskSecretWord(prompt);
}

}  // namespace zolt::console

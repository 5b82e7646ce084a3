/*
 * Replaces the "-" word of a key set command by hex text taken from standard input or a file. The
 * command is judged first, so a refusal costs no read; then the source is opened and checked, read
 * whole into a buffer that wipes itself, and finally trimmed, validated and written over the word
 * in the caller's vector. Any other command leaves with its words unchanged.
 */
#include "zolt_cardsim/client/key_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "zolt_cardops/unique_fd.h"

namespace zolt::cardsim {
namespace {

using support::Error;

// An RSA-4096 private key is some 5,000 hex digits.
constexpr std::size_t kMaxText = std::size_t{64} * 1024;

// A string whose bytes are wiped when it goes.
struct WipedText {
  std::string text;
  // explicit_bzero rather than memset, since a compiler may drop an ordinary write to memory that
  // is about to be freed.
  ~WipedText() { ::explicit_bzero(text.data(), text.size()); }
};

support::Result<cardops::UniqueFd> open_secret_file(const std::string& path) {
  const std::string what = "the secret file " + path;
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging, so that the regular-file
  // check gets to refuse it. O_NOFOLLOW makes a link as the last path component fail with ELOOP.
  cardops::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) {
    const int err = errno;
    if (err == ELOOP) return Error{what + " is a symbolic link"};
    return support::sys_error(what, err);
  }
  struct stat st {};
  // Asked of the descriptor and not the path, so the file judged here is the one read later, even
  // if the name is moved meanwhile.
  if (::fstat(fd.get(), &st) != 0) return support::sys_error(what, errno);
  if (!S_ISREG(st.st_mode)) return Error{what + " is not a regular file"};
  if (st.st_uid != ::geteuid())
    return Error{what + " is owned by user " + std::to_string(st.st_uid) +
                 ", not by you: copy the secret into a file of your own with mode 0600"};
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error{"permissions " + std::string(mode) + " for " + what +
                 " are too open: others may read or change the secret; run 'chmod 600 " + path + "'"};
  }
  return fd;
}

support::Status read_all(int fd, const std::string& what, WipedText* out) {
  out->text.reserve(kMaxText + 1);  // no reallocation leaves a copy behind
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::explicit_bzero(buf, sizeof buf);
      return support::sys_error("reading " + what, err);
    }
    if (n == 0) break;
    // Tested before the append, so the text stays within the reserved capacity: 65536 bytes pass,
    // one more is refused.
    if (out->text.size() + static_cast<std::size_t>(n) > kMaxText) {
      ::explicit_bzero(buf, sizeof buf);
      return Error{what + ": more than " + std::to_string(kMaxText) + " bytes"};
    }
    out->text.append(buf, static_cast<std::size_t>(n));
  }
  ::explicit_bzero(buf, sizeof buf);
  return {};
}

// The hex digits without the blanks around them, or "-" for none.
support::Status take_hex(const WipedText& in, const std::string& what, std::string* word) {
  std::string_view t = in.text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return Error{what + " holds more than hex digits and the blanks around them"};
  // Two digits make a byte, so "abc" is refused; an empty text has length 0, passes, and becomes
  // "-".
  if (t.size() % 2 != 0) return Error{what + " holds an odd number of hex digits"};
  ::explicit_bzero(word->data(), word->size());
  *word = t.empty() ? "-" : std::string(t);
  return {};
}

}  // namespace

support::Status fill_key_secret(std::vector<std::string>& words, const std::string& secret_file) {
  // The words without NAME=VALUE options (node=...), as the control socket reads a command.
  std::vector<std::size_t> plain;
  // Positions are kept, not copies, so the secret can be written back in place. In key node=a set
  // 1 2 - the list is 0, 2, 3, 4, 5, and plain[4] finds the "-" at 5.
  for (std::size_t i = 0; i < words.size(); ++i)
    if (const auto eq = words[i].find('='); eq == std::string::npos || eq == 0) plain.push_back(i);
  const bool key_set = plain.size() >= 2 && words[plain[0]] == "key" && words[plain[1]] == "set";
  if (!key_set) {
    if (!secret_file.empty()) return Error{"--secret-file is for key set"};
    return {};
  }
  constexpr const char* kHow = "give - and the secret as hex on standard input, or - and --secret-file FILE";
  if (plain.size() < 5) return Error{"key set needs ALG INDEX and - for the secret (" + std::string(kHow) + ")"};
  std::string& secret = words[plain[4]];
  if (secret != "-")
    return Error{"key set takes no secret on the command line, where every user can read it: " + std::string(kHow)};
  WipedText text;
  if (secret_file.empty()) {
    if (auto done = read_all(STDIN_FILENO, "standard input", &text); !done) return done;
    return take_hex(text, "standard input", &secret);
  }
  auto fd = open_secret_file(secret_file);
  if (!fd) return Error{fd.error()};
  if (auto done = read_all(fd->get(), secret_file, &text); !done) return done;
  return take_hex(text, secret_file, &secret);
}

}  // namespace zolt::cardsim

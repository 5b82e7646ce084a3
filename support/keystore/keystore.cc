#include "keystore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zolt::keystore {
namespace {

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (text == "-") return out;
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return "-";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool parse_int(const std::string& s, int* out) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Holds an flock on "<path>.lock" for the life of the object.
class FileLock {
 public:
  FileLock(const std::string& path, int op) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, op) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::optional<std::string> read_file(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    if (error) *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = path + ": " + std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// mkdir -p of the file's directory, each new level owner-only.
void make_parent_dirs(const std::string& path) {
  for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0700);  // existing levels are fine
}

}  // namespace

std::string default_state_dir() {
  if (const char* d = std::getenv("ZOLT_CARD_STATE_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) return std::string(x) + "/zolt-card";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/zolt-card";
}

std::optional<std::vector<Key>> parse(std::string_view text, std::string* error) {
  std::vector<Key> keys;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int lineno = 1; std::getline(in, line); ++lineno) {
    std::istringstream fields(line);
    std::string alg, index, secret, pub, label, extra;
    if (!(fields >> alg) || alg[0] == '#') continue;
    auto fail = [&](const char* what) {
      if (error) *error = "line " + std::to_string(lineno) + ": " + what;
      return std::nullopt;
    };
    if (!(fields >> index >> secret >> pub >> label) || (fields >> extra))
      return fail("expected five fields: alg index secret-hex public-hex label");
    Key k;
    if (!parse_int(alg, &k.alg) || !parse_int(index, &k.index)) return fail("bad number");
    auto s = from_hex(secret), p = from_hex(pub);
    if (!s || !p) return fail("bad hexadecimal text");
    k.secret = std::move(*s);
    k.pub = std::move(*p);
    k.label = label == "-" ? "" : label;
    if (find(keys, k.alg, k.index)) return fail("duplicate alg and index");
    keys.push_back(std::move(k));
  }
  return keys;
}

// A label is one field: blanks inside it would split the line.
static std::string label_field(const std::string& label) {
  if (label.empty()) return "-";
  std::string out = label;
  for (char& c : out)
    if (std::isspace(static_cast<unsigned char>(c))) c = '_';
  return out;
}

std::string format(const std::vector<Key>& keys) {
  std::string out = "# zolt card key store: alg index secret-hex public-hex label\n";
  for (const auto& k : keys) {
    out += std::to_string(k.alg) + ' ' + std::to_string(k.index) + ' ' + to_hex(k.secret) + ' ' +
           to_hex(k.pub) + ' ' + label_field(k.label) + '\n';
  }
  return out;
}

const Key* find(const std::vector<Key>& keys, int alg, int index) {
  for (const auto& k : keys)
    if (k.alg == alg && k.index == index) return &k;
  return nullptr;
}

// Readers take no lock: writers replace the file by rename, so a reader sees
// the old or the new store whole.
std::optional<std::vector<Key>> Store::load(std::string* error) const {
  auto text = read_file(path_, error);
  if (!text) return std::nullopt;
  return parse(*text, error);
}

bool Store::update(const std::function<bool(std::vector<Key>&)>& edit, std::string* error) {
  make_parent_dirs(path_);
  FileLock lock(path_, LOCK_EX);
  if (!lock.ok()) {
    if (error) *error = path_ + ".lock: " + std::strerror(errno);
    return false;
  }
  auto text = read_file(path_, error);
  if (!text) return false;
  auto keys = parse(*text, error);
  if (!keys) return false;
  if (!edit(*keys)) return false;
  const std::string tmp = path_ + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = tmp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = write_all(fd, format(*keys)) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    if (error) *error = path_ + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace zolt::keystore

/*
 * Converts the key store's text to a list of keys and back, and offers reads and locked edits on
 * top. A read passes from open_dir and read_file through contents_of to parse; change adds the
 * lock, the settling of a leftover intent, the edit and a replacement with format's output.
 * read_cached keeps parsed contents in a map shared by the whole process, found by path and
 * accepted only while the file's stamp is the same.
 */
#include "zolt_cardsim/keystore/keystore.h"

#include <sys/file.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_set>

#include "zolt_cardops/hex.h"
#include "zolt_cardops/key_types.h"
#include "zolt_cardsim/keystore/intent.h"

namespace zolt::keystore {
namespace {

using support::Error;

// The newline is absent because parse cuts lines at it. The carriage return is present, so a line
// ending in CR LF does not carry a stray character into its label.
constexpr std::string_view kBlanks = " \t\r\v\f";

// The next blank-separated word of `line`, consumed from it; empty at the end.
std::string_view next_word(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  // The last word has no blank after it, and the search then returns npos; the minimum brings that
  // back to the line's length so that remove_prefix stays in range.
  const std::size_t end = std::min(line.find_first_of(kBlanks), line.size());
  std::string_view word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

// from_chars takes a minus sign but no plus, so one plus is dropped first. The whole word must be
// used up: "+7" gives 7, "12x" fails, and so does a number that does not fit an int.
bool parse_int(std::string_view s, int* out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, *out);
  return !s.empty() && ec == std::errc() && p == end;
}

// The algorithm by the control library's number or by the name the tools take
// (sm4, ecc-p256, ...: cardops/key_types.h); the file is written with numbers.
bool parse_alg(std::string_view s, int* out) {
  if (auto named = cardops::key_type_by_name(s)) {
    *out = *named;
    return true;
  }
  return parse_int(s, out);
}

// An empty vector means that the field was "-"; a result without a value means bad text, which
// parse reports.
std::optional<std::vector<std::uint8_t>> field_bytes(std::string_view text) {
  if (text == "-") return std::vector<std::uint8_t>{};
  return cardops::decode_hex(text);
}

// Empty bytes must be written as "-": an empty field would vanish between the blanks and leave the
// line one word short.
std::string hex_field(const std::vector<std::uint8_t>& bytes) {
  return bytes.empty() ? "-" : cardops::to_hex(bytes, cardops::HexCase::upper);
}

// A label is one field: blanks inside it would split the line.
std::string label_field(const std::string& label) {
  if (label.empty()) return "-";
  std::string out = label;
  // The replacement is one way: "my key" is written as "my_key" and is read back like that.
  for (char& c : out)
    if (kBlanks.find(c) != std::string_view::npos || c == '\n') c = '_';
  return out;
}

// The algorithm fills the upper 32 bits and the index the lower ones, so algorithm 2 with index 5
// gives 0x200000005. The cast to 32 unsigned bits comes first because a negative index would
// otherwise be sign-extended over the algorithm.
std::uint64_t pair_key(int alg, int index) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(alg)) << 32 | static_cast<std::uint32_t>(index);
}

std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Result<Contents> contents_of(const FileText& file, const std::string& path) {
  Contents c;
  c.exists = file.exists;
  if (!file.exists) return c;
  auto keys = parse(file.text);
  if (!keys) return Error{path + ": " + keys.error()};
  c.keys = std::move(*keys);
  return c;
}

// Store::read_cached: each version of a file parsed once per process.
struct CacheEntry {
  UniqueFd pin;  // keeps the inode read alive, so no later file can take its number
  Stamp stamp;
  std::shared_ptr<const Contents> contents;
};
// Held in read_cached across the reading and parsing too, so two threads do not parse the same
// version side by side.
std::mutex g_cache_mutex;
std::map<std::string, CacheEntry>& cache() {
  static std::map<std::string, CacheEntry> entries;
  return entries;
}

}  // namespace

Result<KeyList> parse(std::string_view text) {
  KeyList keys;
  std::unordered_set<std::uint64_t> seen;
  int lineno = 0;
  while (!text.empty()) {
    ++lineno;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is taken whole, and the text is then emptied, which ends the
    // loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::string_view alg = next_word(line);
    if (alg.empty() || alg[0] == '#') continue;
    auto fail = [&](const std::string& what) { return Error{"line " + std::to_string(lineno) + ": " + what}; };
    // Declarators are evaluated from left to right, so the words are taken in file order. Once the
    // line runs out the rest are empty, so testing the label alone detects a short line.
    std::string_view index = next_word(line), secret = next_word(line), pub = next_word(line), label = next_word(line);
    if (label.empty() || !next_word(line).empty())
      return fail("expected five fields: alg index secret-hex public-hex label");
    Key k;
    if (!parse_alg(alg, &k.alg))
      return fail("bad algorithm " + std::string(alg) + " (a number, or sm4, sm2, rsa, hmac, ...)");
    if (!parse_int(index, &k.index)) return fail("bad number");
    auto s = field_bytes(secret), p = field_bytes(pub);
    if (!s || !p) return fail("bad hexadecimal text");
    k.secret = std::move(*s);
    k.pub = std::move(*p);
    k.label = label == "-" ? "" : std::string(label);
    // The test uses the parsed number, so a name and the number it stands for count as the same
    // algorithm.
    if (!seen.insert(pair_key(k.alg, k.index)).second) return fail("duplicate alg and index");
    keys.push_back(std::move(k));
  }
  return keys;
}

// The heading is a comment that parse skips. With no keys it is still written, so an emptied store
// stays an existing file.
std::string format(const KeyList& keys) {
  std::string out = "# zolt card key store: alg index secret-hex public-hex label\n";
  for (const auto& k : keys) {
    out += std::to_string(k.alg) + ' ' + std::to_string(k.index) + ' ' + hex_field(k.secret) + ' ' + hex_field(k.pub) +
           ' ' + label_field(k.label) + '\n';
  }
  return out;
}

// The pointer leads into `keys` and is valid only until that list is changed or destroyed; null
// means no such pair.
const Key* find(const KeyList& keys, int alg, int index) {
  for (const auto& k : keys)
    if (k.alg == alg && k.index == index) return &k;
  return nullptr;
}

Store::Store(std::string path, DirTrust trust) : path_(std::move(path)), trust_(trust) {
  std::tie(dir_, name_) = split_path(path_);
}

Result<Contents> Store::read() const {
  auto dir = open_dir(dir_, false, trust_);
  if (!dir) return Error{dir.error()};
  auto file = read_file(*dir, name_);
  if (!file) return Error{file.error()};
  return contents_of(*file, path_);
}

Result<std::shared_ptr<const Contents>> Store::read_cached() const {
  auto dir = open_dir(dir_, false, trust_);
  if (!dir) return Error{dir.error()};
  auto file = open_file(*dir, name_);
  if (!file) return Error{file.error()};
  std::lock_guard lock(g_cache_mutex);
  auto it = cache().find(path_);
  // A hit costs an open and an fstat but no reading. On a miss the text comes from the descriptor
  // that gave the stamp, so a rename in between cannot pair new text with an old stamp.
  if (it != cache().end() && file->exists && it->second.stamp == file->stamp) return it->second.contents;
  if (auto s = read_text(*file); !s) return Error{path_ + ": " + s.error()};
  auto contents = contents_of(*file, path_);
  // A version that does not parse is not cached: the earlier entry stays, its stamp differs, and
  // the next call tries the file again.
  if (!contents) return Error{contents.error()};
  auto shared = std::make_shared<const Contents>(std::move(*contents));
  if (file->exists) {
    // Callers still holding the previous contents keep them through their own shared_ptr.
    cache()[path_] = CacheEntry{std::move(file->fd), file->stamp, shared};
  } else {
    cache().erase(path_);
  }
  return shared;
}

Status Store::change(const std::function<bool(Contents&)>& edit) {
  auto dir = open_dir(dir_, true, trust_);
  if (!dir) return Error{dir.error()};
  auto lock = lock_file(*dir, name_, LOCK_EX, lock_wait_);
  if (!lock) return Error{lock.error()};
  // This must come before the store is replaced. Suppose an intent names digest A and the store is
  // still A, so its change never happened: writing B first would make the digests differ, and a
  // later settle would install the companion of a change that was never made.
  if (auto s = settle(*dir, name_); !s) return s;
  auto file = read_file(*dir, name_);
  if (!file) return Error{file.error()};
  auto contents = contents_of(*file, path_);
  if (!contents) return Error{contents.error()};
  // Declining to save counts as success here; update tells the two apart through its own flag.
  if (!edit(*contents)) return {};
  return replace_file(*dir, name_, format(contents->keys));
}

std::optional<KeyList> Store::load(std::string* error) const {
  auto c = read();
  if (!c) {
    if (error) *error = c.error();
    return std::nullopt;
  }
  return std::move(c->keys);
}

// False has two meanings: after a failure `error` holds a message, while after an edit that
// declined it is left untouched.
bool Store::update(const std::function<bool(KeyList&)>& edit, std::string* error) {
  bool saved = false;
  auto s = change([&](Contents& c) { return saved = edit(c.keys); });
  if (!s && error) *error = s.error();
  return s && saved;
}

std::optional<KeyList> parse(std::string_view text, std::string* error) {
  auto keys = parse(text);
  if (!keys) {
    if (error) *error = keys.error();
    return std::nullopt;
  }
  return std::move(*keys);
}

std::string default_state_dir() {
  auto dir = state_dir_path();
  if (dir) return *dir;
  std::fprintf(stderr, "zolt card: %s\n", dir.error().c_str());
  return "";
}

}  // namespace zolt::keystore

/*
 * Makes a change of two files recoverable by writing a record ahead of the first rename.
 * commit_with puts the old key store's digest and the companion's new contents into one intent
 * file, replaces the key store, then turns the intent file into the companion. settle compares the
 * recorded digest with that of the key store now on disk, which tells on which side of the rename
 * the writer stopped. Both work on fixed file names, so they depend on the caller's lock to keep
 * writers apart.
 */
#include "zolt_cardsim/keystore/intent.h"

#include <openssl/evp.h>

#include <cstdio>
#include <span>

#include "zolt_cardops/hex.h"

namespace zolt::keystore {
namespace {

using support::Error;

constexpr std::string_view kHead = "# intent ";

std::string intent_name(const std::string& name) { return name + ".intent"; }

// A missing file gives "none", while an existing but empty file gets a real digest. An empty
// result means that hashing failed; both callers turn it into an error before comparing or
// recording it.
std::string digest_of(const FileText& f) {
  if (!f.exists) return "none";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(f.text.data(), f.text.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  return cardops::to_hex(std::span<const std::uint8_t>(md, len), cardops::HexCase::upper);
}

// The name read back from an intent file becomes a rename target, so it must stay a single entry
// of the directory.
bool plain_name(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

// The companion and the digest from an intent file's first line.
bool parse_head(std::string_view text, std::string* companion, std::string* digest) {
  if (text.substr(0, kHead.size()) != kHead) return false;
  text.remove_prefix(kHead.size());
  // For "ctlstate none\n" the blank is at 8 and the newline at 13, so the digest is the 4
  // characters from 9. A blank beyond the newline belongs to the companion's contents and does not
  // count.
  const std::size_t nl = text.find('\n'), blank = text.find(' ');
  if (nl == std::string_view::npos || blank == std::string_view::npos || blank > nl) return false;
  *companion = std::string(text.substr(0, blank));
  *digest = std::string(text.substr(blank + 1, nl - blank - 1));
  return plain_name(*companion) && !digest->empty();
}

void drop_intent(const Dir& dir, const std::string& name) {
  // Left behind it is settled by the next writer: the key store is still the old one.
  if (remove_file(dir, intent_name(name))) sync_dir(dir);
}

}  // namespace

Status commit_with(const Dir& dir, const std::string& name, const FileText& old, std::string_view text,
                   const std::string& companion, std::string_view companion_text) {
  const std::string digest = digest_of(old);
  if (digest.empty() || !plain_name(companion) || companion == name) return Error{dir.path + ": no intent record"};
  std::string intent = std::string(kHead) + companion + " " + digest + "\n";
  intent += companion_text;
  // The record has to be in place before the key store changes, or a crash after the rename would
  // leave new keys and no copy of the companion's new contents.
  if (auto s = replace_file(dir, intent_name(name), intent); !s) return s;
  if (auto s = write_temp(dir, name, text); !s) {
    drop_intent(dir, name);
    return s;
  }
  if (auto s = install_temp(dir, name); !s) {
    drop_intent(dir, name);
    return s;
  }
  // Done: what follows only tidies up, and the next settle repeats it if it fails.
  sync_dir(dir);
  // A failure here still returns success: the new keys are already visible, and an error would
  // suggest that nothing had changed.
  if (auto s = rename_file(dir, intent_name(name), companion); !s) {
    std::fprintf(stderr, "zolt card: %s (finished when the card is next used)\n", s.error().c_str());
    return {};
  }
  sync_dir(dir);
  return {};
}

Result<bool> pending(const Dir& dir, const std::string& name) {
  auto f = open_file(dir, intent_name(name));
  if (!f) return Error{f.error()};
  return f->exists;
}

Status settle(const Dir& dir, const std::string& name) {
  auto intent = read_file(dir, intent_name(name));
  if (!intent) return Error{intent.error()};
  if (!intent->exists) return {};
  std::string companion, digest;
  if (!parse_head(intent->text, &companion, &digest) || companion == name)
    return Error{dir.path + "/" + intent_name(name) + ": not an intent record"};
  auto now = read_file(dir, name);
  if (!now) return Error{now.error()};
  const std::string current = digest_of(*now);
  if (current.empty()) return Error{dir.path + "/" + name + ": no digest"};
  if (current == digest) {
    if (auto s = remove_file(dir, intent_name(name)); !s) return s;
  } else if (auto s = rename_file(dir, intent_name(name), companion); !s) {
    return s;
  }
  // Either branch leaves no intent file, so a repeated settle returns early.
  sync_dir(dir);
  return {};
}

}  // namespace zolt::keystore

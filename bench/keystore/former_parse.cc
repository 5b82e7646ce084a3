/*
 * Turns key store text into a KeyList, one key per line of five blank-separated fields; a wrong
 * field count, undecodable hex or a repeated algorithm and index rejects the whole text.
 */
#include "former_parse.h"

#include <sstream>

#include "zolt_cardops/hex.h"

namespace zolt::bench {

std::optional<keystore::KeyList> former_parse(std::string_view text) {
  keystore::KeyList keys;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string alg, index, secret, pub, label, extra;
    // A blank line fails this first extraction and is skipped like a comment.
    if (!(fields >> alg) || alg[0] == '#') continue;
    if (!(fields >> index >> secret >> pub >> label) || (fields >> extra)) return std::nullopt;
    keystore::Key k;
    k.alg = std::stoi(alg);
    k.index = std::stoi(index);
    // "-" marks an empty field, which >> could not read.
    auto s = secret == "-" ? std::vector<std::uint8_t>{} : cardops::decode_hex(secret);
    auto p = pub == "-" ? std::vector<std::uint8_t>{} : cardops::decode_hex(pub);
    if (!s || !p) return std::nullopt;
    k.secret = std::move(*s);
    k.pub = std::move(*p);
    k.label = label == "-" ? "" : label;
    if (keystore::find(keys, k.alg, k.index)) return std::nullopt;  // the search that made it quadratic
    keys.push_back(std::move(k));
  }
  return keys;
}

}  // namespace zolt::bench

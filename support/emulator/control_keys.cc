#include "control_keys.h"

#include <cstdio>

namespace zolt::cardsim {
namespace {

std::optional<int> parse_int(const std::string& s) {
  auto v = parse_number(s);
  if (!v || *v > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(*v);
}

// key set ALG INDEX SECRET-HEX [PUBLIC-HEX [LABEL]]: through the shared key
// file, so the keys' text format and checks are the key store's own.
std::string key_set(KeyFile& keys, const std::vector<std::string>& w) {
  if (w.size() < 5 || w.size() > 7) return "usage: key set ALG INDEX SECRET-HEX [PUBLIC-HEX [LABEL]]";
  std::string line = w[2] + " " + w[3] + " " + w[4] + " " + (w.size() > 5 ? w[5] : "-") + " " +
                     (w.size() > 6 ? w[6] : "-");
  std::string error;
  auto parsed = keystore::parse(line, &error);
  if (!parsed || parsed->size() != 1) return "bad key: " + error;
  return keys.set(parsed->front(), &error) ? "" : error;
}

std::string key_delete(Card& card, KeyFile& keys, const std::vector<std::string>& w) {
  auto alg = w.size() == 4 ? parse_int(w[2]) : std::nullopt;
  auto index = w.size() == 4 ? parse_int(w[3]) : std::nullopt;
  if (!alg || !index) return "usage: key delete ALG INDEX";
  std::string error;
  if (!keys.erase(*alg, *index, &error)) return error;
  card.unload_key(KeyRef{*alg, *index});  // a deleted key is gone from the card too
  return "";
}

std::string key_unload(Card& card, const std::vector<std::string>& w) {
  if (w.size() == 2) {
    card.unload_keys();
    return "";
  }
  auto type = w.size() == 4 ? parse_int(w[2]) : std::nullopt;
  auto index = w.size() == 4 ? parse_int(w[3]) : std::nullopt;
  if (!type || !index) return "usage: key unload [TYPE INDEX]";
  card.unload_key(KeyRef{*type, *index});
  return "";
}

}  // namespace

std::string control_key_command(Card& card, KeyFile& keys, const ControlArgs& args, std::string* out) {
  const auto& w = args.words;
  std::string sub = w.size() > 1 ? w[1] : "";
  if (sub == "set") return key_set(keys, w);
  if (sub == "delete") return key_delete(card, keys, w);
  if (sub == "unload") return key_unload(card, w);
  if (sub == "list") {  // never the secrets
    for (const auto& k : keys.all())
      *out += "key alg=" + std::to_string(k.alg) + " index=" + std::to_string(k.index) +
              " secret_len=" + std::to_string(k.secret.size()) + " label=" + (k.label.empty() ? "-" : k.label) + "\n";
    return "";
  }
  if (sub == "loaded") {
    for (const auto& r : card.loaded_keys())
      *out += "loaded type=" + std::to_string(r.type) + " index=" + std::to_string(r.index) + "\n";
    return "";
  }
  return "usage: key set|delete|unload|list|loaded ...";
}

std::string control_set_command(Card& card, const ControlArgs& args, std::string* out) {
  const auto& w = args.words;
  bool bad = false;
  if (w[0] == "settings") {
    Settings s = card.settings();
    *out += "setting queue_depth " + std::to_string(s.queue_depth) + "\n";
    *out += "setting service_us " + std::to_string(s.service_us) + "\n";
    char code[8];
    for (const auto& [c, us] : s.service_by_code) {
      std::snprintf(code, sizeof code, "0x%04X", c);
      *out += std::string("setting service ") + code + " " + std::to_string(us) + "\n";
    }
    return "";
  }
  std::string what = w.size() > 1 ? w[1] : "";
  std::uint64_t value = 0;
  if (w.size() == 3) {
    auto v = parse_number(w[2]);
    value = v.value_or(UINT64_MAX);
  } else {
    value = UINT64_MAX;
  }
  if (what == "queue-depth" && value >= 1 && value <= 1000000) {
    card.set_queue_depth(static_cast<int>(value));
    return "";
  }
  if (what == "service" && value <= 60000000) {
    auto code = args.number("code", &bad);
    if (bad || (code && *code > 0xFFFF)) return "bad code";
    card.set_service(code ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*code)) : std::nullopt,
                     static_cast<std::uint32_t>(value));
    return "";
  }
  return "usage: set queue-depth N | set service [code=0xCODE] MICROSECONDS";
}

}  // namespace zolt::cardsim

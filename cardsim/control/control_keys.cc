#include "zolt_cardsim/control/control_keys.h"

#include <cstdio>

#include "zolt_cardops/key_types.h"

namespace zolt::cardsim {
namespace {

// A key algorithm (type) or index word: 0 to 2^31-1.
Status parse_key_number(const std::string& what, const std::string& word, int* out) {
  auto v = parse_number(word);
  if (!v || *v > 0x7FFFFFFF) return Error{"bad key " + what + " " + word};
  *out = static_cast<int>(*v);
  return {};
}

// ALG INDEX (or TYPE INDEX) at words 2 and 3; the algorithm by its number or name.
Status parse_key_ref(const std::vector<std::string>& w, const char* first, KeyRef* ref) {
  if (auto named = cardops::key_type_by_name(w[2])) {
    ref->type = *named;
  } else if (auto s = parse_key_number(first, w[2], &ref->type); !s) {
    return Error{s.error() + " (a number, or sm4, sm2, rsa, hmac, ...)"};
  }
  return parse_key_number("index", w[3], &ref->index);
}

// key set ALG INDEX SECRET-HEX [PUBLIC-HEX [LABEL]]: through the shared key
// file, so the keys' text format and checks are the key store's own.
Status key_set(KeyFile& keys, const std::vector<std::string>& w) {
  if (w.size() < 5) return Error{"usage: key set ALG INDEX SECRET-HEX [PUBLIC-HEX [LABEL]]"};
  if (w.size() > 7) return Error{"unexpected word " + w[7]};
  KeyRef ref;
  if (auto s = parse_key_ref(w, "algorithm", &ref); !s) return s;
  std::string line = std::to_string(ref.type) + " " + w[3] + " " + w[4] + " " + (w.size() > 5 ? w[5] : "-") + " " +
                     (w.size() > 6 ? w[6] : "-");
  std::string error;
  auto parsed = keystore::parse(line, &error);
  if (!parsed || parsed->size() != 1) return Error{"bad key: " + error};
  return keys.set(parsed->front());
}

// A deleted key is gone from every card that reads that key file.
Status key_delete(const CardSet& cards, KeyFile& keys, const std::vector<std::string>& w) {
  if (w.size() < 4) return Error{"usage: key delete ALG INDEX"};
  if (w.size() > 4) return Error{"unexpected word " + w[4]};
  KeyRef ref;
  if (auto s = parse_key_ref(w, "algorithm", &ref); !s) return s;
  if (auto s = keys.erase(ref.type, ref.index); !s) return s;
  for (std::size_t i = 0; i < cards.size(); ++i)
    if (&cards.keys(i) == &keys) cards.card(i).unload_key(ref);
  return {};
}

Status key_unload(const CardSet& cards, const std::vector<std::size_t>& which, const std::vector<std::string>& w) {
  KeyRef ref;
  if (w.size() != 2) {
    if (w.size() != 4) return Error{w.size() > 4 ? "unexpected word " + w[4] : "usage: key unload [TYPE INDEX]"};
    if (auto s = parse_key_ref(w, "type", &ref); !s) return s;
  }
  for (std::size_t i : which) {
    if (w.size() == 2)
      cards.card(i).unload_keys();
    else
      cards.card(i).unload_key(ref);
  }
  return {};
}

void settings_lines(Card& card, std::string* out) {
  Settings s = card.settings();
  *out += "setting queue_depth " + std::to_string(s.queue_depth) + "\n";
  *out += "setting service_us " + std::to_string(s.service_us) + "\n";
  *out += "setting spin_us " + std::to_string(s.spin_us) + "\n";
  *out += "setting handle_history " + std::to_string(s.handle_history) + "\n";
  *out += "setting record " + std::to_string(s.record_limit) + "\n";
  *out += std::string("setting mode ") + (s.mode == WorkMode::kInline ? "inline" : "throughput") + "\n";
  *out += "setting engine_spin_us " + std::to_string(s.engine_spin_us) + "\n";
  *out += "setting spin_engines " + std::to_string(s.spin_engines) + "\n";
  *out += "setting fuse_cpus " + format_cpu_list(s.placement.fuse) + "\n";
  *out += "setting engine_cpus " + format_cpu_list(s.placement.engines) + "\n";
  char code[8];
  for (const auto& [c, us] : s.service_by_code) {
    std::snprintf(code, sizeof code, "0x%04X", c);
    *out += std::string("setting service ") + code + " " + std::to_string(us) + "\n";
  }
}

}  // namespace

Status cards_named(const CardSet& cards, const ControlArgs& args, std::vector<std::size_t>* out) {
  out->clear();
  if (args.has("node")) {
    auto node = cards.find(args.opts.at("node"));
    if (!node) return Error{"no node " + args.opts.at("node")};
    out->push_back(node->card);
    return {};
  }
  for (std::size_t i = 0; i < cards.size(); ++i) out->push_back(i);
  return {};
}

// set, delete and list work on the key file of the card named by node= (the
// shared one unless it has one of its own); without node=, on the shared one.
Status control_key_command(const CardSet& cards, const ControlArgs& args, std::string* out) {
  const auto& w = args.words;
  std::string sub = w.size() > 1 ? w[1] : "";
  std::vector<std::size_t> which;
  if (auto s = cards_named(cards, args, &which); !s) return s;
  KeyFile& keys = args.has("node") ? cards.keys(which.front()) : cards.shared_keys();
  // A key file the card no longer follows is said at once, not found out from a key that does not change.
  if (sub != "unload" && sub != "loaded")
    if (std::string refused = keys.refused(); !refused.empty()) return Error{refused};
  if (sub == "set") return key_set(keys, w);
  if (sub == "delete") return key_delete(cards, keys, w);
  if (sub == "unload") return key_unload(cards, which, w);
  if (sub == "list") {  // never the secrets
    if (auto s = args.extra_words(2); !s) return s;
    for (const auto& k : keys.all())
      *out += "key alg=" + std::to_string(k.alg) + " index=" + std::to_string(k.index) +
              " secret_len=" + std::to_string(k.secret.size()) + " label=" + (k.label.empty() ? "-" : k.label) + "\n";
    return {};
  }
  if (sub == "loaded") {  // of several cards, each line names its card
    if (auto s = args.extra_words(2); !s) return s;
    for (std::size_t i : which)
      for (const auto& r : cards.card(i).loaded_keys())
        *out += "loaded type=" + std::to_string(r.type) + " index=" + std::to_string(r.index) +
                (cards.size() > 1 ? " node=" + cards.name(i) : "") + "\n";
    return {};
  }
  return Error{"usage: key set|delete|unload|list|loaded ..."};
}

// settings: of one card as they are; of several, each card's after a line
// "card NAME". set: on the card named by node=, else on every card.
Status control_set_command(const CardSet& cards, const ControlArgs& args, std::string* out) {
  const auto& w = args.words;
  std::vector<std::size_t> which;
  if (auto s = cards_named(cards, args, &which); !s) return s;
  if (w[0] == "settings") {
    for (std::size_t i : which) {
      if (which.size() > 1) *out += "card " + cards.name(i) + "\n";
      settings_lines(cards.card(i), out);
    }
    return {};
  }
  constexpr const char* kUsage = "usage: set queue-depth N | set service [code=0xCODE] MICROSECONDS";
  std::string what = w.size() > 1 ? w[1] : "";
  if (w.size() < 3 || (what != "queue-depth" && what != "service")) return Error{kUsage};
  if (auto s = args.extra_words(3); !s) return s;
  auto value = parse_number(w[2]);
  const std::uint64_t max = what == "queue-depth" ? 1000000 : 60000000;
  if (!value || *value > max || (what == "queue-depth" && *value == 0))
    return Error{"bad " + what + " " + w[2] + " (" + (what == "queue-depth" ? "1" : "0") + " to " +
                 std::to_string(max) + ")"};
  if (what == "queue-depth") {
    if (args.has("code")) return Error{"unknown option code= for set queue-depth"};
    for (std::size_t i : which) cards.card(i).set_queue_depth(static_cast<int>(*value));
    return {};
  }
  std::string error;
  auto code = args.number("code", 0xFFFF, &error);
  if (!error.empty()) return Error{error};
  for (std::size_t i : which)
    cards.card(i).set_service(code ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*code)) : std::nullopt,
                              static_cast<std::uint32_t>(*value));
  return {};
}

}  // namespace zolt::cardsim

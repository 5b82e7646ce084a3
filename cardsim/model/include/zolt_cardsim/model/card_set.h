// The cards one daemon serves, each with its own nodes, engines, queue,
// faults, records and key file (or the shared one). A node name belongs to
// exactly one card; the nodes are listed card after card, in order.
// The set only points at the cards and key files: whoever made them keeps
// them for as long as the set is used.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zolt_cardsim/model/card.h"
#include "zolt_cardsim/model/key_file.h"

namespace zolt::cardsim {

class CardSet {
 public:
  struct Member {
    Card* card = nullptr;
    KeyFile* keys = nullptr;  // the card's key file: `shared`, or one of its own
  };
  // A node: its card and its index among that card's nodes.
  struct Node {
    std::size_t card = 0;
    int local = 0;
  };

  // `shared`: the key file of the cards without one of their own (--keys).
  CardSet(std::vector<Member> members, KeyFile* shared);
  // One card, with the shared key file.
  CardSet(Card& card, KeyFile& keys) : CardSet({{&card, &keys}}, &keys) {}

  std::size_t size() const { return members_.size(); }
  Card& card(std::size_t i) const { return *members_[i].card; }
  KeyFile& keys(std::size_t i) const { return *members_[i].keys; }
  KeyFile& shared_keys() const { return *shared_; }
  // What a card is called: its first node.
  const std::string& name(std::size_t i) const { return card(i).nodes().front(); }

  // Every node, in listing order (0, 1, ...: the FUSE nodes' numbers).
  std::size_t node_count() const { return nodes_.size(); }
  const std::string& node_name(std::size_t node) const { return names_[node]; }
  const Node& node(std::size_t node) const { return nodes_[node]; }
  std::optional<std::size_t> index_of(std::string_view name) const;  // in the listing
  std::optional<Node> find(std::string_view name) const;
  // The card listing handle `id`, if any.
  std::optional<std::size_t> card_of_handle(std::uint64_t id) const;

 private:
  std::vector<Member> members_;
  KeyFile* shared_;
  std::vector<std::string> names_;
  std::vector<Node> nodes_;
};

}  // namespace zolt::cardsim

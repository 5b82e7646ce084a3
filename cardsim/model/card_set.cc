/*
 * Flattens the cards' node lists into one listing and resolves a node name or a handle id back to
 * its card. The constructor fills names_ and nodes_ in step, so an index found in one is valid in
 * the other.
 */
#include "zolt_cardsim/model/card_set.h"

namespace zolt::cardsim {

CardSet::CardSet(std::vector<Member> members, KeyFile* shared) : members_(std::move(members)), shared_(shared) {
  for (std::size_t c = 0; c < members_.size(); ++c)
    for (std::size_t n = 0; n < card(c).nodes().size(); ++n) {
      names_.push_back(card(c).nodes()[n]);
      nodes_.push_back(Node{c, static_cast<int>(n)});
    }
}

std::optional<std::size_t> CardSet::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return i;
  return std::nullopt;
}

std::optional<CardSet::Node> CardSet::find(std::string_view name) const {
  if (auto i = index_of(name)) return nodes_[*i];
  return std::nullopt;
}

// Asks the cards in order and returns the first that lists the id, so the answer is unambiguous
// only while the cards share one Numbering.
std::optional<std::size_t> CardSet::card_of_handle(std::uint64_t id) const {
  for (std::size_t c = 0; c < members_.size(); ++c)
    if (card(c).has_handle(id)) return c;
  return std::nullopt;
}

}  // namespace zolt::cardsim

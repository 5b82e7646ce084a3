// Where the daemon's threads go: CPU lists as taskset writes them, and the
// choice made from the options and the CPUs the program may use.
#include "zolt_cardsim/model/placement.h"

#include <gtest/gtest.h>

namespace zolt::cardsim {
namespace {

struct ListRow {
  const char* text;
  CpuList cpus;  // empty: refused
  const char* formatted;
};
const ListRow kLists[] = {
    {"3", {3}, "3"},
    {"0-3,8", {0, 1, 2, 3, 8}, "0-3,8"},
    {"8,0-1,1", {0, 1, 8}, "0-1,8"},  // sorted, repeats dropped
    {"5-5", {5}, "5"},
    {"", {}, nullptr},
    {"3-1", {}, nullptr},
    {"1,", {}, nullptr},
    {",1", {}, nullptr},
    {"1-", {}, nullptr},
    {"a", {}, nullptr},
    {"-1", {}, nullptr},
    {"1024", {}, nullptr},  // beyond what a CPU set holds
};

TEST(CpuList, ParsedAndFormattedAsTasksetDoes) {
  for (const auto& row : kLists) {
    auto got = parse_cpu_list(row.text);
    if (row.cpus.empty()) {
      EXPECT_FALSE(got) << row.text;
      continue;
    }
    ASSERT_TRUE(got) << row.text << ": " << got.error();
    EXPECT_EQ(*got, row.cpus) << row.text;
    EXPECT_EQ(format_cpu_list(*got), row.formatted);
  }
  EXPECT_EQ(format_cpu_list({}), "-");
}

struct ResolveRow {
  const char* title;
  PlacementRequest request;
  CpuList allowed;
  Placement want;
  int own;  // engines that may spin at once
};
const CpuList kFour{0, 1, 2, 3};
const ResolveRow kResolves[] = {
    {"nothing_given_nothing_placed", {}, kFour, {}, 0},
    {"one_cpu", {}, {7}, {}, 0},
    {"off", {.off = true}, kFour, {}, 0},
    {"fuse_given_engines_the_rest", {.fuse = CpuList{1, 2}}, kFour, {.fuse = {1, 2}, .engines = {0, 3}}, 2},
    {"fuse_given_all", {.fuse = kFour}, kFour, {.fuse = kFour, .engines = {}}, 0},
    {"engines_given_fuse_the_rest", {.engines = CpuList{0, 1}}, kFour, {.fuse = {2, 3}, .engines = {0, 1}}, 2},
    {"engines_given_all", {.engines = kFour}, kFour, {.fuse = {}, .engines = kFour}, 0},
    {"both_given", {.fuse = CpuList{9}, .engines = CpuList{8}}, kFour, {.fuse = {9}, .engines = {8}}, 1},
    {"both_given_overlapping",
     {.fuse = CpuList{1, 2}, .engines = CpuList{2, 3}},
     kFour,
     {.fuse = {1, 2}, .engines = {2, 3}},
     1},
};

TEST(Placement, ChosenFromTheOptionsAndTheCpus) {
  for (const auto& row : kResolves) {
    const Placement got = resolve_placement(row.request, row.allowed);
    EXPECT_EQ(got.fuse, row.want.fuse) << row.title;
    EXPECT_EQ(got.engines, row.want.engines) << row.title;
    EXPECT_EQ(own_engine_cpus(got), row.own) << row.title;
  }
}

// Several cards: each takes its run of the engines' CPUs, no CPU twice while
// there are enough; with fewer CPUs than cards they are taken in turn.
struct ShareRow {
  const char* title;
  CpuList engines;
  std::size_t cards;
  std::vector<CpuList> want;  // card by card
};
const ShareRow kShares[] = {
    {"one_card_all", {1, 2, 3}, 1, {{1, 2, 3}}},
    {"even", {0, 1, 2, 3, 4, 5, 6, 7}, 4, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
    {"uneven_with_gaps", {1, 3, 4, 5, 9}, 2, {{1, 3}, {4, 5, 9}}},
    {"fewer_cpus_than_cards", {4, 6}, 3, {{4}, {6}, {4}}},
    {"not_placed", {}, 3, {{}, {}, {}}},
};

TEST(Placement, CardsShareTheEnginesCpus) {
  for (const auto& row : kShares)
    for (std::size_t card = 0; card < row.cards; ++card)
      EXPECT_EQ(engine_share(row.engines, card, row.cards), row.want[card]) << row.title << " card " << card;
}

}  // namespace
}  // namespace zolt::cardsim

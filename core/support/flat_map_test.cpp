/*
 * Holds FlatMap to what std::map does with the same entries: their order, which duplicate
 * survives, and what adding a key that is already there reports. Lookups are tried on keys that
 * are present, between entries and past both ends. The entries helper copies a map into a plain
 * vector, so one comparison covers both contents and order.
 */
#include "core/support/flat_map.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace corvadel {
namespace {

using Map = FlatMap<std::string, int>;

std::vector<std::pair<std::string, int>> entries(const Map& map) { return {map.begin(), map.end()}; }

TEST(FlatMapTest, ListedEntriesAreSortedAndTheFirstOfEqualKeysKept) {
  // The constructor's stable sort keeps {"a", 1} ahead of {"a", 9}, so removing neighbours with
  // equal keys drops the 9.
  const Map map = {{"b", 2}, {"a", 1}, {"c", 3}, {"a", 9}};
  EXPECT_EQ(entries(map), (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}, {"c", 3}}));
  const std::map<std::string, int> node = {{"b", 2}, {"a", 1}, {"c", 3}, {"a", 9}};
  EXPECT_EQ(entries(Map(node)), entries(map)) << "as a std::map takes the same list";
}

TEST(FlatMapTest, FindsEveryKeyAndNothingBetweenOrBeyondThem) {
  std::map<std::string, int> node;
  // Keys run from "1000" to "1098" in steps of two. They all have four digits, so string order
  // matches numeric order and each odd number misses.
  for (int i = 0; i < 100; i += 2) node.emplace(std::to_string(1000 + i), i);
  const Map map(std::move(node));
  EXPECT_TRUE(node.empty()) << "the entries were moved";
  ASSERT_EQ(map.size(), 50u);
  for (int i = 0; i < 100; ++i) {
    const std::string key = std::to_string(1000 + i);
    const auto found = map.find(key);
    if (i % 2 == 0) {
      ASSERT_NE(found, map.end()) << key;
      EXPECT_EQ(found->second, i);
      EXPECT_EQ(map.at(key), i);
    } else {
      EXPECT_EQ(found, map.end()) << key;
      EXPECT_FALSE(map.contains(key));
    }
  }
  // "0999" sorts before the first key; "1099" and "2" sort after "1098", where the binary search
  // lands on end() and must not read an entry.
  for (const char* outside : {"", "0999", "1099", "2"}) EXPECT_EQ(map.find(std::string(outside)), map.end()) << outside;
  EXPECT_THROW(map.at(std::string("1001")), std::out_of_range);
  EXPECT_EQ(Map().find(std::string("a")), Map().end());
}

TEST(FlatMapTest, AnEntryAddedTakesItsPlaceAndOneThereIsKeptOrReplacedAsStdMapDoes) {
  Map map = {{"b", 2}, {"d", 4}};
  EXPECT_TRUE(map.emplace("c", 3).second);
  EXPECT_TRUE(map.emplace("a", 1).second);
  EXPECT_TRUE(map.insert_or_assign("e", 5).second);
  const auto kept = map.emplace("b", 20);
  EXPECT_FALSE(kept.second);
  EXPECT_EQ(kept.first->second, 2);
  const auto replaced = map.insert_or_assign("d", 40);
  EXPECT_FALSE(replaced.second);
  EXPECT_EQ(replaced.first->second, 40);
  EXPECT_EQ(entries(map),
            (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 40}, {"e", 5}}));
  EXPECT_EQ(map.count(std::string("c")), 1u);
  EXPECT_EQ(map.count(std::string("f")), 0u);
}

TEST(FlatMapTest, EntriesOfAVectorAreSortedUnlessTheyAreAlready) {
  const std::vector<std::pair<std::string, int>> sorted = {{"a", 1}, {"b", 2}, {"c", 3}};
  const std::vector<std::pair<std::string, int>> listed[] = {
      sorted, {{"c", 3}, {"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}, {"b", 7}, {"c", 3}}};
  // The last list is already in order, so the sort is skipped, yet {"b", 7} must still be dropped.
  for (const auto& entries_ : listed) EXPECT_EQ(entries(Map(entries_)), sorted);
  // Moved from a vector, the entries stay where they were.
  std::vector<std::pair<std::string, int>> moved = sorted;
  const auto* first = moved.data();
  Map map(std::move(moved));
  EXPECT_EQ(&*map.begin(), first);
  const Map held = std::move(map);
  EXPECT_EQ(&*held.begin(), first);
}

}  // namespace
}  // namespace corvadel

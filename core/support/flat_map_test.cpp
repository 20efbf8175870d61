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
  const Map map = {{"b", 2}, {"a", 1}, {"c", 3}, {"a", 9}};
  EXPECT_EQ(entries(map), (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}, {"c", 3}}));
  const std::map<std::string, int> node = {{"b", 2}, {"a", 1}, {"c", 3}, {"a", 9}};
  EXPECT_EQ(entries(Map(node)), entries(map)) << "as a std::map takes the same list";
}

TEST(FlatMapTest, FindsEveryKeyAndNothingBetweenOrBeyondThem) {
  std::map<std::string, int> node;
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
  for (const char* outside : {"", "0999", "1099", "2"}) EXPECT_EQ(map.find(std::string(outside)), map.end()) << outside;
  EXPECT_THROW(map.at(std::string("1001")), std::out_of_range);
  EXPECT_EQ(Map().find(std::string("a")), Map().end());
}

}  // namespace
}  // namespace corvadel

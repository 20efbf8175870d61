// A map kept as one sorted vector: for lists read far more often than
// changed, it costs a third of a node-based map's memory and finds by
// binary search. Entries are replaced as a whole, never inserted one by one.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace corvadel {

template <class Key, class Value, class Compare = std::less<>>
class FlatMap {
 public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = std::pair<Key, Value>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  FlatMap() = default;
  // As a std::map would take them: sorted, the first of equal keys kept.
  FlatMap(std::initializer_list<value_type> entries) : entries_(entries) {
    std::stable_sort(entries_.begin(), entries_.end(), lessByKey);
    auto equal = [](const value_type& a, const value_type& b) { return !lessByKey(a, b) && !lessByKey(b, a); };
    entries_.erase(std::unique(entries_.begin(), entries_.end(), equal), entries_.end());
  }
  template <class MapCompare>
  FlatMap(std::map<Key, Value, MapCompare>&& sorted) {  // NOLINT: a map reads as one
    entries_.reserve(sorted.size());
    while (!sorted.empty()) {
      auto node = sorted.extract(sorted.begin());
      entries_.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
  }
  template <class MapCompare>
  FlatMap(const std::map<Key, Value, MapCompare>& sorted)  // NOLINT: a map reads as one
      : entries_(sorted.begin(), sorted.end()) {}

  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  template <class K>
  const_iterator find(const K& key) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const value_type& entry, const K& k) { return Compare()(entry.first, k); });
    return at != entries_.end() && !Compare()(key, at->first) ? at : entries_.end();
  }
  template <class K>
  bool contains(const K& key) const {
    return find(key) != end();
  }
  template <class K>
  const Value& at(const K& key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("FlatMap::at");
    return found->second;
  }

  bool operator==(const FlatMap&) const = default;

 private:
  static bool lessByKey(const value_type& a, const value_type& b) { return Compare()(a.first, b.first); }
  std::vector<value_type> entries_;
};

}  // namespace corvadel

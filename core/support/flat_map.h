// A map kept as one sorted vector: for lists read far more often than
// changed, it costs a fraction of a node-based map's memory and finds by
// binary search. Meant to be replaced as a whole: adding one entry moves
// those after it, so pointers into the map do not survive that; moving the
// map keeps them.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <tuple>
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
  FlatMap(std::initializer_list<value_type> entries) : FlatMap(std::vector<value_type>(entries)) {}
  explicit FlatMap(std::vector<value_type> entries) : entries_(std::move(entries)) {
    if (!std::is_sorted(entries_.begin(), entries_.end(), lessByKey)) {
      std::stable_sort(entries_.begin(), entries_.end(), lessByKey);
    }
    entries_.erase(std::unique(entries_.begin(), entries_.end(), equalKeys), entries_.end());
  }
  // Explicit: the entries' addresses are the new map's, not the old one's.
  template <class MapCompare>
  explicit FlatMap(std::map<Key, Value, MapCompare>&& sorted) {
    entries_.reserve(sorted.size());
    while (!sorted.empty()) {
      auto node = sorted.extract(sorted.begin());
      entries_.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
  }
  template <class MapCompare>
  explicit FlatMap(const std::map<Key, Value, MapCompare>& sorted) : entries_(sorted.begin(), sorted.end()) {}

  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  template <class K>
  const_iterator find(const K& key) const {
    const auto at = lowerBound(entries_, key);
    return at != entries_.end() && !Compare()(key, at->first) ? at : entries_.end();
  }
  template <class K>
  bool contains(const K& key) const {
    return find(key) != end();
  }
  template <class K>
  std::size_t count(const K& key) const {
    return contains(key) ? 1 : 0;
  }
  template <class K>
  const Value& at(const K& key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("FlatMap::at");
    return found->second;
  }

  // As std::map's: an entry already there is kept, or replaced.
  template <class K, class... Args>
  std::pair<const_iterator, bool> emplace(K&& key, Args&&... args) {
    auto at = lowerBound(entries_, key);
    if (at != entries_.end() && !Compare()(key, at->first)) return {at, false};
    at = entries_.emplace(at, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {at, true};
  }
  template <class K, class V>
  std::pair<const_iterator, bool> insert_or_assign(K&& key, V&& value) {
    auto at = lowerBound(entries_, key);
    if (at != entries_.end() && !Compare()(key, at->first)) {
      at->second = std::forward<V>(value);
      return {at, false};
    }
    return {entries_.emplace(at, std::forward<K>(key), std::forward<V>(value)), true};
  }

  bool operator==(const FlatMap&) const = default;

 private:
  static bool lessByKey(const value_type& a, const value_type& b) { return Compare()(a.first, b.first); }
  static bool equalKeys(const value_type& a, const value_type& b) { return !lessByKey(a, b) && !lessByKey(b, a); }
  template <class Entries, class K>
  static auto lowerBound(Entries& entries, const K& key) {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const value_type& entry, const K& k) { return Compare()(entry.first, k); });
  }
  std::vector<value_type> entries_;
};

}  // namespace corvadel

// The memos of one listing as the screen, the shell and its panes share it.
// A search typed key by key lists thousands of notes per key; copying their
// memos for each holder, or building each memo anew per key, costs more than
// the search. A list is a shared pool of memos and the positions it shows, so
// a copy is two pointers. Reads like a const std::vector<ManagerMemo>; a
// change through a non-const member first takes a private copy.
//
// Main thread only: copies share their pool without locking.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "app/manager/manager_view_model.h"

namespace corvadel::manager {

class ManagerMemoList {
 public:
  using Pool = std::vector<ManagerMemo>;
  using Picks = std::vector<std::uint32_t>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = ManagerMemo;
    using difference_type = std::ptrdiff_t;
    using pointer = const ManagerMemo*;
    using reference = const ManagerMemo&;

    const_iterator() = default;
    const_iterator(const ManagerMemoList* list, std::size_t at) : list_(list), at_(at) {}
    reference operator*() const { return (*list_)[at_]; }
    pointer operator->() const { return &(*list_)[at_]; }
    reference operator[](difference_type n) const { return (*list_)[at_ + n]; }
    const_iterator& operator++() { ++at_; return *this; }
    const_iterator operator++(int) { auto old = *this; ++at_; return old; }
    const_iterator& operator--() { --at_; return *this; }
    const_iterator operator--(int) { auto old = *this; --at_; return old; }
    const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    const ManagerMemoList* list_ = nullptr;
    std::size_t at_ = 0;
  };

  ManagerMemoList() = default;
  ManagerMemoList(std::vector<ManagerMemo> memos)  // NOLINT: a vector of memos reads as a list
      : pool_(std::make_shared<const Pool>(std::move(memos))) {}
  ManagerMemoList(std::initializer_list<ManagerMemo> memos) : ManagerMemoList(std::vector<ManagerMemo>(memos)) {}
  // The memos of `pool` at `picks`, in that order.
  ManagerMemoList(std::shared_ptr<const Pool> pool, std::shared_ptr<const Picks> picks)
      : pool_(std::move(pool)), picks_(std::move(picks)) {}

  std::size_t size() const noexcept {
    if (picks_) return picks_->size();
    return pool_ ? pool_->size() : 0;
  }
  bool empty() const noexcept { return size() == 0; }
  const ManagerMemo& operator[](std::size_t i) const { return picks_ ? (*pool_)[(*picks_)[i]] : (*pool_)[i]; }
  const ManagerMemo& front() const { return (*this)[0]; }
  const ManagerMemo& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  std::vector<ManagerMemo> toVector() const { return {begin(), end()}; }

  // Changes: on a private copy of the memos.
  ManagerMemo& operator[](std::size_t i) { return own()[i]; }
  std::vector<ManagerMemo>::iterator begin() { return own().begin(); }
  std::vector<ManagerMemo>::iterator end() { return own().end(); }
  void clear() { *this = ManagerMemoList(); }
  template <typename... Args>
  auto erase(Args&&... args) {
    return own().erase(std::forward<Args>(args)...);
  }
  void push_back(ManagerMemo memo) { own().push_back(std::move(memo)); }

  // Whether both show the same memos; shared lists are so at once.
  friend bool operator==(const ManagerMemoList& a, const ManagerMemoList& b) {
    if (a.pool_ == b.pool_ && a.picks_ == b.picks_) return true;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const ManagerMemoList& a, const std::vector<ManagerMemo>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::vector<ManagerMemo>& own() {
    // This list and its own handle alone hold the pool: it may change in place.
    if (!(owned_ && owned_ == pool_ && !picks_ && owned_.use_count() == 2)) {
      owned_ = std::make_shared<Pool>(toVector());
      pool_ = owned_;
      picks_.reset();
    }
    return *owned_;
  }

  std::shared_ptr<const Pool> pool_;
  std::shared_ptr<const Picks> picks_;
  std::shared_ptr<Pool> owned_;  // the pool, when this list alone may change it
};

}  // namespace corvadel::manager

// An immutable text whose copies share one buffer. The Manager's lists copy
// every listed note's plain text on each keystroke; shared, a copy is a
// pointer. Reads like a const std::string.
#pragma once

#include <cstddef>
#include <set>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace corvadel::manager {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT: a text reads as one
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT
  explicit SharedText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

  const std::string& str() const noexcept { return text_ ? *text_ : empty_(); }
  operator const std::string&() const noexcept { return str(); }  // NOLINT
  operator std::string_view() const noexcept { return str(); }    // NOLINT

  bool empty() const noexcept { return str().empty(); }
  std::size_t size() const noexcept { return str().size(); }
  const char* c_str() const noexcept { return str().c_str(); }
  const char* data() const noexcept { return str().data(); }

  // Equal texts are equal whether or not they share their buffer.
  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.str() == b; }
  friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
  friend std::string operator+(const char* a, const SharedText& b) { return a + b.str(); }
  friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.str(); }

 private:
  static const std::string& empty_() noexcept {
    static const std::string none;
    return none;
  }
  std::shared_ptr<const std::string> text_;
};

// An immutable list of texts whose copies share one vector: the notes'
// labels repeat, so a listing keeps one of each set. Reads like a const
// std::vector<std::string>.
class SharedStrings {
 public:
  using Strings = std::vector<std::string>;

  SharedStrings() = default;
  SharedStrings(Strings strings)  // NOLINT: a list reads as one
      : list_(strings.empty() ? nullptr : std::make_shared<const Strings>(std::move(strings))) {}
  SharedStrings(std::initializer_list<std::string> strings) : SharedStrings(Strings(strings)) {}

  const Strings& vec() const noexcept { return list_ ? *list_ : empty_(); }
  operator const Strings&() const noexcept { return vec(); }  // NOLINT

  bool empty() const noexcept { return vec().empty(); }
  std::size_t size() const noexcept { return vec().size(); }
  Strings::const_iterator begin() const noexcept { return vec().begin(); }
  Strings::const_iterator end() const noexcept { return vec().end(); }
  const std::string& front() const { return vec().front(); }
  const std::string& operator[](std::size_t i) const { return vec()[i]; }

  friend bool operator==(const SharedStrings& a, const SharedStrings& b) noexcept {
    return a.list_ == b.list_ || a.vec() == b.vec();
  }
  friend bool operator==(const SharedStrings& a, const Strings& b) noexcept { return a.vec() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedStrings& list) {
    out << '{';
    for (std::size_t i = 0; i < list.size(); ++i) out << (i ? ", \"" : "\"") << list[i] << '"';
    return out << '}';
  }

 private:
  static const Strings& empty_() noexcept {
    static const Strings none;
    return none;
  }
  std::shared_ptr<const Strings> list_;
};

// One shared copy of each board name and tag set: the memos of a listing
// show few of them, many times over. One thread at a time.
class SharedLabels {
 public:
  SharedText board(const std::string& name) {
    auto found = boards_.find(name);
    if (found == boards_.end()) found = boards_.insert(SharedText(name)).first;
    return *found;
  }
  SharedStrings tags(const std::vector<std::string>& tags) {
    if (tags.empty()) return {};
    auto found = tags_.find(tags);
    if (found == tags_.end()) found = tags_.insert(SharedStrings(tags)).first;
    return *found;
  }
  void clear() noexcept {
    boards_.clear();
    tags_.clear();
  }

 private:
  // The shared copies are the keys, found by what they hold.
  struct ByText {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a < b; }
  };
  struct ByStrings {
    using is_transparent = void;
    bool operator()(const SharedStrings::Strings& a, const SharedStrings::Strings& b) const noexcept { return a < b; }
  };
  std::set<SharedText, ByText> boards_;
  std::set<SharedStrings, ByStrings> tags_;
};

}  // namespace corvadel::manager

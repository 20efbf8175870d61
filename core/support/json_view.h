// Read-only views of one JSON value that ask the few questions the strict
// record readers ask, so that one reader serves both a Json tree and a text
// read in place with no tree built (readJsonText). The hot records (a note
// and its document, read for every note of a listing) are read this way.
//
// A view is valid as long as what it looks at: the tree, or inside the
// readJsonText call that made it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <simdjson.h>

#include "core/support/errors.h"
#include "core/support/json.h"

namespace corvadel {

// Over a Json tree.
class JsonTreeView {
 public:
  explicit JsonTreeView(const Json& value) : value_(&value) {}

  bool isNull() const { return value_->is_null(); }
  bool isBool() const { return value_->is_boolean(); }
  bool isString() const { return value_->is_string(); }
  bool isArray() const { return value_->is_array(); }
  bool isObject() const { return value_->is_object(); }
  bool boolValue() const { return value_->get<bool>(); }
  std::string_view text() const { return value_->get_ref<const std::string&>(); }
  // A JSON integer that fits std::int64_t, else nullopt (1.0 included).
  std::optional<std::int64_t> integer() const {
    if (value_->is_number_unsigned()) {
      const auto u = value_->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    if (value_->is_number_integer()) return value_->get<std::int64_t>();
    return std::nullopt;
  }
  std::size_t size() const { return value_->size(); }
  // The value under `key` of an object, or nullopt.
  std::optional<JsonTreeView> field(std::string_view key) const {
    const auto it = value_->find(key);
    if (it == value_->end()) return std::nullopt;
    return JsonTreeView(*it);
  }
  // f(std::string_view key, JsonTreeView value) for each field of an object, in order.
  template <class F>
  void forEachField(F&& f) const {
    for (const auto& item : value_->items()) f(std::string_view(item.key()), JsonTreeView(item.value()));
  }
  // f(JsonTreeView) for each element of an array, in order.
  template <class F>
  void forEachItem(F&& f) const {
    for (const Json& item : *value_) f(JsonTreeView(item));
  }

 private:
  const Json* value_;
};

// Over a value of a text parsed in place. Its objects hold no repeated key
// (readJsonText reads such a text through a tree instead).
class JsonTextView {
 public:
  explicit JsonTextView(simdjson::dom::element value) : value_(value) {}

  bool isNull() const { return value_.is_null(); }
  bool isBool() const { return value_.is_bool(); }
  bool isString() const { return value_.is_string(); }
  bool isArray() const { return value_.is_array(); }
  bool isObject() const { return value_.is_object(); }
  bool boolValue() const { return value_.get_bool().value_unsafe(); }
  std::string_view text() const { return value_.get_string().value_unsafe(); }
  // Integers past int64 are unsigned in the parsed text, so never read here.
  std::optional<std::int64_t> integer() const {
    if (value_.type() != simdjson::dom::element_type::INT64) return std::nullopt;
    return value_.get_int64().value_unsafe();
  }
  std::size_t size() const {
    if (value_.is_array()) return array().size();
    return object().size();
  }
  std::optional<JsonTextView> field(std::string_view key) const {
    simdjson::dom::element found;
    if (object().at_key(key).get(found) != simdjson::SUCCESS) return std::nullopt;
    return JsonTextView(found);
  }
  template <class F>
  void forEachField(F&& f) const {
    for (simdjson::dom::key_value_pair item : object()) f(item.key, JsonTextView(item.value));
  }
  template <class F>
  void forEachItem(F&& f) const {
    for (simdjson::dom::element item : array()) f(JsonTextView(item));
  }

 private:
  // Asked only of a value of that kind.
  simdjson::dom::object object() const {
    simdjson::dom::object object;
    if (value_.get_object().get(object) != simdjson::SUCCESS) throw FormatError("Not a JSON object");
    return object;
  }
  simdjson::dom::array array() const {
    simdjson::dom::array array;
    if (value_.get_array().get(array) != simdjson::SUCCESS) throw FormatError("Not a JSON array");
    return array;
  }

  simdjson::dom::element value_;
};

namespace json_detail {

// What one parse keeps alive: a parser of its own for a large text, the
// text with its lone surrogates replaced.
struct ParseScratch {
  std::optional<simdjson::dom::parser> own;
  std::optional<std::string> replaced;
};

// Parses as parseJsonStrict does; the root lives as long as `scratch` and
// until the thread's next parse.
simdjson::dom::element parseText(std::string_view text, const std::string& message, LoneSurrogates surrogates,
                                 ParseScratch& scratch);
bool hasRepeatedKey(simdjson::dom::element value);
Json treeOf(simdjson::dom::element value);

}  // namespace json_detail

// Parses `text` as parseJsonStrict does and returns read(view) for a view of
// its root: a JsonTextView, or a JsonTreeView of the parsed tree where an
// object repeats a key, so that a reader meets repeated keys exactly as in a
// tree. `read` must not parse JSON itself (it would reuse the thread's
// parser).
template <class Read>
auto readJsonText(std::string_view text, const std::string& message, LoneSurrogates surrogates, Read&& read) {
  json_detail::ParseScratch scratch;
  const simdjson::dom::element root = json_detail::parseText(text, message, surrogates, scratch);
  if (json_detail::hasRepeatedKey(root)) {
    const Json tree = json_detail::treeOf(root);
    return read(JsonTreeView(tree));
  }
  return read(JsonTextView(root));
}

}  // namespace corvadel

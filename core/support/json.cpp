/*
 * Turns JSON text into nlohmann trees by way of simdjson, writes trees back as compact text, and
 * reads typed fields out of objects. parseJsonStrict calls parseText for a simdjson element and
 * treeOf to copy it into a tree that no longer depends on the parser. JsonObjectReader wraps one
 * object, borrowed or owned, and reports a missing or mistyped field as a FormatError with the
 * message it was given. Elements point into parser memory, so they must be used before that parser
 * runs again.
 */
#include "core/support/json.h"

#include "core/support/json_view.h"

#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <simdjson.h>

#include "core/support/errors.h"
#include "core/support/utf16.h"

namespace corvadel {
namespace {

namespace dom = simdjson::dom;

// Texts up to this size reuse the thread's parser; a larger one gets a parser
// of its own, so a thread does not keep a large answer's buffers for good.
constexpr std::size_t kReusedParserBytes = std::size_t{1} << 20;
// Only the starting size of a thread's parser; simdjson grows it when a longer text arrives.
constexpr std::size_t kInitialCapacity = 64 * 1024;

dom::parser newParser(std::size_t capacity) {
  dom::parser parser;
  // The depth limit set here is what bounds the recursion in treeOfElement and hasRepeatedKey.
  if (parser.allocate(capacity, kMaxJsonDepth) != simdjson::SUCCESS) throw std::bad_alloc();
  return parser;
}

dom::parser& threadParser() {
  thread_local dom::parser parser = newParser(kInitialCapacity);
  return parser;
}

// Where a key repeats, the later value replaces the earlier one in the
// earlier one's place, as nlohmann's own parser does. Small objects are
// searched in place; larger ones through an index, so that many keys stay
// linear.
class ObjectBuilder {
 public:
  // At most `keys` keys are added; the entries never move, so the index may
  // point into their strings.
  ObjectBuilder(Json::object_t& object, std::size_t keys) : object_(object) { object_.reserve(keys); }

  void add(std::string_view key, Json&& value) {
    if (Json* existing = find(key)) {
      *existing = std::move(value);
      return;
    }
    // Seen as the plain vector, the object appends without searching its keys a second time; find
    // has just done that.
    Json::object_t::Container& entries = object_;
    entries.emplace_back(std::string(key), std::move(value));
    // The 17th distinct key triggers the index, which then takes in all 17 entries; from there on
    // each call adds just the newest one.
    if (!index_.empty() || entries.size() > kLinearKeys) indexFrom(entries.size() - 1);
  }

 private:
  static constexpr std::size_t kLinearKeys = 16;

  Json* find(std::string_view key) {
    // The vector's operator[] takes a position, as the index lookup below needs, while the
    // object's own takes a key.
    Json::object_t::Container& entries = object_;
    if (index_.empty()) {
      for (auto& entry : entries) {
        if (entry.first == key) return &entry.second;
      }
      return nullptr;
    }
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries[it->second].second;
  }

  void indexFrom(std::size_t first) {
    Json::object_t::Container& entries = object_;
    // An empty index means that no earlier entry has been recorded, so the caller's starting
    // position is overruled.
    if (index_.empty()) first = 0;
    for (std::size_t i = first; i < entries.size(); ++i) index_.emplace(entries[i].first, i);
  }

  Json::object_t& object_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// Depth is bounded by the parser, so the recursion is too.
Json treeOfElement(dom::element element) {
  switch (element.type()) {
    case dom::element_type::ARRAY: {
      Json array = Json::array();
      auto& items = array.get_ref<Json::array_t&>();
      // The switch has already established the type, so the unchecked value_unsafe calls here and
      // below cannot meet an error.
      const dom::array source = element.get_array().value_unsafe();
      items.reserve(source.size());
      for (dom::element item : source) items.push_back(treeOfElement(item));
      return array;
    }
    case dom::element_type::OBJECT: {
      Json object = Json::object();
      auto& fields = object.get_ref<Json::object_t&>();
      const dom::object source = element.get_object().value_unsafe();
      ObjectBuilder builder(fields, source.size());
      for (dom::key_value_pair field : source) builder.add(field.key, treeOfElement(field.value));
      return object;
    }
    case dom::element_type::INT64: {
      // nlohmann keeps every non-negative integer unsigned; so do we.
      const std::int64_t value = element.get_int64().value_unsafe();
      if (value >= 0) return Json(static_cast<std::uint64_t>(value));
      return Json(value);
    }
    // simdjson reports this type only for integers above the int64 range, from 9223372036854775808
    // up.
    case dom::element_type::UINT64: return Json(element.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: return Json(element.get_double().value_unsafe());
    case dom::element_type::STRING: return Json(std::string(element.get_string().value_unsafe()));
    case dom::element_type::BOOL: return Json(element.get_bool().value_unsafe());
    case dom::element_type::NULL_VALUE: return Json(nullptr);
  }
  return Json(nullptr);
}

// A UTF-16 writer may leave half of a surrogate pair escaped on its own
// ("\ud800"); such an escape becomes "\ufffd", of the same length. Returns
// nullopt when there is none.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
  const auto hex = [&](std::size_t at) -> int {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return -1;
      }
      value = value * 16 + digit;
    }
    return value;
  };
  std::optional<std::string> out;
  // The scan reads the original text while edits go to the copy; offsets agree because a
  // replacement keeps the length.
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    const int unit = hex(at);
    if (unit < 0) {
      at += 2;  // any other escape, "\\" included
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      const int next = hex(at + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        at += 12;
        continue;
      }
    }
    if (high || low) {
      // The text is copied at the first replacement, so input without lone halves costs only the
      // scan.
      if (!out) out.emplace(text);
      out->replace(at + 2, 4, "fffd");
    }
    at += 6;
  }
  return out;
}

// Accepts integers that fit in int64: 9223372036854775807 passes and 9223372036854775808 fails
// instead of wrapping negative. A number parsed as a double, such as 5.0, is refused too.
std::int64_t asInt(const Json& v, const JsonObjectReader& r) {
  // Tested first because is_number_integer is also true for unsigned values, which would then skip
  // the range check.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) r.fail();
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  r.fail();
}

// One entry that is not a string refuses the whole array; an empty array gives an empty vector.
std::vector<std::string> asStrings(const Json& v, const JsonObjectReader& r) {
  if (!v.is_array()) r.fail();
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string()) r.fail();
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

std::string writeCompact(const Json& value) {
  try {
    // An indent of -1 puts everything on one line, and false leaves non-ASCII characters as UTF-8
    // instead of escaping them. The strict handler throws on invalid UTF-8 rather than
    // substituting or dropping bytes.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    throw FormatError("JSON text holds invalid UTF-8");
  }
}

namespace json_detail {

// The returned element lives in parser memory. For text up to 1 MiB it lasts until this thread
// next parses text of that size; for larger text the parser sits in `scratch`, which the caller
// must keep alive.
dom::element parseText(std::string_view text, const std::string& message, LoneSurrogates surrogates,
                       ParseScratch& scratch) {
  if (surrogates == LoneSurrogates::replace) {
    scratch.replaced = withLoneSurrogatesReplaced(text);
    if (scratch.replaced) text = *scratch.replaced;
  }
  // simdjson validates UTF-8 and refuses unescaped control characters, lone
  // surrogate escapes, trailing content and nesting past the parser's depth.
  dom::parser& parser =
      text.size() <= kReusedParserBytes ? threadParser() : scratch.own.emplace(newParser(text.size()));
  dom::element root;
  // simdjson reads a little past the end of its input, and by default copies text that lacks such
  // padding, so the caller's view needs none. Whatever the parse error, the caller's message is
  // what gets thrown.
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) throw FormatError(message);
  return root;
}

// Depth is bounded by the parser, so the recursion is too.
bool hasRepeatedKey(dom::element value) {
  dom::array array;
  // Asking for an array fails harmlessly on other types, so the function falls through to objects,
  // and scalars end with false.
  if (value.get_array().get(array) == simdjson::SUCCESS) {
    for (dom::element item : array) {
      if (hasRepeatedKey(item)) return true;
    }
    return false;
  }
  dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return false;
  constexpr std::size_t kLinearKeys = 16;
  if (object.size() <= kLinearKeys) {
    std::string_view seen[kLinearKeys];
    std::size_t count = 0;
    for (dom::key_value_pair field : object) {
      for (std::size_t i = 0; i < count; ++i) {
        if (seen[i] == field.key) return true;
      }
      seen[count++] = field.key;
      if (hasRepeatedKey(field.value)) return true;
    }
    return false;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(object.size());
  for (dom::key_value_pair field : object) {
    if (!seen.insert(field.key).second || hasRepeatedKey(field.value)) return true;
  }
  return false;
}

Json treeOf(dom::element value) { return treeOfElement(value); }

}  // namespace json_detail

Json parseJsonStrict(std::string_view text, const std::string& message, LoneSurrogates surrogates) {
  // Must outlive the element, which treeOf copies from before this function returns.
  json_detail::ParseScratch scratch;
  return json_detail::treeOf(json_detail::parseText(text, message, surrogates, scratch));
}

// Borrows the object: only its address is kept, so it must outlive the reader.
JsonObjectReader::JsonObjectReader(const Json& object, std::string message)
    : json_(&object), message_(std::move(message)) {
  if (!json_->is_object()) fail();
}

// json_ has to point at the stored object, not at the moved-from argument. Members are initialised
// in declaration order, so owned_ must be declared before json_.
JsonObjectReader::JsonObjectReader(Json&& object, std::string message)
    : owned_(std::move(object)), json_(&*owned_), message_(std::move(message)) {
  if (!json_->is_object()) fail();
}

// A copy of an owning reader points at its own object; copying json_ as it stands would leave it
// pointing into `other`. A borrowing reader's copy shares the borrowed object.
JsonObjectReader::JsonObjectReader(const JsonObjectReader& other)
    : owned_(other.owned_), json_(owned_ ? &*owned_ : other.json_), message_(other.message_) {}

JsonObjectReader& JsonObjectReader::operator=(const JsonObjectReader& other) {
  if (this != &other) {
    owned_ = other.owned_;
    json_ = owned_ ? &*owned_ : other.json_;
    message_ = other.message_;
  }
  return *this;
}

// std::optional holds its value inline, so moving it puts the object at a new address and json_
// must be taken afresh.
JsonObjectReader::JsonObjectReader(JsonObjectReader&& other) noexcept
    : owned_(std::move(other.owned_)),
      json_(owned_ ? &*owned_ : other.json_),
      message_(std::move(other.message_)) {}

JsonObjectReader& JsonObjectReader::operator=(JsonObjectReader&& other) noexcept {
  if (this != &other) {
    owned_ = std::move(other.owned_);
    json_ = owned_ ? &*owned_ : other.json_;
    message_ = std::move(other.message_);
  }
  return *this;
}

void JsonObjectReader::fail() const { throw FormatError(message_); }

// The pointer leads into the wrapped object, and is null only if the key is absent; a JSON null is
// found like other values.
const Json* JsonObjectReader::find(std::string_view key) const {
  const auto it = json_->find(key);
  return it == json_->end() ? nullptr : &*it;
}

bool JsonObjectReader::has(std::string_view key) const { return find(key) != nullptr; }

const Json& JsonObjectReader::required(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) fail();
  return *v;
}

// Treats a JSON null like an absent key. The optional getters rest on this, so they return nullopt
// for both but still fail on a wrong type.
const Json* JsonObjectReader::present(std::string_view key) const {
  const Json* v = find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::string JsonObjectReader::requireString(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_string()) fail();
  return v.get<std::string>();
}

std::int64_t JsonObjectReader::requireInt(std::string_view key) const {
  return asInt(required(key), *this);
}

// Integers are accepted as well; beyond 2^53 the conversion to double may round them.
double JsonObjectReader::requireNumber(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_number()) fail();
  return v.get<double>();
}

bool JsonObjectReader::requireBool(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_boolean()) fail();
  return v.get<bool>();
}

const Json& JsonObjectReader::requireArray(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_array()) fail();
  return v;
}

const Json& JsonObjectReader::requireObject(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_object()) fail();
  return v;
}

std::vector<std::string> JsonObjectReader::requireStringArray(std::string_view key) const {
  return asStrings(required(key), *this);
}

// The new reader borrows from this one's tree, so an owning parent must outlive it.
JsonObjectReader JsonObjectReader::object(std::string_view key) const {
  return JsonObjectReader(requireObject(key), message_);
}

std::optional<std::string> JsonObjectReader::optionalString(std::string_view key) const {
  const Json* v = present(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) fail();
  return v->get<std::string>();
}

std::optional<std::int64_t> JsonObjectReader::optionalInt(std::string_view key) const {
  const Json* v = present(key);
  if (v == nullptr) return std::nullopt;
  return asInt(*v, *this);
}

std::optional<double> JsonObjectReader::optionalNumber(std::string_view key) const {
  const Json* v = present(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) fail();
  return v->get<double>();
}

std::optional<bool> JsonObjectReader::optionalBool(std::string_view key) const {
  const Json* v = present(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) fail();
  return v->get<bool>();
}

// Returns a copy of the array, where requireArray returns a reference into the tree.
std::optional<Json> JsonObjectReader::optionalArray(std::string_view key) const {
  const Json* v = present(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_array()) fail();
  return *v;
}

std::optional<Json> JsonObjectReader::optionalObject(std::string_view key) const {
  const Json* v = present(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_object()) fail();
  return *v;
}

std::optional<std::vector<std::string>> JsonObjectReader::optionalStringArray(
    std::string_view key) const {
  const Json* v = present(key);
  if (v == nullptr) return std::nullopt;
  return asStrings(*v, *this);
}

std::optional<JsonObjectReader> JsonObjectReader::optionalObjectReader(std::string_view key) const {
  const Json* v = present(key);
  if (v == nullptr) return std::nullopt;
  // No type check is needed before this, since the constructor fails on anything but an object.
  return JsonObjectReader(*v, message_);
}

// Refuses unknown keys but does not demand the allowed ones; an empty list accepts only an empty
// object.
void JsonObjectReader::onlyKeys(std::initializer_list<std::string_view> allowed) const {
  for (const auto& item : json_->items()) {
    bool known = false;
    for (std::string_view k : allowed) {
      if (item.key() == k) {
        known = true;
        break;
      }
    }
    if (!known) fail();
  }
}

}  // namespace corvadel

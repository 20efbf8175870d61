#include "core/support/json.h"

#include <limits>

#include "core/support/errors.h"
#include "core/support/utf16.h"

namespace corvadel {
namespace {

std::int64_t asInt(const Json& v, const JsonObjectReader& r) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) r.fail();
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  r.fail();
}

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
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    throw FormatError("JSON text holds invalid UTF-8");
  }
}

Json parseJsonStrict(std::string_view text, const std::string& message) {
  if (!text::isValidUtf8(text)) throw FormatError(message);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception&) {
    throw FormatError(message);
  }
}

JsonObjectReader::JsonObjectReader(const Json& object, std::string message)
    : json_(&object), message_(std::move(message)) {
  if (!json_->is_object()) fail();
}

JsonObjectReader::JsonObjectReader(Json&& object, std::string message)
    : owned_(std::move(object)), json_(&*owned_), message_(std::move(message)) {
  if (!json_->is_object()) fail();
}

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
  return JsonObjectReader(*v, message_);
}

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

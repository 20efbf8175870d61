// JSON values (nlohmann::ordered_json: objects keep their writer's key order),
// the one compact text form the program writes, a strict parser, and a
// strict reader of an object's keys. Every reading failure throws
// FormatError carrying the message the caller chose, so a caller reports one
// fixed message for anything wrong with a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvadel {

using Json = nlohmann::ordered_json;

// Compact text: no white space between tokens, non-ASCII written directly as
// UTF-8, only '"', '\\' and control characters (U+0000 to U+001F) escaped.
// Throws FormatError when a string holds invalid UTF-8.
std::string writeCompact(const Json& value);

// The deepest a value may sit in a JSON text, the outermost value being at
// depth 1: 256 nested arrays, or 255 nested objects around a number.
inline constexpr std::size_t kMaxJsonDepth = 256;

// What a reader makes of an escaped half of a surrogate pair standing alone
// ("\ud800"), which a UTF-16 writer may produce.
enum class LoneSurrogates { refuse, replace /* by U+FFFD */ };

// Parses one JSON text in time linear in its length. Throws
// FormatError(message) on invalid UTF-8, malformed JSON, a value deeper than
// kMaxJsonDepth, a lone surrogate escape (unless asked to replace it) or
// anything after the value but white space. A key given twice keeps its
// first place and takes the later value.
Json parseJsonStrict(std::string_view text, const std::string& message,
                     LoneSurrogates surrogates = LoneSurrogates::refuse);

// Strict reading of one JSON object. Throws FormatError(message) from the
// constructor when the value is not an object, and from every accessor when
// a key is missing (require*) or holds a value of the wrong type. For the
// optional* accessors a missing key and a null value both read as nullopt.
// The reader built from a const reference reads that value in place (it must
// outlive the reader); the one built from an rvalue keeps its own copy.
class JsonObjectReader {
 public:
  JsonObjectReader(const Json& object, std::string message);
  JsonObjectReader(Json&& object, std::string message);
  JsonObjectReader(const JsonObjectReader& other);
  JsonObjectReader& operator=(const JsonObjectReader& other);
  JsonObjectReader(JsonObjectReader&& other) noexcept;
  JsonObjectReader& operator=(JsonObjectReader&& other) noexcept;
  ~JsonObjectReader() = default;

  const Json& json() const { return *json_; }
  const std::string& message() const { return message_; }

  // Whether the key is present (with any value, null included).
  bool has(std::string_view key) const;
  // The value under the key, or nullptr when absent.
  const Json* find(std::string_view key) const;

  std::string requireString(std::string_view key) const;
  // Only JSON integers that fit std::int64_t (not 1.0).
  std::int64_t requireInt(std::string_view key) const;
  // Any JSON number.
  double requireNumber(std::string_view key) const;
  bool requireBool(std::string_view key) const;
  const Json& requireArray(std::string_view key) const;
  const Json& requireObject(std::string_view key) const;
  // An array whose every element is a string.
  std::vector<std::string> requireStringArray(std::string_view key) const;
  // A reader of the nested object under the key, with the same message.
  JsonObjectReader object(std::string_view key) const;
  // A reader of any value (an array element, say) with the same message; it
  // reads `value` in place.
  JsonObjectReader readerOf(const Json& value) const { return JsonObjectReader(value, message_); }

  std::optional<std::string> optionalString(std::string_view key) const;
  std::optional<std::int64_t> optionalInt(std::string_view key) const;
  std::optional<double> optionalNumber(std::string_view key) const;
  std::optional<bool> optionalBool(std::string_view key) const;
  std::optional<Json> optionalArray(std::string_view key) const;
  std::optional<Json> optionalObject(std::string_view key) const;
  std::optional<std::vector<std::string>> optionalStringArray(std::string_view key) const;
  std::optional<JsonObjectReader> optionalObjectReader(std::string_view key) const;

  // Refuses any key not in `allowed`.
  void onlyKeys(std::initializer_list<std::string_view> allowed) const;

  // Throws FormatError(message()).
  [[noreturn]] void fail() const;

 private:
  const Json& required(std::string_view key) const;
  const Json* present(std::string_view key) const;  // nullptr when absent or null

  std::optional<Json> owned_;
  const Json* json_;
  std::string message_;
};

}  // namespace corvadel

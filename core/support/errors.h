// Failure kinds of the whole system. Callers tell failures apart by type; each
// carries a fixed English message. `printedText` gives the form that messages
// ending in "a failure's description" embed.
#pragma once

#include <stdexcept>
#include <string>

namespace corvadel {

// Base of every failure this system raises itself.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  const char* message() const noexcept { return what(); }
};

// Malformed, foreign or rule-breaking data.
class FormatError : public Error {
 public:
  using Error::Error;
};

// The present state does not allow the operation. Printed as "Bad state: <message>".
class StateError : public Error {
 public:
  using Error::Error;
};

// A bad argument; `name` is the argument's name.
class ArgumentError : public Error {
 public:
  ArgumentError(std::string name, const std::string& message)
      : Error(message), name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
};

// A value outside its allowed range.
class RangeError : public Error {
 public:
  using Error::Error;
};

// A file of another program or of a newer version; an operation not offered.
class UnsupportedError : public Error {
 public:
  using Error::Error;
};

// A failure reported by SQLite, raised unchanged with its result code.
// `code()` is the primary result code (SQLITE_BUSY is 5); `extendedCode()`
// the extended one when known, else the primary one.
class SqliteError : public Error {
 public:
  SqliteError(int code, const std::string& message) : Error(message), code_(code), extended_(code) {}
  SqliteError(int code, int extendedCode, const std::string& message)
      : Error(message), code_(code), extended_(extendedCode) {}
  int code() const noexcept { return code_; }
  int extendedCode() const noexcept { return extended_; }

 private:
  int code_;
  int extended_;
};

// The printed form of a failure: state failures read "Bad state: <message>",
// every other kind its message.
std::string printedText(const std::exception& e);

}  // namespace corvadel

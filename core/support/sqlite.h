// RAII wrappers over the SQLite C API. Every failure SQLite reports is thrown
// as SqliteError carrying SQLite's primary result code (and the extended one)
// and SQLite's own message. Values always go in through bind*, never into
// the SQL text.
//
// Threading: a Database and its Statements belong to one thread at a time;
// different threads use different connections.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <sqlite3.h>

namespace corvadel::sql {

class Database;

// One prepared statement. Parameter and column indexes are SQLite's: bind
// indexes from 1, columns from 0. Must not outlive its Database.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Text (an empty text is bound as '', not NULL).
  Statement& bind(int index, std::string_view text);
  // Any integer but bool (a literal 0 lands here rather than in the text
  // overload).
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Statement& bind(int index, T value) {
    return bindInt64(index, static_cast<std::int64_t>(value));
  }
  Statement& bindText(int index, std::string_view text) { return bind(index, text); }
  Statement& bindInt64(int index, std::int64_t value);
  Statement& bindDouble(int index, double value);
  // A blob (an empty one is bound as a zero-length blob, not NULL).
  Statement& bindBlob(int index, std::string_view bytes);
  Statement& bindNull(int index);
  // The value, or NULL for nullopt.
  Statement& bindOptional(int index, const std::optional<std::string>& text);
  Statement& bindOptional(int index, const std::optional<std::int64_t>& value);
  // The index of a named parameter (":name"), or throws SqliteError(SQLITE_RANGE).
  int parameterIndex(const char* name) const;

  // Steps once: true while a row is ready, false when done.
  bool step();
  // Steps until done, discarding any rows.
  void run();
  // Makes the statement ready to step again; bindings stay.
  void reset();
  void clearBindings();

  int columnCount() const;
  int columnType(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
  bool isNull(int column) const;
  std::string columnText(int column) const;   // NULL reads as ""
  // The same in place: valid until the statement steps, resets or goes.
  std::string_view columnTextView(int column) const;
  std::int64_t columnInt64(int column) const;  // NULL reads as 0
  double columnDouble(int column) const;
  std::string columnBlob(int column) const;   // NULL reads as ""
  std::optional<std::string> columnOptionalText(int column) const;
  std::optional<std::int64_t> columnOptionalInt64(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void check(int rc) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// One connection. Closing (in the destructor) never throws.
class Database {
 public:
  static constexpr int kDefaultFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

  // Opens (and with SQLITE_OPEN_CREATE creates) the database at `path`
  // through the named VFS (nullptr: SQLite's default).
  static Database open(const std::filesystem::path& path, int flags = kDefaultFlags,
                       const char* vfs = nullptr);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  ~Database();

  // Runs one or more statements without parameters (schema, PRAGMA, BEGIN).
  void exec(std::string_view sql);
  // Prepares the first statement of `sql`.
  Statement prepare(std::string_view sql);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t lastInsertRowId() const;
  // Whether a transaction is open (the connection is not in autocommit).
  bool inTransaction() const;
  // Whether the main schema has a table (not a view) of that name, or that
  // table a column of that name; names compare as SQLite compares them. Read
  // from the schema the connection holds, without a statement: it is as
  // current as the connection's last statement. Throws SqliteError when the
  // schema cannot be read.
  bool hasTable(const std::string& table);
  bool hasColumn(const std::string& table, const std::string& column);
  void setBusyTimeout(int milliseconds);
  // Closes now; throws SqliteError when SQLite refuses.
  void close();

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// The VFS of the store's connections, registered under this name on first
// use (the default VFS is left as it is): the "unix" VFS, except that an
// existing write-ahead log or rollback journal is opened without the create
// flag, so SQLite syncs the folder only when that file is new.
inline constexpr const char* kStoreVfsName = "corvadel-store";

// The name of the VFS the store's connections open with: kStoreVfsName
// unless useStoreVfs chose another. Throws SqliteError when it cannot be
// registered.
const char* storeVfs();
// Makes the store's later connections open through `name` (a registered VFS
// that wraps kStoreVfsName, such as one that counts syncs for a test or a
// benchmark), or through kStoreVfsName again for nullptr. `name` must stay
// valid while it is in use.
void useStoreVfs(const char* name);

// Throws the SqliteError for result code `rc` on `db` (with its message).
[[noreturn]] void throwSqliteError(sqlite3* db, int rc);

// Whether "PRAGMA integrity_check" answers exactly "ok". Damage that makes
// the check itself fail (a broken b-tree page) counts as a failed check;
// any other SQLite failure is raised.
bool integrityCheckPasses(Database& db);

// Handed to the body of immediateTransaction.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Database& db() const { return db_; }

  // Asks to commit what the body has written and then raise `failure`: the
  // body returns normally after this call, immediateTransaction commits, and
  // then rethrows `failure`. If the body throws instead, the transaction
  // rolls back and that exception propagates; if COMMIT fails, its failure
  // propagates instead.
  void commitThenRaise(std::exception_ptr failure) { failure_ = std::move(failure); }
  template <class E, class = std::enable_if_t<!std::is_same_v<std::decay_t<E>, std::exception_ptr>>>
  void commitThenRaise(E&& failure) {
    failure_ = std::make_exception_ptr(std::forward<E>(failure));
  }

  const std::exception_ptr& pendingFailure() const { return failure_; }

 private:
  Database& db_;
  std::exception_ptr failure_;
};

namespace detail {
void runImmediate(Database& db, const std::function<void(Transaction&)>& body);
}

// BEGIN IMMEDIATE, the body, COMMIT. When the body or COMMIT throws, ROLLBACK
// is issued only if a transaction is still open (SQLite may already have
// rolled back) and the original exception is rethrown even if ROLLBACK
// fails. The body takes `Transaction&` or nothing; its value is returned.
template <class Fn>
auto immediateTransaction(Database& db, Fn&& fn) {
  constexpr bool takesTransaction = std::is_invocable_v<Fn&, Transaction&>;
  const auto call = [&](Transaction& tx) -> decltype(auto) {
    if constexpr (takesTransaction) {
      return std::invoke(fn, tx);
    } else {
      (void)tx;
      return std::invoke(fn);
    }
  };
  using Result = std::decay_t<decltype(call(std::declval<Transaction&>()))>;
  if constexpr (std::is_void_v<Result>) {
    detail::runImmediate(db, [&](Transaction& tx) { call(tx); });
  } else {
    std::optional<Result> result;
    detail::runImmediate(db, [&](Transaction& tx) { result.emplace(call(tx)); });
    return std::move(*result);
  }
}

// A named savepoint: SAVEPOINT on construction; release() keeps the work
// (RELEASE), rollback() undoes it (ROLLBACK TO, then RELEASE). If neither was
// called, the destructor rolls back, ignoring failures. The name must be an
// identifier ([A-Za-z_][A-Za-z0-9_]*), else ArgumentError.
class Savepoint {
 public:
  Savepoint(Database& db, std::string name);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  void release();
  void rollback();
  bool active() const { return active_; }

 private:
  Database& db_;
  std::string name_;
  bool active_ = true;
};

}  // namespace corvadel::sql

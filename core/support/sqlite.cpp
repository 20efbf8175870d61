#include "core/support/sqlite.h"

#include "core/support/errors.h"

namespace corvadel::sql {

void throwSqliteError(sqlite3* db, int rc) {
  const int extended = db != nullptr && (sqlite3_extended_errcode(db) & 0xFF) == (rc & 0xFF)
                           ? sqlite3_extended_errcode(db)
                           : rc;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw SqliteError(rc & 0xFF, extended, message != nullptr ? message : sqlite3_errstr(rc));
}

bool integrityCheckPasses(Database& db) {
  try {
    Statement check = db.prepare("PRAGMA integrity_check");
    if (!check.step() || check.columnText(0) != "ok") return false;
    return !check.step();
  } catch (const SqliteError& e) {
    if (e.code() == SQLITE_CORRUPT) return false;
    throw;
  }
}

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) throwSqliteError(db_, rc);
}

Statement& Statement::bind(int index, std::string_view text) {
  // A null pointer would bind NULL; an empty text must stay ''.
  const char* data = text.empty() ? "" : text.data();
  check(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bindInt64(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bindDouble(int index, double value) {
  check(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  if (bytes.empty()) {
    check(sqlite3_bind_zeroblob(stmt_, index, 0));
  } else {
    check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  }
  return *this;
}

Statement& Statement::bindNull(int index) {
  check(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bindOptional(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

Statement& Statement::bindOptional(int index, const std::optional<std::int64_t>& value) {
  return value ? bindInt64(index, *value) : bindNull(index);
}

int Statement::parameterIndex(const char* name) const {
  const int index = sqlite3_bind_parameter_index(stmt_, name);
  if (index == 0) throw SqliteError(SQLITE_RANGE, std::string("No such parameter: ") + name);
  return index;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throwSqliteError(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The failure of the last step, if any, was already thrown by step().
  sqlite3_reset(stmt_);
}

void Statement::clearBindings() { sqlite3_clear_bindings(stmt_); }

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

int Statement::columnType(int column) const { return sqlite3_column_type(stmt_, column); }

bool Statement::isNull(int column) const { return columnType(column) == SQLITE_NULL; }

std::string Statement::columnText(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::columnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::columnBlob(int column) const {
  const void* blob = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (blob == nullptr) return std::string();
  return std::string(static_cast<const char*>(blob), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::columnOptionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return columnText(column);
}

std::optional<std::int64_t> Statement::columnOptionalInt64(int column) const {
  if (isNull(column)) return std::nullopt;
  return columnInt64(column);
}

// ---- Database

Database Database::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    if (db == nullptr) throwSqliteError(nullptr, rc);
    const int extended = sqlite3_extended_errcode(db);
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    throw SqliteError(rc & 0xFF, extended, message);
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::exec(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throwSqliteError(db_, rc);
}

Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) throwSqliteError(db_, rc);
  if (stmt == nullptr) throw SqliteError(SQLITE_MISUSE, "No SQL statement to prepare");
  return Statement(db_, stmt);
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

bool Database::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Database::setBusyTimeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) throwSqliteError(db_, rc);
}

void Database::close() {
  if (db_ == nullptr) return;
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) throwSqliteError(db_, rc);
  db_ = nullptr;
}

// ---- Transactions

namespace {

// Rolls back if SQLite still holds the transaction open; never throws, so
// the failure that led here is the one that propagates.
void rollbackQuietly(Database& db) {
  if (db.inTransaction()) sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace

void detail::runImmediate(Database& db, const std::function<void(Transaction&)>& body) {
  db.exec("BEGIN IMMEDIATE");
  Transaction tx(db);
  try {
    body(tx);
    db.exec("COMMIT");
  } catch (...) {
    rollbackQuietly(db);
    throw;
  }
  if (tx.pendingFailure()) std::rethrow_exception(tx.pendingFailure());
}

Savepoint::Savepoint(Database& db, std::string name) : db_(db), name_(std::move(name)) {
  bool valid = !name_.empty() && !(name_[0] >= '0' && name_[0] <= '9');
  for (char c : name_) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    valid = valid && ok;
  }
  if (!valid) throw ArgumentError("name", "Invalid savepoint name");
  db_.exec("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (!active_) return;
  const std::string sql = "ROLLBACK TO " + name_ + "; RELEASE " + name_;
  sqlite3_exec(db_.handle(), sql.c_str(), nullptr, nullptr, nullptr);
}

void Savepoint::release() {
  if (!active_) return;
  db_.exec("RELEASE " + name_);
  active_ = false;
}

void Savepoint::rollback() {
  if (!active_) return;
  db_.exec("ROLLBACK TO " + name_ + "; RELEASE " + name_);
  active_ = false;
}

}  // namespace corvadel::sql

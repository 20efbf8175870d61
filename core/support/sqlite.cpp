/*
 * Runs SQLite's C API through objects that own a connection or a prepared statement, and turns its
 * result codes into SqliteError. A Statement keeps the raw pointer of the Database that prepared
 * it, because error text is read from the connection. Transactions run a body between BEGIN
 * IMMEDIATE and COMMIT, and savepoints undo part of that work; cleanup after a failure ignores its
 * own errors so that the first one reaches the caller. A wrapper around the unix VFS changes how
 * logs and journals are opened, and its registration and the chosen VFS name are shared by the
 * whole process.
 */
#include "core/support/sqlite.h"

#include <atomic>

#include "core/support/errors.h"

namespace corvadel::sql {

void throwSqliteError(sqlite3* db, int rc) {
  // The connection's extended code is used only when its low byte, the primary code, agrees with
  // rc. With rc 19 and an extended code of 1555, 1555 & 0xFF is 19, so the exception carries 19
  // and 1555; on a mismatch rc itself stands in.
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
    // Damage can be reported over several rows, so the answer must also end after its one "ok".
    return !check.step();
  } catch (const SqliteError& e) {
    // code() is the primary code, so extended forms of SQLITE_CORRUPT count as well. Other
    // failures, such as SQLITE_NOTADB or SQLITE_BUSY, say nothing about damage and go on to the
    // caller.
    if (e.code() == SQLITE_CORRUPT) return false;
    throw;
  }
}

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// Finalizes the statement held so far before taking over the other's. Without the self check, a
// self-assignment would finalize the statement and then keep the dead pointer.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// A moved-from statement holds null, which sqlite3_finalize accepts. The result is dropped because
// it only repeats a failure that step() has already thrown.
Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) throwSqliteError(db_, rc);
}

Statement& Statement::bind(int index, std::string_view text) {
  // A null pointer would bind NULL; an empty text must stay ''.
  const char* data = text.empty() ? "" : text.data();
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer need not
  // outlive it. The explicit size means the view needs no terminating zero.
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
    // An empty view may have a null data pointer, which sqlite3_bind_blob64 would bind as NULL.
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
  // SQLite numbers parameters from 1, which leaves 0 to mean an unknown name. The name is matched
  // with its prefix, as in ":id".
  if (index == 0) throw SqliteError(SQLITE_RANGE, std::string("No such parameter: ") + name);
  return index;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Whatever is neither a row nor the end is a failure, SQLITE_BUSY included. The call does not
  // return, so the function needs no value here.
  throwSqliteError(db_, rc);
}

void Statement::run() {
  // Going on to SQLITE_DONE lets the statement complete; one left standing on a row stays active
  // and keeps its read transaction open.
  while (step()) {
  }
}

void Statement::reset() {
  // The failure of the last step, if any, was already thrown by step().
  sqlite3_reset(stmt_);
}

// Sets the parameters back to NULL, which reset() does not do.
void Statement::clearBindings() { sqlite3_clear_bindings(stmt_); }

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

int Statement::columnType(int column) const { return sqlite3_column_type(stmt_, column); }

bool Statement::isNull(int column) const { return columnType(column) == SQLITE_NULL; }

std::string Statement::columnText(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  // Asked after sqlite3_column_text, which may convert the value: the size must be that of the
  // UTF-8 text. Using it also keeps zero bytes inside the text.
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string_view Statement::columnTextView(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::columnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::columnBlob(int column) const {
  const void* blob = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both read as an
  // empty string; isNull tells them apart.
  if (blob == nullptr) return std::string();
  return std::string(static_cast<const char*>(blob), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::columnOptionalText(int column) const {
  // Tested before the value is read, because the column's type is no longer defined once a read
  // has converted it.
  if (isNull(column)) return std::nullopt;
  return columnText(column);
}

std::optional<std::int64_t> Statement::columnOptionalInt64(int column) const {
  if (isNull(column)) return std::nullopt;
  return columnInt64(column);
}

// ---- The store's VFS

namespace {

// The default VFS, but for one step of xOpen; everything else is the base's
// own (its file objects included).
int storeOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  // registeredStoreVfs puts the base in pAppData. The base's functions must receive the base
  // itself, not this wrapper.
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  // SQLite syncs the folder at the first sync of every log or journal opened
  // with the create flag, so that a new file's entry survives a crash. An
  // existing one has its entry already; opening it without the flag spares
  // that sync. One removed since the check is created with the flag as before.
  // (The base's "exists" counts an empty file as missing; an emptied log is
  // there all the same, so the check asks whether it can be read and written.)
  if (name != nullptr && (flags & SQLITE_OPEN_CREATE) != 0 &&
      (flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) != 0) {
    int exists = 0;
    // If the check itself fails, the file counts as absent and is opened with the flags SQLite
    // gave.
    if (base->xAccess(base, name, SQLITE_ACCESS_READWRITE, &exists) == SQLITE_OK && exists != 0) {
      const int rc = base->xOpen(base, name, file, flags & ~SQLITE_OPEN_CREATE, outFlags);
      // The mask lets extended forms of SQLITE_CANTOPEN reach the second attempt below too.
      // Success and other errors are final.
      if ((rc & 0xFF) != SQLITE_CANTOPEN) return rc;
    }
  }
  // Also the path for main databases and temporary files, whose flags pass through unchanged.
  return base->xOpen(base, name, file, flags, outFlags);
}

// This function and the forwarders after it swap the wrapper for its base and pass the other
// arguments on. SQLite reaches them through the pointers set in registeredStoreVfs.
int storeDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xDelete(base, name, syncDir);
}
int storeAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xAccess(base, name, flags, result);
}
int storeFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xFullPathname(base, name, size, out);
}
void* storeDlOpen(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xDlOpen(base, name);
}
void storeDlError(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  base->xDlError(base, size, out);
}
// Returns a pointer to a function, the form in which xDlSym hands back a symbol.
void (*storeDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xDlSym(base, handle, symbol);
}
void storeDlClose(sqlite3_vfs* vfs, void* handle) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  base->xDlClose(base, handle);
}
int storeRandomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xRandomness(base, size, out);
}
int storeSleep(sqlite3_vfs* vfs, int micros) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xSleep(base, micros);
}
int storeCurrentTime(sqlite3_vfs* vfs, double* now) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xCurrentTime(base, now);
}
int storeGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  // A base without this function is answered with 0, meaning no error code to give.
  return base->xGetLastError ? base->xGetLastError(base, size, out) : 0;
}
// This member exists from version 2 of the VFS structure and the three system call members from
// version 3, hence the iVersion test before registration.
int storeCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xCurrentTimeInt64(base, now);
}
int storeSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xSetSystemCall(base, name, call);
}
sqlite3_syscall_ptr storeGetSystemCall(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xGetSystemCall(base, name);
}
const char* storeNextSystemCall(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return base->xNextSystemCall(base, name);
}

sqlite3_vfs* registeredStoreVfs() {
  // The initializer runs once even when threads arrive together. If it throws, the variable stays
  // uninitialized and the next call tries again.
  static sqlite3_vfs* const vfs = [] {
    sqlite3_vfs* base = sqlite3_vfs_find("unix");
    if (base == nullptr || base->iVersion < 3) throw SqliteError(SQLITE_ERROR, "No unix VFS to build on");
    // SQLite keeps this pointer in its list of VFSes after registration, so the object must be
    // static.
    static sqlite3_vfs store{};
    store.iVersion = 3;
    // The base constructs its own file object in the memory SQLite provides, so that memory must
    // have the base's size.
    store.szOsFile = base->szOsFile;
    store.mxPathname = base->mxPathname;
    store.zName = kStoreVfsName;
    store.pAppData = base;
    store.xOpen = storeOpen;
    store.xDelete = storeDelete;
    store.xAccess = storeAccess;
    store.xFullPathname = storeFullPathname;
    store.xDlOpen = storeDlOpen;
    store.xDlError = storeDlError;
    store.xDlSym = storeDlSym;
    store.xDlClose = storeDlClose;
    store.xRandomness = storeRandomness;
    store.xSleep = storeSleep;
    store.xCurrentTime = storeCurrentTime;
    store.xGetLastError = storeGetLastError;
    store.xCurrentTimeInt64 = storeCurrentTimeInt64;
    store.xSetSystemCall = storeSetSystemCall;
    store.xGetSystemCall = storeGetSystemCall;
    store.xNextSystemCall = storeNextSystemCall;
    // The 0 means not the default: only connections that name this VFS go through it.
    const int rc = sqlite3_vfs_register(&store, 0);
    if (rc != SQLITE_OK) throw SqliteError(rc, "Cannot register the store's VFS");
    return &store;
  }();
  return vfs;
}

// Null stands for kStoreVfsName. Only the pointer is kept, not the text; it is atomic so that one
// thread may set it while others open connections.
std::atomic<const char*> storeVfsInUse{nullptr};

}  // namespace

const char* storeVfs() {
  registeredStoreVfs();
  const char* chosen = storeVfsInUse.load();
  return chosen != nullptr ? chosen : kStoreVfsName;
}

void useStoreVfs(const char* name) {
  // Registered before the choice is stored, so a failed registration throws and leaves the earlier
  // choice in place.
  registeredStoreVfs();
  storeVfsInUse.store(name);
}

// ---- Database

Database Database::open(const std::filesystem::path& path, int flags, const char* vfs) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    if (db == nullptr) throwSqliteError(nullptr, rc);
    // A failed open usually still yields a connection, and that holds the details. They are copied
    // before the close frees them.
    const int extended = sqlite3_extended_errcode(db);
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    throw SqliteError(rc & 0xFF, extended, message);
  }
  // Later calls then return extended codes, such as 1555 in place of 19, which is why rc is masked
  // wherever a primary code is needed.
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

// Accepts null after a move. While statements are still unfinalized, sqlite3_close_v2 puts off the
// real close until the last one goes.
Database::~Database() { sqlite3_close_v2(db_); }

void Database::exec(std::string_view sql) {
  // sqlite3_exec reads up to a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throwSqliteError(db_, rc);
}

Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) throwSqliteError(db_, rc);
  // Blank text or a lone comment prepares successfully to a null statement; it is refused here
  // rather than at the first step.
  if (stmt == nullptr) throw SqliteError(SQLITE_MISUSE, "No SQL statement to prepare");
  return Statement(db_, stmt);
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

// SQLite leaves autocommit at BEGIN and returns to it at COMMIT or ROLLBACK, and also when an
// error makes it roll back by itself.
bool Database::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

namespace {

// A null column asks about the table alone.
bool schemaHas(sqlite3* db, const std::string& table, const char* column) {
  const int rc = sqlite3_table_column_metadata(db, "main", table.c_str(), column, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  // A missing table or column is SQLITE_ERROR; a schema that cannot be read
  // fails with its own code.
  if (rc == SQLITE_ERROR) return false;
  throwSqliteError(db, rc);
}

}  // namespace

bool Database::hasTable(const std::string& table) { return schemaHas(db_, table, nullptr); }

bool Database::hasColumn(const std::string& table, const std::string& column) {
  return schemaHas(db_, table, column.c_str());
}

void Database::setBusyTimeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) throwSqliteError(db_, rc);
}

void Database::close() {
  if (db_ == nullptr) return;
  // Unlike the destructor's call, this one refuses with SQLITE_BUSY while statements are
  // unfinalized. db_ is cleared only on success, so the connection stays usable and close() can be
  // called again.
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
  // Stays outside the try: when it fails because a transaction is already open, a rollback here
  // would undo the outer transaction's work.
  db.exec("BEGIN IMMEDIATE");
  Transaction tx(db);
  try {
    body(tx);
    // Inside the try because a COMMIT refused with SQLITE_BUSY leaves the transaction open, to be
    // rolled back below.
    db.exec("COMMIT");
  } catch (...) {
    rollbackQuietly(db);
    throw;
  }
  // Reached only after a successful COMMIT, so raising the failure here no longer affects the
  // written data.
  if (tx.pendingFailure()) std::rethrow_exception(tx.pendingFailure());
}

Savepoint::Savepoint(Database& db, std::string name) : db_(db), name_(std::move(name)) {
  // A savepoint name cannot be bound as a parameter and is pasted into the SQL, so only ASCII
  // letters, digits and underscores pass, with no digit first: "keep_1" is accepted, "1abc" and "a
  // b" are not.
  bool valid = !name_.empty() && !(name_[0] >= '0' && name_[0] <= '9');
  for (char c : name_) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    valid = valid && ok;
  }
  if (!valid) throw ArgumentError("name", "Invalid savepoint name");
  // If this throws, the object was never constructed and its destructor does not run, so nothing
  // is rolled back for a savepoint that never began.
  db_.exec("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (!active_) return;
  // ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack; RELEASE then removes
  // it.
  const std::string sql = "ROLLBACK TO " + name_ + "; RELEASE " + name_;
  sqlite3_exec(db_.handle(), sql.c_str(), nullptr, nullptr, nullptr);
}

void Savepoint::release() {
  if (!active_) return;
  db_.exec("RELEASE " + name_);
  // Cleared only once RELEASE has succeeded; if exec throws, the destructor still rolls back.
  active_ = false;
}

void Savepoint::rollback() {
  if (!active_) return;
  db_.exec("ROLLBACK TO " + name_ + "; RELEASE " + name_);
  active_ = false;
}

}  // namespace corvadel::sql

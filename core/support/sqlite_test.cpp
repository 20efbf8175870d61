/*
 * Exercises the wrappers against real database files, with a fresh folder for each test. The
 * fixture opens one connection to a database that holds a single row, "n1=first@1;", and tests
 * change it through that connection. Results are mostly read back through a second connection, so
 * uncommitted work cannot pass for saved work. Failures are provoked on purpose, to check both the
 * exception that arrives and the state left behind.
 */
#include "core/support/sqlite.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/support/errors.h"
#include "core/support/ids.h"
#include "testing/core/files.h"

namespace corvadel::sql {
namespace {

namespace fs = std::filesystem;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvadel-sqlite-" + newHexId());
    fs::create_directories(dir_);
    path_ = dir_ / "notes.db";
    // The optional lets a test or TearDown close the connection early, by reset().
    db_.emplace(Database::open(path_));
    db_->exec("CREATE TABLE notes(id TEXT PRIMARY KEY, body TEXT NOT NULL, rev INTEGER);"
              "INSERT INTO notes VALUES('n1', 'first', 1);");
  }
  void TearDown() override {
    // The connection closes before its folder goes. The error_code overload keeps a failed removal
    // from throwing.
    db_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Raw bytes of the main file, which can show a change that the rows would not.
  std::string fileBytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The rows as "id=body@rev;", read through a second connection so only
  // committed data shows.
  std::string committedRows() const {
    Database other = Database::open(path_);
    // The ORDER BY makes the string independent of the order of insertion.
    Statement s = other.prepare("SELECT id, body, rev FROM notes ORDER BY id");
    std::string out;
    while (s.step()) {
      out += s.columnText(0) + "=" + s.columnText(1) + "@" + std::to_string(s.columnInt64(2)) + ";";
    }
    return out;
  }

  void insert(const std::string& id, const std::string& body) {
    // The temporary Statement lives to the end of the full expression, so the references bind
    // returns stay valid through run(). Each new row gets rev 1, hence the "@1" in expected
    // strings, and a repeated id throws.
    db_->prepare("INSERT INTO notes VALUES(?, ?, 1)").bind(1, id).bind(2, body).run();
  }

  fs::path dir_;
  fs::path path_;
  std::optional<Database> db_;
};

TEST_F(SqliteTest, BindsAndReadsEveryKindOfValue) {
  db_->exec("CREATE TABLE v(t TEXT, i INTEGER, b BLOB, n TEXT, d REAL)");
  Statement insert = db_->prepare("INSERT INTO v VALUES(?, ?, ?, ?, ?)");
  // The length is explicit because the first byte is zero; without it the string would be empty.
  const std::string blob("\0\x01\xff", 3);
  insert.bind(1, "it's \xC3\xA9").bindInt64(2, INT64_MIN).bindBlob(3, blob).bindNull(4).bindDouble(5, 2.5);
  insert.run();
  EXPECT_EQ(db_->changes(), 1);
  // SQLite refuses to bind to a statement that has run and not been reset. Bindings survive the
  // reset, so the second row keeps 2.5 in its fifth column.
  insert.reset();
  insert.bind(1, std::string_view()).bind(2, 0).bindBlob(3, "").bindOptional(4, std::optional<std::string>("x"));
  insert.run();

  Statement select = db_->prepare("SELECT t, i, b, n, d, typeof(t), typeof(b) FROM v ORDER BY rowid");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.columnText(0), "it's \xC3\xA9");
  EXPECT_EQ(select.columnInt64(1), INT64_MIN);
  EXPECT_EQ(select.columnBlob(2), blob);
  EXPECT_TRUE(select.isNull(3));
  EXPECT_EQ(select.columnOptionalText(3), std::nullopt);
  EXPECT_EQ(select.columnDouble(4), 2.5);
  EXPECT_EQ(select.columnType(1), SQLITE_INTEGER);
  ASSERT_TRUE(select.step());
  // Empty text and empty blob stay empty values, not NULL.
  EXPECT_EQ(select.columnText(5), "text");
  EXPECT_EQ(select.columnText(6), "blob");
  EXPECT_EQ(select.columnOptionalText(0), "");
  EXPECT_EQ(select.columnOptionalInt64(1), 0);
  EXPECT_EQ(select.columnText(3), "x");
  EXPECT_FALSE(select.step());

  // A named parameter, and a moved statement keeps working.
  Statement named = db_->prepare("SELECT body FROM notes WHERE id = :id");
  Statement moved = std::move(named);
  moved.bind(moved.parameterIndex(":id"), "n1");
  ASSERT_TRUE(moved.step());
  EXPECT_EQ(moved.columnText(0), "first");
}

TEST_F(SqliteTest, FailuresCarrySqlitesCodeAndMessage) {
  try {
    // A syntax error already shows while preparing; no step is needed.
    db_->prepare("SELEC nothing");
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code(), SQLITE_ERROR);
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
  try {
    insert("n1", "again");
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    // The extended code tells a primary key conflict from other constraints, which share the
    // primary code.
    EXPECT_EQ(e.extendedCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed"), std::string::npos) << e.what();
  }
  // A second writer is refused at once with SQLITE_BUSY while the first holds the lock.
  Database other = Database::open(path_);
  // Takes the write lock at once, without waiting for a first write.
  other.exec("BEGIN IMMEDIATE");
  try {
    db_->exec("BEGIN IMMEDIATE");
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code(), SQLITE_BUSY);
  }
  other.exec("ROLLBACK");
  // SQLite creates a missing file but not a missing folder.
  EXPECT_THROW(Database::open(dir_ / "missing" / "x.db"), SqliteError);
  // Without the create flag a missing file is an error as well.
  EXPECT_THROW(Database::open(dir_ / "absent.db", SQLITE_OPEN_READWRITE), SqliteError);
  // Blank text is the case where SQLite succeeds but gives no statement.
  EXPECT_THROW(db_->prepare("  "), SqliteError);
}

TEST_F(SqliteTest, FailingStatementInsideImmediateTransactionLeavesTheFileUnchanged) {
  const std::string before = fileBytes();
  const std::string rowsBefore = committedRows();
  try {
    immediateTransaction(*db_, [&] {
      EXPECT_TRUE(db_->inTransaction());
      insert("n2", "second");
      db_->exec("UPDATE notes SET rev = rev + 1");
      // The conflict undoes this one statement only; the insert and the update before it are left
      // for the ROLLBACK.
      insert("n1", "duplicate");  // fails
    });
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
  }
  EXPECT_FALSE(db_->inTransaction());
  EXPECT_EQ(fileBytes(), before);
  EXPECT_EQ(committedRows(), rowsBefore);
  // In SQLite's default journal mode the rollback journal is deleted when the transaction ends.
  EXPECT_FALSE(fs::exists(dir_ / "notes.db-journal"));
}

TEST_F(SqliteTest, TransactionRethrowsTheBodysOwnFailureUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> body;
  };
  const Case cases[] = {
      {"plain", [&] {
         insert("n2", "x");
         throw StateError("Store is closed");
       }},
      // The body already ended the transaction: no second ROLLBACK, the same failure.
      {"rolled back", [&] {
         insert("n2", "x");
         db_->exec("ROLLBACK");
         throw StateError("Store is closed");
       }},
  };
  for (const Case& c : cases) {
    try {
      // These bodies take no argument, so they are called without the Transaction.
      immediateTransaction(*db_, c.body);
      ADD_FAILURE() << c.name;
    } catch (const StateError& e) {
      EXPECT_STREQ(e.what(), "Store is closed") << c.name;
    }
    EXPECT_FALSE(db_->inTransaction()) << c.name;
    EXPECT_EQ(committedRows(), "n1=first@1;") << c.name;
  }
}

TEST_F(SqliteTest, CommitThenRaiseKeepsTheCommit) {
  try {
    immediateTransaction(*db_, [&](Transaction& tx) {
      insert("n2", "kept");
      // Only stores the failure. The body goes on to return normally, and the exception is raised
      // after COMMIT.
      tx.commitThenRaise(StateError("Conflict recorded"));
    });
    FAIL();
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Conflict recorded");
  }
  EXPECT_FALSE(db_->inTransaction());
  EXPECT_EQ(committedRows(), "n1=first@1;n2=kept@1;");

  // Throwing after asking still rolls back.
  EXPECT_THROW(immediateTransaction(*db_,
                                    [&](Transaction& tx) {
                                      insert("n3", "lost");
                                      tx.commitThenRaise(StateError("Conflict recorded"));
                                      // With the body throwing, runImmediate never gets to the
                                      // stored failure: RangeError comes out and n3 is rolled
                                      // back.
                                      throw RangeError("later");
                                    }),
               RangeError);
  EXPECT_EQ(committedRows(), "n1=first@1;n2=kept@1;");
}

TEST_F(SqliteTest, TransactionReturnsTheBodysValueAndRefusesNesting) {
  const int count = immediateTransaction(*db_, [&] {
    insert("n2", "x");
    Statement s = db_->prepare("SELECT count(*) FROM notes");
    s.step();
    // Counted on the same connection, so the uncommitted n2 is included: n1 and n2 make 2.
    return static_cast<int>(s.columnInt64(0));
  });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(committedRows(), "n1=first@1;n2=x@1;");

  // An inner BEGIN fails without undoing the outer transaction's work.
  immediateTransaction(*db_, [&] {
    insert("n3", "outer");
    // SQLite refuses a BEGIN inside a transaction. As it fails before runImmediate enters its try,
    // no ROLLBACK follows and n3 survives.
    EXPECT_THROW(immediateTransaction(*db_, [] {}), SqliteError);
    EXPECT_TRUE(db_->inTransaction());
  });
  EXPECT_EQ(committedRows(), "n1=first@1;n2=x@1;n3=outer@1;");
}

TEST_F(SqliteTest, SavepointsReleaseOrRollBack) {
  immediateTransaction(*db_, [&] {
    insert("a", "outer");
    {
      Savepoint keep(*db_, "keep_1");
      insert("b", "kept");
      // Merges b into the outer transaction; it reaches the file only with the outer COMMIT.
      keep.release();
    }
    {
      Savepoint undo(*db_, "undo");
      insert("c", "undone");
      // Marks the savepoint inactive, so its destructor does nothing at the closing brace.
      undo.rollback();
    }
    try {
      Savepoint unwound(*db_, "_unwound");
      insert("d", "unwound");
      // Leaves the block with neither release() nor rollback() called, so unwinding runs the
      // destructor, which undoes d and leaves the outer transaction open.
      throw RangeError("x");
    } catch (const RangeError&) {
    }
    EXPECT_TRUE(db_->inTransaction());
  });
  EXPECT_EQ(committedRows(), "a=outer@1;b=kept@1;n1=first@1;");

  // An empty name, a leading digit, a space, punctuation, and a letter whose UTF-8 bytes lie
  // outside the ASCII ranges.
  for (const char* bad : {"", "1abc", "a b", "x;DROP TABLE notes", "é"}) {
    EXPECT_THROW(Savepoint(*db_, bad), ArgumentError) << bad;
  }
  // A SAVEPOINT outside a transaction would open one, so autocommit here shows that the names were
  // refused before any SQL ran.
  EXPECT_FALSE(db_->inTransaction());
}

TEST_F(SqliteTest, SchemaChecksSeeTablesAndColumnsButNotViews) {
  db_->exec("CREATE VIEW recent AS SELECT id FROM notes");
  struct Case {
    const char* table;
    const char* column;  // nullptr: the table alone
    bool expected;
  };
  // The view does have an id column, yet both of its cases expect false. "NOTES" and "Body" show
  // that names match without regard to case.
  const Case cases[] = {
      {"notes", nullptr, true},   {"NOTES", nullptr, true},  {"missing", nullptr, false},
      {"recent", nullptr, false}, {"notes", "body", true},   {"notes", "Body", true},
      {"notes", "title", false},  {"missing", "id", false},  {"recent", "id", false},
  };
  for (const Case& c : cases) {
    const bool found = c.column ? db_->hasColumn(c.table, c.column) : db_->hasTable(c.table);
    EXPECT_EQ(found, c.expected) << c.table << "." << (c.column ? c.column : "");
  }

  // A table another connection adds shows once this one has run a statement.
  {
    Database other = Database::open(path_);
    other.exec("CREATE TABLE later(v TEXT)");
  }
  // Running a statement makes SQLite notice that the schema changed in the file and load it again;
  // hasTable by itself looks only at the schema in memory.
  db_->prepare("SELECT 1 FROM sqlite_master LIMIT 1").run();
  EXPECT_TRUE(db_->hasTable("later"));
  EXPECT_TRUE(db_->hasColumn("later", "v"));
}

TEST_F(SqliteTest, IntegrityCheckFailsOnReportedDamageAndOnDamageThatBreaksTheCheck) {
  // Adds 300 rows with bodies of 200 hex characters each, enough to spread the table and its index
  // over many pages.
  db_->exec("CREATE INDEX notes_body ON notes(body);"
            "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 300) "
            "INSERT INTO notes SELECT 'x' || n, hex(randomblob(100)), n FROM k");
  EXPECT_TRUE(integrityCheckPasses(*db_));
  // Closed before the file is copied and damaged, so no open connection holds its old pages.
  db_.reset();
  const fs::path reported = dir_ / "reported.db";
  fs::copy_file(path_, reported);
  // An index that no longer matches its table: the check reports it as rows.
  Database::open(reported).exec(
      "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
      "'CREATE INDEX notes_body ON notes(body DESC)' WHERE name = 'notes_body'");
  testing::damageRootPage(path_, "notes");
  for (const fs::path& damaged : {reported, path_}) {
    // Opened read-only, so the check cannot alter the damaged files.
    Database db = Database::open(damaged, SQLITE_OPEN_READONLY);
    EXPECT_FALSE(integrityCheckPasses(db)) << damaged;
  }
  // A file that is no database at all is not a damaged one.
  testing::writeAll(dir_ / "junk.db", std::string(8192, 'j'));
  // Opening succeeds because SQLite does not read the file until the first statement; only then
  // does the missing header give SQLITE_NOTADB, which integrityCheckPasses rethrows.
  Database junk = Database::open(dir_ / "junk.db", SQLITE_OPEN_READONLY);
  EXPECT_THROW(integrityCheckPasses(junk), SqliteError);
}

}  // namespace
}  // namespace corvadel::sql

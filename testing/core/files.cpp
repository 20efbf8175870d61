/*
 * Reads and replaces whole files in binary mode, so that no newline translation changes their
 * bytes, and corrupts one table of an SQLite file in place. For that, SQLite itself first tells
 * where the table's root page lies.
 */
#include "testing/core/files.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <sstream>

#include "core/support/sqlite.h"

namespace corvadel::testing {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void damageRootPage(const std::filesystem::path& path, const std::string& table) {
  std::int64_t page = 0;
  std::int64_t pageSize = 0;
  {
    // Scoped so that the database is closed before the raw write; a missing table throws with the
    // file untouched.
    sql::Database db = sql::Database::open(path, SQLITE_OPEN_READONLY);
    sql::Statement root = db.prepare("SELECT rootpage, (SELECT page_size FROM pragma_page_size) "
                                     "FROM sqlite_master WHERE type = 'table' AND name = ?");
    root.bind(1, table);
    if (!root.step()) throw std::runtime_error("no table " + table);
    page = root.columnInt64(0);
    pageSize = root.columnInt64(1);
  }
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  // Pages count from 1: page 3 of 4096 bytes starts at 8192. Page 1 opens with the 100-byte file
  // header, which is skipped.
  file.seekp((page - 1) * pageSize + (page == 1 ? 100 : 0));
  file.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  if (!file) throw std::runtime_error("cannot damage " + path.string());
}

}  // namespace corvadel::testing

// The database module's own helpers over SQLite: a prepared statement that
// throws the module's error, and that error's text.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "errorlog.h"

// "Cannot use database PATH: REASON", of kind database.
fatalError databaseError(const std::string& path, const std::string& reason);
// The same with SQLite's reason for the last failure of "connection", or for
// "code" when there is no connection.
fatalError databaseError(const std::string& path, sqlite3* connection,
                         int code);

// One prepared statement, reused: bound, stepped, reset. A failing step
// throws databaseError for "path".
class sqlStatement {
 public:
  sqlStatement(sqlite3* connection, const char* sql, const std::string& path);
  ~sqlStatement() { sqlite3_finalize(prepared); }
  sqlStatement(const sqlStatement&) = delete;  // owns its statement
  sqlStatement& operator=(const sqlStatement&) = delete;

  sqlStatement& bind(int place, int64_t value) {
    sqlite3_bind_int64(prepared, place, value);
    return *this;
  }
  sqlStatement& bind(int place, double value) {
    sqlite3_bind_double(prepared, place, value);
    return *this;
  }
  // The text stays the caller's until the next reset (no copy is made).
  sqlStatement& bind(int place, std::string_view text) {
    sqlite3_bind_text(prepared, place, text.data(),
                      static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
  }
  sqlStatement& bindNull(int place) {
    sqlite3_bind_null(prepared, place);
    return *this;
  }
  // The next row: true while there is one; at the end the statement is
  // reset for its next use.
  bool row();
  // Runs the statement to its end and resets it.
  void run() {
    while (row()) {
    }
  }
  int64_t number(int column) const {
    return sqlite3_column_int64(prepared, column);
  }
  std::string text(int column) const;

 private:
  sqlite3* connection;
  sqlite3_stmt* prepared = nullptr;
  const std::string& path;
};

// Rows of integers inserted kRows to a statement: a first scan writes
// millions, and a row costs SQLite less in a statement of many than in a
// step of its own. "head" is the statement up to its VALUES, "tail" what
// follows the rows (which names a row's values by "excluded."); the rows
// go in the order given, those short of a full statement one by one at
// finish, which must follow the last add.
class rowBatch {
 public:
  static constexpr int kRows = 64;
  static constexpr int kMostColumns = 5;

  rowBatch(sqlite3* connection, const std::string& head, int columns,
           const std::string& tail, const std::string& path);
  void add(std::initializer_list<int64_t> row);
  void finish();

 private:
  static std::string sqlOf(const std::string& head, int columns, int rows,
                           const std::string& tail);
  void run(sqlStatement& statement, int rows);

  int columns;
  sqlStatement full;
  sqlStatement single;
  std::array<int64_t, kRows * kMostColumns> pending{};
  int count = 0;
};

// The database module's own helpers over SQLite: a prepared statement that
// throws the module's error, and that error's text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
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

// The fuller figures of the player pages, read from the section's database:
// weapons, victims, the best streak, the first sight and the last days.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "playertemplate.h"

struct sqlite3;
struct sqlite3_stmt;

// How many days a page's chart shows; a page lists its ten weapons and
// victims with the most kills.
constexpr int kChartDays = 30;

// A database opened to read, after the commit that wrote it.
class databaseDetails {
 public:
  // Opens "path" read-only (no link followed at its end) and prepares the
  // queries; "now" sets the last days. A database that cannot be read
  // throws a fatalError (kind database) with "Cannot use database PATH:
  // REASON".
  databaseDetails(const std::string& path, std::time_t now);
  ~databaseDetails();
  databaseDetails(const databaseDetails&) = delete;  // owns a connection
  databaseDetails& operator=(const databaseDetails&) = delete;

  // Fills the figures of "figures" beyond the list's for the player it
  // names; a player the database does not know keeps them empty.
  void fill(playerFigures& figures);

 private:
  // Runs "query" for "name" and adds each row's name and count to "out".
  void readCounts(sqlite3_stmt* query, const std::string& name,
                  std::vector<namedCount>& out);
  // Throws the error of the connection, for the database "path".
  [[noreturn]] void fail() const;

  std::string path;
  sqlite3* connection = nullptr;
  sqlite3_stmt* player = nullptr;
  sqlite3_stmt* weapons = nullptr;
  sqlite3_stmt* victims = nullptr;
  sqlite3_stmt* days = nullptr;
  // The last kChartDays days, the oldest first, as the database writes
  // them ("2026-12-15").
  std::vector<std::string> lastDays;
};

// Reading the database's sums for the player pages. The queries read the
// tables as doc/database.md describes them; each is prepared once and run
// for the pages that are written, never for the others.
#include "playerdetails.h"

#include <sqlite3.h>

#include <cstdio>
#include <utility>

#include "errorlog.h"

namespace {

// The constructor opens one read-only connection, prepares the four queries on it and works out
// the run of days. fill then reuses those statements for one player after another, rebinding the
// name each time. All steps share the connection, so fail can report the error text it holds, and
// the destructor releases the statements before the connection.
constexpr const char* kPlayerQuery =
    "SELECT first_seen, best_streak FROM players WHERE name = ?1";
// Equal kills are ordered by weapon name, so a tie at the tenth place is cut the same way each
// time.
constexpr const char* kWeaponsQuery =
    "SELECT weapon, kills FROM player_weapons WHERE player = ?1 AND kills > 0 "
    "ORDER BY kills DESC, weapon LIMIT 10";
constexpr const char* kVictimsQuery =
    "SELECT victim, kills FROM player_victims WHERE killer = ?1 "
    "ORDER BY kills DESC, victim LIMIT 10";
// Days compare as text, which works because YYYY-MM-DD sorts in date order.
constexpr const char* kDaysQuery =
    "SELECT day, kills FROM player_days WHERE player = ?1 AND day >= ?2";

// "when" as the database names days: the local date, "YYYY-MM-DD".
std::string dayOf(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The reset must come first: SQLite refuses to bind to a statement that is still being stepped.
// SQLITE_STATIC makes it keep the pointer, so "name" must stay unchanged until the rows are read.
void bindName(sqlite3_stmt* query, const std::string& name) {
  sqlite3_reset(query);
  sqlite3_bind_text(query, 1, name.data(), static_cast<int>(name.size()),
                    SQLITE_STATIC);
}

std::string columnText(sqlite3_stmt* query, int column) {
  const unsigned char* bytes = sqlite3_column_text(query, column);
  // A NULL column gives a null pointer, from which no string may be built.
  if (bytes == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<size_t>(sqlite3_column_bytes(query, column)));
}

}  // namespace

databaseDetails::databaseDetails(const std::string& path, std::time_t now)
    : path(path) {
  if (sqlite3_open_v2(path.c_str(), &connection,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    fail();
  }
  for (auto [query, sql] : {std::pair{&player, kPlayerQuery},
                            {&weapons, kWeaponsQuery},
                            {&victims, kVictimsQuery},
                            {&days, kDaysQuery}}) {
    if (sqlite3_prepare_v2(connection, sql, -1, query, nullptr) != SQLITE_OK) {
      fail();
    }
  }
  // Noon of each day, so that a change of the clocks in between moves no
  // day out of the run.
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  const std::time_t noon = std::mktime(&local);
  for (int back = kChartDays - 1; back >= 0; --back) {
    // With kChartDays at 30, "back" runs from 29 to 0, so the front is 29 days ago and the last
    // entry is today. A one-hour clock change turns noon into 11:00 or 13:00, still the same date.
    lastDays.push_back(dayOf(noon - static_cast<std::time_t>(back) * 86400));
  }
}

databaseDetails::~databaseDetails() {
  for (sqlite3_stmt* query : {player, weapons, victims, days}) {
    sqlite3_finalize(query);
  }
  sqlite3_close_v2(connection);
}

void databaseDetails::fail() const {
  throw fatalError{
      errorKind::database, path,
      "Cannot use database " + path + ": " +
          (connection ? sqlite3_errmsg(connection) : "out of memory")};
}

void databaseDetails::readCounts(sqlite3_stmt* query, const std::string& name,
                                 std::vector<namedCount>& out) {
  bindName(query, name);
  int code;
  while ((code = sqlite3_step(query)) == SQLITE_ROW) {
    out.push_back({columnText(query, 0), sqlite3_column_int(query, 1)});
  }
  if (code != SQLITE_DONE) fail();
}

void databaseDetails::fill(playerFigures& figures) {
  bindName(player, figures.name);
  int code = sqlite3_step(player);
  if (code == SQLITE_ROW) {
    figures.firstSeen = sqlite3_column_int64(player, 0);
    figures.bestStreak = sqlite3_column_int(player, 1);
    // The second step runs the query to its end, so a known player ends at SQLITE_DONE just as an
    // unknown one does at the first step.
    code = sqlite3_step(player);
  }
  if (code != SQLITE_DONE) fail();
  readCounts(weapons, figures.name, figures.weapons);
  readCounts(victims, figures.name, figures.victims);
  // Slot i belongs to lastDays[i]; a day without a row keeps its 0.
  figures.lastDays.assign(lastDays.size(), 0);
  bindName(days, figures.name);
  sqlite3_bind_text(days, 2, lastDays.front().data(),
                    static_cast<int>(lastDays.front().size()), SQLITE_STATIC);
  while ((code = sqlite3_step(days)) == SQLITE_ROW) {
    const std::string day = columnText(days, 0);
    for (size_t i = 0; i < lastDays.size(); ++i) {
      // A row dated after the last day matches no slot and is dropped.
      if (lastDays[i] == day) figures.lastDays[i] = sqlite3_column_int(days, 1);
    }
  }
  if (code != SQLITE_DONE) fail();
}

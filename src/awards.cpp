// Reading the awards from the database. Each award is one query over the
// rows of its days: player_days and player_day_weapons are found by day
// through their keys, so a run reads the rows of its week, never the whole
// history.
//
// The player of the day with ratings is the one whose rating rose most:
// the rating at the end of the last day with a row, less the one at the
// end of the last day before the award's first (a player new that day
// started at the start rating). Without ratings it is the best percent.
// Both, and a weapon's award, need the rules' fewest kills.
#include "awards.h"

#include <sqlite3.h>

#include <cstdio>

#include "errorlog.h"
#include "players.h"

namespace {

constexpr const char* kPlayerByGain =
    "SELECT player, k, gain FROM (SELECT d.player AS player,"
    " sum(d.kills) AS k,"
    " (SELECT rating FROM player_days WHERE player = d.player AND day <= ?2"
    "  ORDER BY day DESC LIMIT 1) - coalesce((SELECT rating FROM player_days"
    "  WHERE player = d.player AND day < ?1 ORDER BY day DESC LIMIT 1), ?4)"
    " AS gain FROM player_days AS d WHERE d.day BETWEEN ?1 AND ?2"
    " GROUP BY d.player) WHERE k >= ?3 AND gain IS NOT NULL"
    " ORDER BY gain DESC, player LIMIT 1";
constexpr const char* kPlayerByPercent =
    "SELECT player, k, (k - dd) * 100.0 / (k + dd) AS percent FROM"
    " (SELECT player, sum(kills) AS k, sum(deaths) AS dd FROM player_days"
    "  WHERE day BETWEEN ?1 AND ?2 GROUP BY player)"
    " WHERE k >= ?3 AND k > 0 ORDER BY percent DESC, k DESC, player LIMIT 1";
constexpr const char* kMostKills =
    "SELECT player, sum(kills) AS k, sum(kills) FROM player_days"
    " WHERE day BETWEEN ?1 AND ?2 GROUP BY player HAVING k > 0"
    " ORDER BY k DESC, player LIMIT 1";
constexpr const char* kBestStreak =
    "SELECT player, sum(kills), max(best_streak) AS best FROM player_days"
    " WHERE day BETWEEN ?1 AND ?2 GROUP BY player HAVING best > 0"
    " ORDER BY best DESC, player LIMIT 1";
constexpr const char* kWeapons =
    "SELECT weapon, player, k FROM (SELECT weapon, player, sum(kills) AS k,"
    " row_number() OVER (PARTITION BY weapon ORDER BY sum(kills) DESC, player)"
    " AS place FROM player_day_weapons WHERE day BETWEEN ?1 AND ?2"
    " GROUP BY weapon, player) WHERE place = 1 AND k >= ?3 ORDER BY weapon";
constexpr const char* kServerDaysQuery =
    "SELECT day, kills FROM server_days WHERE day BETWEEN ?1 AND ?2";
constexpr const char* kServerHoursQuery =
    "SELECT hour_of_week, kills FROM server_hours";
// The weapons' shares are of every kill the database counted: their rows
// grow with the players and the weapons, not with the days.
constexpr const char* kWeaponShares =
    "SELECT weapon, sum(kills) AS k FROM player_weapons"
    " GROUP BY weapon HAVING k > 0 ORDER BY k DESC, weapon";
constexpr const char* kActive =
    "SELECT player, kills, deaths FROM player_days WHERE day = ?1"
    " ORDER BY kills DESC, player";
constexpr const char* kDayBefore =
    "SELECT max(day) FROM player_days WHERE day < ?1";

// One prepared query, finalized when it goes.
class query {
 public:
  query(sqlite3* connection, const char* sql) {
    if (sqlite3_prepare_v2(connection, sql, -1, &prepared, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(prepared);
      prepared = nullptr;
    }
  }
  ~query() { sqlite3_finalize(prepared); }
  query(const query&) = delete;
  query& operator=(const query&) = delete;
  bool ready() const { return prepared != nullptr; }
  query& bind(int place, const std::string& text) {
    sqlite3_bind_text(prepared, place, text.data(),
                      static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
  }
  query& bind(int place, double value) {
    sqlite3_bind_double(prepared, place, value);
    return *this;
  }
  // The next row, or false at the end; "failed" tells an end by an error.
  bool row() {
    const int code = sqlite3_step(prepared);
    failed = code != SQLITE_ROW && code != SQLITE_DONE;
    return code == SQLITE_ROW;
  }
  std::string text(int column) const {
    const unsigned char* bytes = sqlite3_column_text(prepared, column);
    if (bytes == nullptr) return "";
    return std::string(
        reinterpret_cast<const char*>(bytes),
        static_cast<size_t>(sqlite3_column_bytes(prepared, column)));
  }
  int64_t number(int column) const {
    return sqlite3_column_int64(prepared, column);
  }
  double real(int column) const {
    return sqlite3_column_double(prepared, column);
  }
  bool failed = false;

 private:
  sqlite3_stmt* prepared = nullptr;
};

}  // namespace

std::string localDay(std::time_t when, int days) {
  // Noon, so that a change of the clocks moves no day.
  std::tm local{};
  localtime_r(&when, &local);
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  local.tm_mday += days;
  local.tm_isdst = -1;
  const std::time_t moved = std::mktime(&local);
  localtime_r(&moved, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

namespace {

// Noon of the day "day" ("YYYY-MM-DD"), local time.
std::time_t noonOf(const std::string& day) {
  std::tm local{};
  std::sscanf(day.c_str(), "%d-%d-%d", &local.tm_year, &local.tm_mon,
              &local.tm_mday);
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::string mondayOf(const std::string& day) {
  const std::time_t noon = noonOf(day);
  std::tm local{};
  localtime_r(&noon, &local);
  return localDay(noon, -((local.tm_wday + 6) % 7));
}

}  // namespace

awardsSource::awardsSource(const std::string& path) : path(path) {
  if (sqlite3_open_v2(path.c_str(), &connection,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    fail();
  }
}

awardsSource::~awardsSource() { sqlite3_close(connection); }

void awardsSource::fail() const {
  throw fatalError{
      errorKind::database, path,
      "Cannot use database " + path + ": " +
          (connection ? sqlite3_errmsg(connection) : "out of memory")};
}

std::vector<award> awardsSource::awardsOf(const std::string& first,
                                          const std::string& last,
                                          const awardRules& rules) {
  std::vector<award> won;
  const std::pair<awardKind, const char*> singles[] = {
      {awardKind::player, rules.rated ? kPlayerByGain : kPlayerByPercent},
      {awardKind::kills, kMostKills},
      {awardKind::streak, kBestStreak}};
  for (const auto& [kind, sql] : singles) {
    query best(connection, sql);
    if (!best.ready()) fail();
    best.bind(1, first).bind(2, last);
    best.bind(3, static_cast<double>(rules.minKills));
    best.bind(4, kStartRating / 100.0);
    while (best.row()) {
      won.push_back({kind, "", best.text(0), best.real(2), best.number(1)});
    }
    if (best.failed) fail();
  }
  query weapons(connection, kWeapons);
  if (!weapons.ready()) fail();
  weapons.bind(1, first).bind(2, last);
  weapons.bind(3, static_cast<double>(rules.minKills));
  while (weapons.row()) {
    const int64_t kills = weapons.number(2);
    won.push_back({awardKind::weapon, weapons.text(0), weapons.text(1),
                   static_cast<double>(kills), kills});
  }
  if (weapons.failed) fail();
  return won;
}

void awardsSource::readServer(awardsReport& report) {
  const std::time_t noon = noonOf(report.day);
  const std::string first = localDay(noon, 1 - kServerDays);
  for (int back = kServerDays - 1; back >= 0; --back) {
    report.lastDays.push_back({localDay(noon, -back), 0, 0});
  }
  query days(connection, kServerDaysQuery);
  if (!days.ready()) fail();
  days.bind(1, first).bind(2, report.day);
  while (days.row()) {
    // At most kServerDays rows: a walk through the days is no quadratic.
    const std::string day = days.text(0);
    for (countedName& each : report.lastDays) {
      if (each.name == day) each.kills = days.number(1);
    }
  }
  if (days.failed) fail();
  query hours(connection, kServerHoursQuery);
  if (!hours.ready()) fail();
  while (hours.row()) {
    const int64_t hour = hours.number(0);
    if (hour >= 0 && hour < 168) report.hours[hour] = hours.number(1);
  }
  if (hours.failed) fail();
  query weapons(connection, kWeaponShares);
  if (!weapons.ready()) fail();
  while (weapons.row()) {
    report.weapons.push_back({weapons.text(0), weapons.number(1), 0});
  }
  if (weapons.failed) fail();
  query active(connection, kActive);
  if (!active.ready()) fail();
  active.bind(1, report.day);
  while (active.row()) {
    report.active.push_back(
        {active.text(0), active.number(1), active.number(2)});
  }
  if (active.failed) fail();
}

awardsReport awardsSource::read(const std::string& day,
                                const awardRules& rules) {
  awardsReport report;
  report.day = day;
  report.weekStart = mondayOf(day);
  report.daily = awardsOf(day, day, rules);
  report.weekly = awardsOf(report.weekStart, day, rules);
  readServer(report);
  return report;
}

std::string awardsSource::dayBefore(const std::string& day) {
  query before(connection, kDayBefore);
  if (!before.ready()) fail();
  before.bind(1, day);
  std::string found;
  while (before.row()) found = before.text(0);
  if (before.failed) fail();
  return found;
}

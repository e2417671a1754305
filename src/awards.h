// Awards of the day and of the week, and the server's figures beside them,
// read from a section's database; the awards page and its JSON document.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "config.h"
#include "webtext.h"

struct sqlite3;

// How many days the server's chart of kills per day shows.
constexpr int kServerDays = 90;

// What an award is for.
enum class awardKind : uint8_t {
  player,  // the largest rating gain, or the best percent without ratings
  kills,   // the most kills
  streak,  // the longest streak of kills without a death
  weapon,  // the most kills with one weapon
};

// One award and its winner.
struct award {
  awardKind kind = awardKind::kills;
  std::string weapon;  // for a weapon's award
  std::string winner;  // as the lists keep the name, not escaped
  // The winning figure: rating points gained, a percent, kills or a streak.
  double score = 0.0;
  int64_t kills = 0;  // the winner's kills in the award's days
};

// A name and its kills, and deaths where they are counted.
struct countedName {
  std::string name;
  int64_t kills = 0;
  int64_t deaths = 0;
};

// Everything the awards page shows.
struct awardsReport {
  std::string day;        // "YYYY-MM-DD": the awards' day
  std::string weekStart;  // the Monday of its week
  std::vector<award> daily;
  std::vector<award> weekly;
  // Kills of each of the last kServerDays days, the oldest first, the day
  // last; kills of each hour of the week, Monday 00:00 first.
  std::vector<countedName> lastDays;
  std::array<int64_t, 168> hours{};
  std::vector<countedName> weapons;  // of all the kills, most kills first
  std::vector<countedName> active;   // players of the day, most kills first
};

// How the awards are given.
struct awardRules {
  bool rated = false;    // player of the day by rating gain, else by percent
  int32_t minKills = 0;  // of a player of the day and a weapon's award
};

// The day "when" falls on, in the local zone, as the database names days,
// and the day "days" days later (earlier when negative).
std::string localDay(std::time_t when, int days = 0);

// A section's database opened to read the awards.
class awardsSource {
 public:
  // Opens "path" read-only (no link followed at its end). A database that
  // cannot be read throws a fatalError (kind database) with "Cannot use
  // database PATH: REASON".
  explicit awardsSource(const std::string& path);
  ~awardsSource();
  awardsSource(const awardsSource&) = delete;  // owns a connection
  awardsSource& operator=(const awardsSource&) = delete;

  // The awards of the day "day" and of its week up to it, and the server's
  // figures up to it, under "rules". Ties go to the first name in byte
  // order, as the database orders names.
  awardsReport read(const std::string& day, const awardRules& rules);
  // The last day before "day" with a kill or a death; empty when none.
  std::string dayBefore(const std::string& day);

 private:
  std::vector<award> awardsOf(const std::string& first, const std::string& last,
                              const awardRules& rules);
  void readServer(awardsReport& report);
  [[noreturn]] void fail() const;

  std::string path;
  sqlite3* connection = nullptr;
};

// What the page and the document say besides the report.
struct awardsFacts {
  std::string server;  // the section's name, not escaped
  std::time_t updated = 0;
  bool rated = false;
  nameBytes names = nameBytes::asTheyStand;
  // The ladders' links from the awards page.
  std::string listPage = {};
  std::string dailyPage = {};
};

// The award's title ("Player of the day", "Most kills with rocket"), not
// escaped; "weekly" names the week.
std::string awardTitle(const award& won, bool weekly);
// The award's figure as the page and the post show it ("+12 points",
// "62.50%", "9 kills", "5 in a row").
std::string awardScore(const award& won, bool rated);

// The share in percent of the weapon "index" of "report" in the kills of
// all its weapons.
double weaponShare(const awardsReport& report, size_t index);

// The JSON document of "report".
std::string awardsJson(const awardsReport& report, const awardsFacts& facts);

// The path of the page of the closed day "day" ("awards.html" ->
// "awards-2027-01-04.html"). The JSON document's path is awardsJsonPath.
std::string datedPath(const std::string& path, const std::string& day);

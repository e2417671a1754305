// The schema of a section's database, its upgrades, and the sums of a scan
// written into it: one upsert per distinct key, by statements prepared once
// per run, never one per kill.
//
// The tables (see doc/database.md for what admins query):
//
//   players(name, kills, deaths, rating, best_streak, current_streak,
//           first_seen, last_seen)            the master list's figures
//   names(id, name)                           players' and weapons' names
//   weapon_sums(player, weapon, kills, deaths, headshots)   by names' ids
//   victim_sums(killer, first_victim, kills)  a killer's kills of a block of
//                                             256 victims' ids, packed
//   player_days(player, day, kills, deaths, rating, streak, best_streak)
//                                             day: YYYY-MM-DD
//   player_day_weapons(player, day, weapon, kills)
//   server_days(day, kills)
//   server_hours(hour_of_week, kills)         0 is Monday 00:00-00:59
//   fragladder_commit(id, generation)         the last commit's generation
//
// and the views player_weapons and player_victims, the sums with names.
// The sums by pair are most of a database's figures. By weapon they are
// rows of a few bytes, keyed by two integers without a rowid; by victim,
// millions of pairs among thousands of players, they are packed a row per
// killer and block of victims (databasevictims.cpp), tens of thousands of
// rows where a row per pair would be millions. A run writes both in the
// order of their keys.
//
// A scan's kills are counted in the day and the hour of its run, in the
// run's zone, as the daily list counts them.
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database.h"
#include "databasesql.h"
#include "databasevictims.h"
#include "killtally.h"
#include "players.h"

namespace {

// The steps from each version to the next: the step at index N brings a
// file of version N to N + 1, by its SQL and then kUpgradesMore's step. A
// file made before any of them (an empty one, or one an admin made by
// hand) is of version 0.
constexpr const char* kUpgrades[] = {
    "CREATE TABLE IF NOT EXISTS players("
    " name TEXT PRIMARY KEY, kills INTEGER NOT NULL, deaths INTEGER NOT NULL,"
    " rating REAL, best_streak INTEGER NOT NULL,"
    " current_streak INTEGER NOT NULL, first_seen INTEGER NOT NULL,"
    " last_seen INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS players_last_seen ON players(last_seen);"
    "CREATE TABLE IF NOT EXISTS player_weapons("
    " player TEXT NOT NULL, weapon TEXT NOT NULL, kills INTEGER NOT NULL,"
    " deaths INTEGER NOT NULL, headshots INTEGER NOT NULL,"
    " PRIMARY KEY(player, weapon)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS player_victims("
    " killer TEXT NOT NULL, victim TEXT NOT NULL, kills INTEGER NOT NULL,"
    " PRIMARY KEY(killer, victim)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS player_victims_victim"
    " ON player_victims(victim);"
    "CREATE TABLE IF NOT EXISTS player_days("
    " player TEXT NOT NULL, day TEXT NOT NULL, kills INTEGER NOT NULL,"
    " deaths INTEGER NOT NULL, rating REAL,"
    " PRIMARY KEY(player, day)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS server_days("
    " day TEXT PRIMARY KEY, kills INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS server_hours("
    " hour_of_week INTEGER PRIMARY KEY, kills INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS fragladder_commit("
    " id INTEGER PRIMARY KEY CHECK (id = 1), generation TEXT NOT NULL);",
    // The day's streaks and the day's kills by weapon, for the awards.
    "ALTER TABLE player_days ADD COLUMN streak INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE player_days ADD COLUMN best_streak INTEGER NOT NULL"
    " DEFAULT 0;"
    "CREATE TABLE IF NOT EXISTS player_day_weapons("
    " player TEXT NOT NULL, day TEXT NOT NULL, weapon TEXT NOT NULL,"
    " kills INTEGER NOT NULL, PRIMARY KEY(day, weapon, player)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS player_days_day ON player_days(day);",
    // The sums by pair under the ids of the names table, without a rowid,
    // in a few bytes a row; the views show them by name as the tables did.
    "CREATE TABLE IF NOT EXISTS names("
    " id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "INSERT OR IGNORE INTO names(name)"
    " SELECT player FROM player_weapons UNION SELECT weapon FROM player_weapons"
    " UNION SELECT killer FROM player_victims"
    " UNION SELECT victim FROM player_victims;"
    "CREATE TABLE weapon_sums("
    " player INTEGER NOT NULL, weapon INTEGER NOT NULL,"
    " kills INTEGER NOT NULL, deaths INTEGER NOT NULL,"
    " headshots INTEGER NOT NULL, PRIMARY KEY(player, weapon)) WITHOUT ROWID;"
    "INSERT INTO weapon_sums SELECT p.id, w.id, s.kills, s.deaths, s.headshots"
    " FROM player_weapons s JOIN names p ON p.name = s.player"
    " JOIN names w ON w.name = s.weapon ORDER BY 1, 2;"
    "CREATE TABLE victim_sums("
    " killer INTEGER NOT NULL, victim INTEGER NOT NULL,"
    " kills INTEGER NOT NULL, PRIMARY KEY(killer, victim)) WITHOUT ROWID;"
    "INSERT INTO victim_sums SELECT k.id, v.id, s.kills"
    " FROM player_victims s JOIN names k ON k.name = s.killer"
    " JOIN names v ON v.name = s.victim ORDER BY 1, 2;"
    "DROP TABLE player_weapons;"
    "DROP TABLE player_victims;"
    "CREATE VIEW player_weapons AS"
    " SELECT p.name AS player, w.name AS weapon, s.kills AS kills,"
    " s.deaths AS deaths, s.headshots AS headshots FROM weapon_sums s"
    " JOIN names p ON p.id = s.player JOIN names w ON w.id = s.weapon;"
    "CREATE VIEW player_victims AS"
    " SELECT k.name AS killer, v.name AS victim, s.kills AS kills"
    " FROM victim_sums s"
    " JOIN names k ON k.id = s.killer JOIN names v ON v.id = s.victim;",
    // The sums by pair packed, a row per killer and block of victims (see
    // databasevictims.cpp), which the view unpacks; the rows themselves
    // are packVersion3Pairs'. Rows of a KB go in a table with a rowid, in
    // place on its pages, where without a rowid most would spill to
    // overflow pages of their own.
    "DROP VIEW player_victims;"
    "DROP INDEX IF EXISTS victim_sums_victim;"
    "ALTER TABLE victim_sums RENAME TO victim_sums_version3;"
    "CREATE TABLE victim_sums("
    " killer INTEGER NOT NULL, first_victim INTEGER NOT NULL,"
    " kills TEXT NOT NULL, PRIMARY KEY(killer, first_victim));"
    "CREATE VIEW player_victims AS"
    " SELECT k.name AS killer, v.name AS victim, e.value AS kills"
    " FROM victim_sums s JOIN names k ON k.id = s.killer"
    " JOIN json_each(s.kills) e"
    " JOIN names v ON v.id = s.first_victim + e.key;",
};

// The pairs of version 3, a row each, in the packed rows of version 4.
void packVersion3Pairs(sqlite3* connection, const std::string& path) {
  packPairRows(connection, path, "victim_sums_version3");
  if (sqlite3_exec(connection, "DROP TABLE victim_sums_version3", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    throw databaseError(path, connection, 0);
  }
}

// What a step does after its SQL where SQL alone would not do: none for
// most.
using upgradeMore = void (*)(sqlite3* connection, const std::string& path);
constexpr upgradeMore kUpgradesMore[] = {nullptr, nullptr, nullptr,
                                         packVersion3Pairs};
static_assert(std::size(kUpgrades) == kDatabaseVersion &&
                  std::size(kUpgradesMore) == kDatabaseVersion,
              "one upgrade step per version");

// The blocks of a victim, for its expiry. Made after each run's sums, so
// that a first scan's rows, added in the order of the killers, build it in
// one sort at the end; later runs find it made.
constexpr const char* kVictimIndex =
    "CREATE INDEX IF NOT EXISTS victim_sums_first_victim"
    " ON victim_sums(first_victim)";

// A streak's figures after a scan: the stored ones carried on by the scan's
// parts, for a player new to the table.
struct streak {
  int64_t best = 0;
  int64_t current = 0;
};
streak startedStreak(const tallyPlayer& figures) {
  streak made;
  made.current = figures.died ? figures.trailingKills : figures.leadingKills;
  made.best = std::max(
      {figures.leadingKills, figures.trailingKills, figures.bestInside});
  return made;
}

// Each upsert adds a scan's sums to the stored ones. A stored streak goes
// on with the scan's leading kills; a death in the scan ends it, and the
// trailing kills are the new one. The right-hand sides read the row as it
// was.
constexpr const char* kPlayerUpsert =
    "INSERT INTO players(name, kills, deaths, rating, best_streak,"
    " current_streak, first_seen, last_seen)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
    " ON CONFLICT(name) DO UPDATE SET kills = ?2, deaths = ?3, rating = ?4,"
    " best_streak = max(best_streak, current_streak + ?9, ?10, ?11),"
    " current_streak = CASE WHEN ?12 THEN ?11 ELSE current_streak + ?9 END,"
    " last_seen = ?8";
constexpr const char* kWeaponUpsert =
    "ON CONFLICT(player, weapon) DO UPDATE SET kills = kills + excluded.kills,"
    " deaths = deaths + excluded.deaths,"
    " headshots = headshots + excluded.headshots";
// A day's streak is the players' streak counted from the day's first kill
// line on: it goes on and ends as the players' one does.
constexpr const char* kDayUpsert =
    "INSERT INTO player_days(player, day, kills, deaths, rating, streak,"
    " best_streak) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
    " ON CONFLICT(player, day) DO UPDATE SET kills = kills + ?3,"
    " deaths = deaths + ?4, rating = ?5,"
    " best_streak = max(best_streak, streak + ?8, ?9, ?10),"
    " streak = CASE WHEN ?11 THEN ?10 ELSE streak + ?8 END";
constexpr const char* kDayWeaponUpsert =
    "INSERT INTO player_day_weapons VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(day, weapon, player) DO UPDATE SET kills = kills + ?4";
constexpr const char* kServerDayUpsert =
    "INSERT INTO server_days VALUES(?1, ?2)"
    " ON CONFLICT(day) DO UPDATE SET kills = kills + ?2";
constexpr const char* kServerHourUpsert =
    "INSERT INTO server_hours VALUES(?1, ?2)"
    " ON CONFLICT(hour_of_week) DO UPDATE SET kills = kills + ?2";

// The run's day ("YYYY-MM-DD") and hour of the week, in its zone.
struct runTime {
  char day[16] = {};
  int64_t hourOfWeek = 0;
};
runTime timeOf(std::time_t now) {
  runTime when;
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when.day, sizeof when.day, "%Y-%m-%d", &local);
  when.hourOfWeek = ((local.tm_wday + 6) % 7) * 24 + local.tm_hour;
  return when;
}

// The master record of each of the tally's players, or none for a name the
// master list does not hold (which keeps no row of players).
std::vector<playerRecord*> recordsOf(const killTally& tally,
                                     playerList& master) {
  std::vector<playerRecord*> records;
  records.reserve(tally.playerNames().size());
  for (const std::string& name : tally.playerNames()) {
    records.push_back(master.find(name));
  }
  return records;
}

// The name a table gives the tally's player "number": the master list's.
std::string_view nameOf(const killTally& tally,
                        const std::vector<playerRecord*>& records,
                        killTally::id number) {
  const playerRecord* record = records[number];
  return record != nullptr ? record->nameText()
                           : std::string_view(tally.playerNames()[number]);
}

void bindRating(sqlStatement& statement, int place, const playerRecord* record,
                bool rated) {
  if (rated && record != nullptr) {
    statement.bind(place, record->rating / 100.0);
  } else {
    statement.bindNull(place);
  }
}

}  // namespace

void sectionDatabase::upgrade() {
  const int64_t from = [&] {
    sqlStatement version(connection, "PRAGMA user_version", shownPath);
    int64_t number = 0;
    while (version.row()) number = version.number(0);
    return number;
  }();
  for (int64_t step = from; step < kDatabaseVersion; ++step) {
    exec(kUpgrades[step]);
    if (kUpgradesMore[step]) kUpgradesMore[step](connection, shownPath);
  }
  exec(("PRAGMA user_version = " + std::to_string(kDatabaseVersion)).c_str());
  created = from == 0;
}

namespace {

// The rows of the players table: each of "records" with the scan's streak
// parts of "tally", or, where "tally" is null, with none.
void writePlayers(sqlStatement& upsert, const killTally* tally,
                  const std::vector<playerRecord*>& records,
                  const databaseRun& run) {
  static const tallyPlayer none;
  for (size_t i = 0; i < records.size(); ++i) {
    const playerRecord* record = records[i];
    if (record == nullptr) continue;
    const tallyPlayer& parts = tally ? tally->byPlayer()[i] : none;
    const streak started = startedStreak(parts);
    upsert.bind(1, record->nameText())
        .bind(2, int64_t{record->kills})
        .bind(3, int64_t{record->deaths});
    bindRating(upsert, 4, record, run.rated);
    upsert.bind(5, started.best)
        .bind(6, started.current)
        .bind(7, int64_t{run.now})
        .bind(8, record->lastSeen)
        .bind(9, parts.leadingKills)
        .bind(10, parts.bestInside)
        .bind(11, parts.trailingKills)
        .bind(12, int64_t{parts.died ? 1 : 0})
        .run();
  }
}

}  // namespace

namespace {

// The tally's numbers in the order of their ids in the names table:
// "order" the numbers by id, "ranks" each number's place. Rows upserted in
// key order keep the B-tree on the pages in hand; in hash order each would
// land on a page of its own across the file.
struct nameOrder {
  std::vector<int64_t> ids;  // by the tally's number
  std::vector<uint32_t> order;
  std::vector<uint32_t> ranks;
};
nameOrder orderOf(std::vector<int64_t> ids) {
  nameOrder sorted;
  sorted.order.resize(ids.size());
  std::iota(sorted.order.begin(), sorted.order.end(), 0u);
  std::sort(sorted.order.begin(), sorted.order.end(),
            [&](uint32_t a, uint32_t b) { return ids[a] < ids[b]; });
  sorted.ranks.resize(ids.size());
  for (uint32_t i = 0; i < sorted.order.size(); ++i) {
    sorted.ranks[sorted.order[i]] = i;
  }
  sorted.ids = std::move(ids);
  return sorted;
}

// The id of each of "names" in the names table, giving a new name the next
// one: the names of a database's first run take ids in the tally's order,
// which is then the order of the keys too.
nameOrder idsOf(sqlite3* connection, const std::string& path,
                const std::vector<std::string_view>& names) {
  sqlStatement known(connection, "SELECT id FROM names WHERE name = ?1", path);
  sqlStatement added(connection, "INSERT INTO names(name) VALUES(?1)", path);
  std::vector<int64_t> ids;
  ids.reserve(names.size());
  for (const std::string_view name : names) {
    known.bind(1, name);
    if (known.row()) {
      ids.push_back(known.number(0));
      known.run();
    } else {
      added.bind(1, name).run();
      ids.push_back(sqlite3_last_insert_rowid(connection));
    }
  }
  return orderOf(std::move(ids));
}

// Calls "visit" with (first, second, figures) for each pair that has
// figures, in the order of "first" by "firsts" and then of "second" by
// "seconds". A matrix ("dense") is walked in that order, a look per cell
// ("peek"); keyed sums ("forEach") are copied and sorted, and so are the
// few pairs of a short scan, whose matrix a walk would mostly find empty.
template <typename Figures, typename ForEach, typename Peek, typename Visit>
void inKeyOrder(bool dense, ForEach forEach, Peek peek, const nameOrder& firsts,
                const nameOrder& seconds, Visit visit) {
  using id = killTally::id;
  if (dense) {
    for (const id first : firsts.order) {
      for (const id second : seconds.order) {
        const Figures figures = peek(first, second);
        if (!(figures == Figures{})) visit(first, second, figures);
      }
    }
    return;
  }
  std::vector<std::pair<uint64_t, Figures>> entries;
  forEach([&](id first, id second, const Figures& figures) {
    entries.emplace_back(
        killTally::pair(firsts.ranks[first], seconds.ranks[second]), figures);
  });
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, figures] : entries) {
    visit(firsts.order[key >> 32], seconds.order[static_cast<uint32_t>(key)],
          figures);
  }
}

// The sums by weapon and by victim of "tally", whose players go by the
// names of "players".
void writePairs(sqlite3* connection, const std::string& path,
                const killTally& tally,
                const std::vector<std::string_view>& players) {
  using id = killTally::id;
  const nameOrder playerIds = idsOf(connection, path, players);
  const nameOrder weaponIds =
      idsOf(connection, path,
            std::vector<std::string_view>(tally.weaponNames().begin(),
                                          tally.weaponNames().end()));
  // A walk pays once the kills are a quarter of the matrix's cells.
  const auto worthWalking = [&](size_t rows, size_t columns) {
    return static_cast<size_t>(tally.kills()) >= rows * columns / 4;
  };
  rowBatch weapons(connection, "INSERT INTO weapon_sums", 5, kWeaponUpsert,
                   path);
  inKeyOrder<tallyWeapon>(
      tally.denseWeapons() &&
          worthWalking(players.size(), tally.weaponNames().size()),
      [&](auto visit) { tally.forEachWeapon(visit); },
      [&](id player, id weapon) { return tally.weaponFigures(player, weapon); },
      playerIds, weaponIds,
      [&](id player, id weapon, const tallyWeapon& sums) {
        weapons.add({playerIds.ids[player], weaponIds.ids[weapon], sums.kills,
                     sums.deaths, sums.headshots});
      });
  weapons.finish();
  victimRows victims(connection, path);
  const auto add = [&](id killer, id victim, int64_t kills) {
    victims.add(playerIds.ids[killer], playerIds.ids[victim], kills);
  };
  if (tally.denseVictims() && worthWalking(players.size(), players.size())) {
    // Row by row: most cells of a long scan's matrix hold kills.
    tally.forEachPairIn(playerIds.order, add);
  } else {
    inKeyOrder<int64_t>(
        false, [&](auto visit) { tally.forEachVictim(visit); },
        [&](id killer, id victim) { return tally.victimKills(killer, victim); },
        playerIds, playerIds, add);
  }
  victims.finish();
}

// The day's kills by weapon of "tally"'s players, for the awards of the day
// and the week; deaths and headshots are the all-time table's alone. In
// the table's key order (the day, then weapon and player), as writeSums
// writes its rows.
void writeDayWeapons(sqlite3* connection, const std::string& path,
                     const killTally& tally,
                     const std::vector<playerRecord*>& records,
                     std::string_view day) {
  struct row {
    std::string_view weapon, player;
    int64_t kills;
  };
  std::vector<row> rows;
  tally.forEachWeapon(
      [&](killTally::id player, killTally::id weapon, const tallyWeapon& sums) {
        if (sums.kills == 0) return;
        rows.push_back({tally.weaponNames()[weapon],
                        nameOf(tally, records, player), sums.kills});
      });
  std::sort(rows.begin(), rows.end(), [](const row& a, const row& b) {
    return a.weapon != b.weapon ? a.weapon < b.weapon : a.player < b.player;
  });
  sqlStatement upsert(connection, kDayWeaponUpsert, path);
  for (const row& each : rows) {
    upsert.bind(1, each.player)
        .bind(2, day)
        .bind(3, each.weapon)
        .bind(4, each.kills)
        .run();
  }
}

// The sums by weapon, by victim and by day of "tally".
void writeSums(sqlite3* connection, const std::string& path,
               const killTally& tally,
               const std::vector<playerRecord*>& records,
               const databaseRun& run) {
  const runTime when = timeOf(run.now);
  std::vector<std::string_view> players;
  for (size_t i = 0; i < records.size(); ++i) {
    players.push_back(nameOf(tally, records, static_cast<killTally::id>(i)));
  }
  writePairs(connection, path, tally, players);
  writeDayWeapons(connection, path, tally, records, when.day);
  sqlStatement days(connection, kDayUpsert, path);
  for (size_t i = 0; i < records.size(); ++i) {
    const tallyPlayer& figures = tally.byPlayer()[i];
    if (figures.kills == 0 && figures.deaths == 0) continue;
    days.bind(1, nameOf(tally, records, static_cast<killTally::id>(i)))
        .bind(2, std::string_view(when.day))
        .bind(3, figures.kills)
        .bind(4, figures.deaths);
    bindRating(days, 5, records[i], run.rated);
    const streak started = startedStreak(figures);
    days.bind(6, started.current)
        .bind(7, started.best)
        .bind(8, figures.leadingKills)
        .bind(9, figures.bestInside)
        .bind(10, figures.trailingKills)
        .bind(11, int64_t{figures.died ? 1 : 0})
        .run();
  }
  if (tally.kills() == 0) return;
  sqlStatement serverDays(connection, kServerDayUpsert, path);
  serverDays.bind(1, std::string_view(when.day)).bind(2, tally.kills()).run();
  sqlStatement hours(connection, kServerHourUpsert, path);
  hours.bind(1, when.hourOfWeek).bind(2, tally.kills()).run();
}

// Takes the players whom the master list dropped as expired off every
// table. Only a player unseen for the expiry's days can have been dropped:
// the index on last_seen finds those, and the list, which applied the rule
// at its load, tells which it kept.
void dropExpired(sqlite3* connection, const std::string& path,
                 playerList& master, const databaseRun& run) {
  const int64_t cutoff =
      int64_t{run.now} - int64_t{run.expireDays} * 24 * 60 * 60;
  std::vector<std::string> gone;
  {
    sqlStatement unseen(connection,
                        "SELECT name FROM players WHERE last_seen <= ?1", path);
    unseen.bind(1, cutoff);
    while (unseen.row()) {
      std::string name = unseen.text(0);
      if (master.find(name) == nullptr) gone.push_back(std::move(name));
    }
  }
  if (gone.empty()) return;
  const char* deletes[] = {
      "DELETE FROM players WHERE name = ?1",
      "DELETE FROM weapon_sums"
      " WHERE player = (SELECT id FROM names WHERE name = ?1)",
      "DELETE FROM victim_sums"
      " WHERE killer = (SELECT id FROM names WHERE name = ?1)",
      "DELETE FROM player_days WHERE player = ?1",
      "DELETE FROM player_day_weapons WHERE player = ?1",
  };
  for (const char* sql : deletes) {
    sqlStatement drop(connection, sql, path);
    for (const std::string& name : gone) {
      drop.bind(1, std::string_view(name)).run();
    }
  }
  // The names stay: an id given to another name would bring back whatever
  // of the old one's a row still held, and the player, back, takes its old
  // id with nothing left under it.
  std::vector<int64_t> ids;
  sqlStatement known(connection, "SELECT id FROM names WHERE name = ?1", path);
  for (const std::string& name : gone) {
    known.bind(1, std::string_view(name));
    while (known.row()) ids.push_back(known.number(0));
  }
  dropVictims(connection, path, std::move(ids));
}

}  // namespace

void sectionDatabase::add(const killTally& tally, playerList& master,
                          const databaseRun& run) {
  const std::vector<playerRecord*> records = recordsOf(tally, master);
  sqlStatement players(connection, kPlayerUpsert, shownPath);
  // A database new to a ladder starts with every player the list holds.
  if (created) {
    std::vector<playerRecord*> everyone;
    for (playerRecord* record = master.first(); record != nullptr;
         record = record->next) {
      everyone.push_back(record);
    }
    writePlayers(players, nullptr, everyone, run);
  }
  writePlayers(players, &tally, records, run);
  writeSums(connection, shownPath, tally, records, run);
  exec(kVictimIndex);
  dropExpired(connection, shownPath, master, run);
}

playerFeats sectionDatabase::feats() const {
  playerFeats feats;
  sqlStatement best(connection, "SELECT name, best_streak FROM players",
                    shownPath);
  while (best.row()) feats[best.text(0)].bestStreak = best.number(1);
  // Most kills first; of equal kills, the weapon's name decides.
  sqlStatement weapons(connection,
                       "SELECT player, weapon FROM (SELECT player, weapon,"
                       " row_number() OVER (PARTITION BY player"
                       " ORDER BY kills DESC, weapon) AS place"
                       " FROM player_weapons WHERE kills > 0)"
                       " WHERE place <= 3 ORDER BY player, place",
                       shownPath);
  while (weapons.row()) {
    feats[weapons.text(0)].weapons.push_back(weapons.text(1));
  }
  return feats;
}

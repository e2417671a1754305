// Tests of a section's database: the sums a tally adds, streaks carried
// across runs, expiry, versions and files a run must refuse, and the commit
// point that the database's transaction makes of a commit of files.
#include "database.h"

#include <sqlite3.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commit.h"
#include "errorlog.h"
#include "folderlock.h"
#include "killtally.h"
#include "players.h"
#include "recover.h"
#include "testutil.h"

namespace {

// Monday 2027-01-04 21:30:00 UTC (the tests run with TZ=UTC).
constexpr std::time_t kMonday = 1799098200;

// The rows "sql" returns from the database "path", each as its columns
// joined by "|", the rows by ";"; NULL shows as "-".
std::string query(const std::string& path, const std::string& sql) {
  sqlite3* connection = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &connection,
                                       SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(connection, sql.c_str(), -1,
                                          &statement, nullptr))
      << sqlite3_errmsg(connection);
  std::string rows;
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    if (!rows.empty()) rows += ";";
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i > 0) rows += "|";
      const unsigned char* text = sqlite3_column_text(statement, i);
      rows += text ? reinterpret_cast<const char*>(text) : "-";
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(connection);
  return rows;
}

// Runs "sql" on the database "path" as another program would.
void execute(const std::string& path, const std::string& sql) {
  sqlite3* connection = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &connection));
  EXPECT_EQ(SQLITE_OK,
            sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr))
      << sqlite3_errmsg(connection);
  sqlite3_close(connection);
}

class databaseTest : public tempDirTest {
 protected:
  databaseTest() { ::setenv("TZ", "UTC", 1), ::tzset(); }

  // One kill line of the next scan: "killer" (empty for none) killed
  // "victim" with "weapon" (empty for none); the master list is credited
  // as the scan credits it.
  void kill(const std::string& killer, const std::string& victim,
            const std::string& weapon = "", bool headshot = false) {
    const killTally::id none = killTally::kNone;
    tally.add(killer.empty() ? none : tally.player(killer),
              victim.empty() ? none : tally.player(victim),
              weapon.empty() ? none : tally.weapon(weapon), headshot);
    if (!killer.empty()) master->credit(killer, {1, 0});
    if (!victim.empty()) master->credit(victim, {0, 1});
  }
  // Writes the scan's tally in a committed transaction, and starts the
  // next scan.
  void commitScan(std::time_t now = kMonday, int32_t expireDays = 30) {
    sectionDatabase database("ladder.db");
    database.add(tally, *master, {now, expireDays, false});
    database.commit("1-0123456789abcdef");
    tally = killTally();
  }
  std::string rows(const std::string& sql) { return query("ladder.db", sql); }

  killTally tally;
  std::unique_ptr<playerList> master = std::make_unique<playerList>();
};

TEST_F(databaseTest, SumsOfTwoRunsAddUpByEveryKey) {
  kill("Ann", "Bob", "rocket", true);
  kill("Ann", "Bob", "rail");
  kill("Bob", "Ann", "rocket");
  kill("", "Cid", "lava");  // the world: a death alone
  commitScan();
  kill("Ann", "Cid", "rocket", true);
  kill("Ann", "Bob", "rocket");
  commitScan(kMonday + 3 * 3600);  // Tuesday 00:30

  EXPECT_EQ("Ann|4|1;Bob|1|3;Cid|0|2",
            rows("SELECT name, kills, deaths FROM players ORDER BY name"));
  EXPECT_EQ(
      "Ann|rail|1|0|0;Ann|rocket|3|1|2;Bob|rail|0|1|0;Bob|rocket|1|2|0;Cid|"
      "lava|0|1|0;"
      "Cid|rocket|0|1|0",
      rows("SELECT * FROM player_weapons ORDER BY player, weapon"));
  EXPECT_EQ("Ann|Bob|3;Ann|Cid|1;Bob|Ann|1",
            rows("SELECT * FROM player_victims ORDER BY killer, victim"));
  EXPECT_EQ(
      "Ann|2027-01-04|2|1;Ann|2027-01-05|2|0;Bob|2027-01-04|1|2;"
      "Bob|2027-01-05|0|1;Cid|2027-01-04|0|1;Cid|2027-01-05|0|1",
      rows("SELECT player, day, kills, deaths FROM player_days"
           " ORDER BY player, day"));
  EXPECT_EQ("2027-01-04|3;2027-01-05|2",
            rows("SELECT * FROM server_days ORDER BY day"));
  // Monday 21h is hour 21 of the week, Tuesday 0h hour 24.
  EXPECT_EQ("21|3;24|2", rows("SELECT * FROM server_hours ORDER BY 1"));
  EXPECT_EQ(std::to_string(kDatabaseVersion), rows("PRAGMA user_version"));
  EXPECT_EQ("1-0123456789abcdef",
            rows("SELECT generation FROM fragladder_commit"));
}

// Runs of many pairs, written many rows to a statement: a first run's,
// a run that adds to most of them and brings new ones, and a run of a few,
// each pair's kills and each player's by weapon summed over the runs.
TEST_F(databaseTest, ManyPairsAddUpOverRuns) {
  // By the two names, ordered as the query orders them.
  using names = std::pair<std::string, std::string>;
  std::map<names, int64_t> victims;
  std::map<names, std::array<int64_t, 2>> weapons;
  const auto scan = [&](int players, int step, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < players; ++k) {
        const int v = (k + step + round) % players;
        if (v == k) continue;
        const std::string killer = "P" + std::to_string(k);
        const std::string victim = "P" + std::to_string(v);
        const std::string weapon = "w" + std::to_string((k + v) % 5);
        kill(killer, victim, weapon);
        ++victims[{killer, victim}];
        ++weapons[{killer, weapon}][0];
        ++weapons[{victim, weapon}][1];
      }
    }
    commitScan();
  };
  scan(40, 1, 30);  // 1,170 pairs
  scan(50, 7, 25);
  scan(45, 3, 1);
  std::string expected;
  for (const auto& [pair, kills] : victims) {
    expected += (expected.empty() ? "" : ";") + pair.first + "|" + pair.second +
                "|" + std::to_string(kills);
  }
  EXPECT_EQ(expected, rows("SELECT killer, victim, kills FROM player_victims"
                           " ORDER BY killer, victim"));
  expected.clear();
  for (const auto& [key, figures] : weapons) {
    expected += (expected.empty() ? "" : ";") + key.first + "|" + key.second +
                "|" + std::to_string(figures[0]) + "|" +
                std::to_string(figures[1]);
  }
  EXPECT_EQ(expected, rows("SELECT player, weapon, kills, deaths FROM"
                           " player_weapons ORDER BY player, weapon"));
}

// Kills by (killer, victim), and the rows of player_victims they make when
// ordered by killer and victim.
using pairKills = std::map<std::pair<std::string, std::string>, int64_t>;
std::string pairRows(const pairKills& pairs) {
  std::string text;
  for (const auto& [pair, kills] : pairs) {
    text += (text.empty() ? "" : ";") + pair.first + "|" + pair.second + "|" +
            std::to_string(kills);
  }
  return text;
}
constexpr const char* kAllPairs =
    "SELECT killer, victim, kills FROM player_victims ORDER BY killer, victim";

// Blocks of victims that runs fill, add to and open: more names than a
// block holds (weapons take ids of the same names), pairs past a byte's
// count and into thousands, a killer's new block beside a stored one.
TEST_F(databaseTest, PairsAddUpAcrossBlocksAndRuns) {
  pairKills expected;
  const auto count = [&](const std::string& killer, const std::string& victim,
                         int times) {
    for (int i = 0; i < times; ++i) kill(killer, victim, "rail");
    expected[{killer, victim}] += times;
  };
  // Ann is id 1, P0 to P299 ids 2 to 301, rail 302.
  tally.player("Ann");
  for (int p = 0; p < 300; ++p) tally.player(numbered("P", p));
  for (int p = 0; p < 300; ++p) count("Ann", numbered("P", p), p % 3 + 1);
  count("P1", "P2", 300);
  count("P290", "P3", 3000);
  commitScan();
  // N0 to N219 are ids 303 to 522: a third block.
  for (int n = 0; n < 220; ++n) tally.player(numbered("N", n));
  for (int n = 0; n < 220; ++n) count(numbered("N", n), "P299", 1);
  count("P1", "P2", 5000);
  count("P1", "N219", 1);
  count("Ann", "N219", 2);
  count("Ann", "P254", 1);
  commitScan();
  count("P1", "P2", 1);
  count("P299", "Ann", 1);
  commitScan();

  EXPECT_EQ(pairRows(expected), rows(kAllPairs));
  EXPECT_EQ("3|4|522", rows("SELECT (SELECT id FROM names WHERE name = 'P1'),"
                            " (SELECT id FROM names WHERE name = 'P2'),"
                            " (SELECT id FROM names WHERE name = 'N219')"));
  EXPECT_EQ("0|{\"4\":5301};512|{\"10\":1}",
            rows("SELECT first_victim, kills FROM victim_sums WHERE killer = 3"
                 " ORDER BY first_victim"));
  EXPECT_EQ("0;256;512", rows("SELECT first_victim FROM victim_sums"
                              " WHERE killer = 1 ORDER BY 1"));
}

// A query by killer reads her rows alone: her id by the name, her blocks
// by the key, each victim's name by its id; none is a walk of a table.
TEST_F(databaseTest, AQueryByKillerFindsEveryRowByAKey) {
  kill("Ann", "Bob");
  commitScan();
  const std::string plan = rows(
      "EXPLAIN QUERY PLAN SELECT victim, kills FROM player_victims"
      " WHERE killer = 'Ann'");
  for (const char* step :
       {"SEARCH k USING COVERING INDEX sqlite_autoindex_names_1 (name=?)",
        "SEARCH s USING INDEX sqlite_autoindex_victim_sums_1 (killer=?)",
        "SEARCH v USING INTEGER PRIMARY KEY (rowid=?)"}) {
    EXPECT_NE(std::string::npos, plan.find(step)) << plan;
  }
  EXPECT_EQ(std::string::npos, plan.find("SCAN s")) << plan;
}

// Two players of two blocks expire at once: their own rows go, their
// entries leave the other killers' blocks, a block left empty goes, and
// one who comes back later starts afresh under the id it had.
TEST_F(databaseTest, ExpiredVictimsLeaveOtherKillersBlocks) {
  const std::time_t longAgo = kMonday - 40 * 24 * 3600;
  pairKills expected;
  std::string list = "date\n";
  // P0 to P299 are ids 1 to 300; P5 is 6, P260 261.
  for (int p = 0; p < 300; ++p) tally.player(numbered("P", p));
  for (int p = 0; p < 300; ++p) {
    kill(numbered("P", p), numbered("P", (p + 1) % 300));
    expected[{numbered("P", p), numbered("P", (p + 1) % 300)}] = 1;
  }
  for (const char* victim : {"P5", "P7", "P260", "P5"}) {
    kill("P100", victim);
    ++expected[{"P100", victim}];
  }
  for (int p = 0; p < 300; ++p) {
    const std::string name = numbered("P", p);
    const bool gone = name == "P5" || name == "P260";
    if (gone) master->find(name)->lastSeen = longAgo;
    list += name + ":1:1:" + std::to_string(gone ? longAgo : kMonday) + "\n";
  }
  commitScan();
  writeFile("master.txt", list);
  master = std::make_unique<playerList>();
  master->load("master.txt", 30);
  kill("P1", "P7");
  ++expected[{"P1", "P7"}];
  commitScan(std::time(nullptr));

  std::erase_if(expected, [](const auto& pair) {
    for (const std::string& name : {pair.first.first, pair.first.second}) {
      if (name == "P5" || name == "P260") return true;
    }
    return false;
  });
  EXPECT_EQ(pairRows(expected), rows(kAllPairs));
  // P4 and P259 killed a gone player alone; P100 keeps one block of two.
  EXPECT_EQ("", rows("SELECT killer FROM victim_sums WHERE killer IN (5, 6,"
                     " 260, 261) OR (killer = 101 AND first_victim = 256)"));
  EXPECT_EQ("{\"8\":1,\"102\":1}",
            rows("SELECT kills FROM victim_sums WHERE killer = 101"));
  EXPECT_EQ("0", rows("SELECT count(*) FROM victim_sums s WHERE NOT EXISTS"
                      " (SELECT 1 FROM json_each(s.kills))"));

  kill("P5", "P7");
  commitScan(std::time(nullptr));
  EXPECT_EQ("P5|P7|1", rows("SELECT * FROM player_victims WHERE killer = 'P5'"
                            " OR victim = 'P5'"));
  EXPECT_EQ("6", rows("SELECT id FROM names WHERE name = 'P5'"));
}

// A stored value of any other form ends the run before it writes anything:
// the file keeps its rows and the value as they were.
TEST_F(databaseTest, ACorruptPackedRowEndsTheRunUnwritten) {
  const char* const values[] = {
      "'{\"2\":1,\"2\":1}'",
      "'{\"3\":1,\"2\":1}'",
      "'{\"256\":1}'",
      "'{\"02\":1}'",
      "'{\"2\":-1}'",
      "'{\"2\":0}'",
      "'{\"2\":1.5}'",
      "'{\"2\":1,}'",
      "'{\"2\":1} '",
      "'{ \"2\":1}'",
      "'[1]'",
      "''",
      "'{\"2\":1'",
      "5",
      "x'7b7d'",
      "'{\"2\":99999999999999999999}'",
      "'{\"2\":9223372036854775807}'",  // one more kill passes an int64
  };
  for (const char* value : values) {
    SCOPED_TRACE(value);
    std::filesystem::remove("ladder.db");
    master = std::make_unique<playerList>();
    tally.player("Ann");  // id 1, Bob 2
    kill("Ann", "Bob");
    commitScan();
    execute("ladder.db", std::string("UPDATE victim_sums SET kills = ") +
                             value + " WHERE killer = 1");
    const std::string before = rows("SELECT quote(kills) FROM victim_sums") +
                               ";" + rows("SELECT kills FROM players");
    kill("Ann", "Bob");
    const fatalError error = thrownFatal([&] { commitScan(); });
    EXPECT_EQ(errorKind::database, error.kind);
    EXPECT_EQ(
        "Cannot use database ladder.db: corrupt victim_sums row (killer 1, "
        "first_victim 0)",
        error.message);
    tally = killTally();
    EXPECT_EQ(before, rows("SELECT quote(kills) FROM victim_sums") + ";" +
                          rows("SELECT kills FROM players"));
  }
}

// Ann's streaks over two scans: "k" she kills, "d" she dies, in log order.
TEST_F(databaseTest, StreakGoesOnAcrossAResume) {
  struct Case {
    const char* first;
    const char* second;
    int best, current;
  };
  const Case cases[] = {
      {"kk", "kkk", 5, 5},      // no death: one streak across both runs
      {"kk", "dk", 2, 1},       // the stored streak ends at the death
      {"kkdk", "kdkkk", 3, 3},  // the trailing one wins at the end
      {"dkkkkd", "kk", 4, 2},   // the best began and ended inside
      {"kkk", "kdkdk", 4, 1},   // the stored three and one more
      {"d", "d", 0, 0},         // no kill at all
      {"kdkk", "", 2, 2},       // a run without Ann keeps hers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    std::filesystem::remove("ladder.db");
    master = std::make_unique<playerList>();
    for (const char* scan : {c.first, c.second}) {
      for (const char* event = scan; *event; ++event) {
        if (*event == 'k') kill("Ann", "Bob");
        if (*event == 'd') kill("Bob", "Ann");
      }
      commitScan();
    }
    EXPECT_EQ(std::to_string(c.best) + "|" + std::to_string(c.current),
              rows("SELECT best_streak, current_streak FROM players"
                   " WHERE name = 'Ann'"));
  }
}

TEST_F(databaseTest, PlayersTheListDropsLeaveEveryTable) {
  const std::time_t longAgo = kMonday - 40 * 24 * 3600;
  kill("Ann", "Old", "rocket");
  kill("Old", "Ann", "rail");
  master->find("Old")->lastSeen = longAgo;
  commitScan();
  // The next load of the list drops Old, unseen for 40 days.
  writeFile("master.txt", "date\nAnn:1:1:" + std::to_string(kMonday) +
                              "\nOld:1:1:" + std::to_string(longAgo) + "\n");
  master = std::make_unique<playerList>();
  master->load("master.txt", 30);
  kill("Ann", "Bob", "rocket");
  kill("Bob", "Ann", "rail");
  commitScan(std::time(nullptr));

  for (const char* sql :
       {"SELECT name FROM players", "SELECT player FROM player_weapons",
        "SELECT killer FROM player_victims",
        "SELECT victim FROM player_victims",
        "SELECT player FROM player_days"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(std::string::npos, rows(sql).find("Old")) << rows(sql);
    EXPECT_NE(std::string::npos, rows(sql).find("Bob")) << rows(sql);
  }
  EXPECT_EQ("4", rows("SELECT sum(kills) FROM server_days"));
}

// The tables that every version so far keeps as version 1 made them.
const std::string kLastingTables =
    "CREATE TABLE players(name TEXT PRIMARY KEY, kills INTEGER NOT NULL,"
    " deaths INTEGER NOT NULL, rating REAL, best_streak INTEGER NOT NULL,"
    " current_streak INTEGER NOT NULL, first_seen INTEGER NOT NULL,"
    " last_seen INTEGER NOT NULL);"
    "CREATE TABLE server_days(day TEXT PRIMARY KEY, kills INTEGER NOT"
    " NULL) WITHOUT ROWID;"
    "CREATE TABLE server_hours(hour_of_week INTEGER PRIMARY KEY, kills"
    " INTEGER NOT NULL);"
    "CREATE TABLE fragladder_commit(id INTEGER PRIMARY KEY CHECK (id ="
    " 1), generation TEXT NOT NULL);";

// The tables of a file that version 1 wrote.
const std::string kVersion1Schema =
    kLastingTables +
    "CREATE TABLE player_weapons(player TEXT NOT NULL, weapon TEXT NOT"
    " NULL, kills INTEGER NOT NULL, deaths INTEGER NOT NULL, headshots"
    " INTEGER NOT NULL, PRIMARY KEY(player, weapon)) WITHOUT ROWID;"
    "CREATE TABLE player_victims(killer TEXT NOT NULL, victim TEXT NOT"
    " NULL, kills INTEGER NOT NULL, PRIMARY KEY(killer, victim))"
    " WITHOUT ROWID;"
    "CREATE TABLE player_days(player TEXT NOT NULL, day TEXT NOT NULL,"
    " kills INTEGER NOT NULL, deaths INTEGER NOT NULL, rating REAL,"
    " PRIMARY KEY(player, day)) WITHOUT ROWID;";

// A file that version 1 wrote: its days keep their sums, and the day's
// streaks start from the upgrade.
TEST_F(databaseTest, AVersion1FileKeepsItsDaysThroughTheUpgrade) {
  execute("ladder.db",
          kVersion1Schema +
              "INSERT INTO player_days VALUES('Ann', '2027-01-03', 4, 1, NULL),"
              " ('Ann', '2027-01-04', 2, 0, NULL);"
              "PRAGMA user_version = 1");
  kill("Ann", "Bob", "rocket");
  kill("Ann", "Cid", "rocket");
  commitScan();
  EXPECT_EQ(std::to_string(kDatabaseVersion), rows("PRAGMA user_version"));
  EXPECT_EQ("Ann|2027-01-03|4|1|0|0;Ann|2027-01-04|4|0|2|2",
            rows("SELECT player, day, kills, deaths, streak, best_streak"
                 " FROM player_days WHERE player = 'Ann' ORDER BY day"));
  EXPECT_EQ("Ann|2027-01-04|rocket|2",
            rows("SELECT * FROM player_day_weapons"));
}

// The pairs of a file that version 1 wrote, by name, go on by the ids of
// the names that the upgrade gives them.
TEST_F(databaseTest, AVersion1FileKeepsItsPairsThroughTheUpgrade) {
  execute("ladder.db",
          kVersion1Schema +
              "INSERT INTO player_weapons VALUES('Ann', 'rocket', 3, 1, 2),"
              " ('Bob', 'rocket', 1, 2, 0), ('Bob', 'rail', 0, 1, 0);"
              "INSERT INTO player_victims VALUES('Ann', 'Bob', 3),"
              " ('Bob', 'Ann', 1), ('Ann', 'Cid', 1);"
              "PRAGMA user_version = 1");
  kill("Ann", "Bob", "rail");
  kill("Dee", "Ann", "rocket");
  commitScan();
  EXPECT_EQ(
      "Ann|rail|1|0|0;Ann|rocket|3|2|2;Bob|rail|0|2|0;Bob|rocket|1|2|0;"
      "Dee|rocket|1|0|0",
      rows("SELECT * FROM player_weapons ORDER BY player, weapon"));
  EXPECT_EQ("Ann|Bob|4;Ann|Cid|1;Bob|Ann|1;Dee|Ann|1",
            rows("SELECT * FROM player_victims ORDER BY killer, victim"));
  EXPECT_EQ("Ann|Cid|1", rows("SELECT * FROM player_victims"
                              " WHERE victim = 'Cid'"));
}

// The tables of a file that version 3 wrote, its pairs a row each.
const std::string kVersion3Schema =
    kLastingTables +
    "CREATE INDEX players_last_seen ON players(last_seen);"
    "CREATE TABLE player_days(player TEXT NOT NULL, day TEXT NOT NULL,"
    " kills INTEGER NOT NULL, deaths INTEGER NOT NULL, rating REAL,"
    " streak INTEGER NOT NULL DEFAULT 0,"
    " best_streak INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY(player, day)) WITHOUT ROWID;"
    "CREATE TABLE player_day_weapons(player TEXT NOT NULL, day TEXT NOT NULL,"
    " weapon TEXT NOT NULL, kills INTEGER NOT NULL,"
    " PRIMARY KEY(day, weapon, player)) WITHOUT ROWID;"
    "CREATE INDEX player_days_day ON player_days(day);"
    "CREATE TABLE names(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE weapon_sums(player INTEGER NOT NULL, weapon INTEGER NOT"
    " NULL, kills INTEGER NOT NULL, deaths INTEGER NOT NULL, headshots"
    " INTEGER NOT NULL, PRIMARY KEY(player, weapon)) WITHOUT ROWID;"
    "CREATE TABLE victim_sums(killer INTEGER NOT NULL, victim INTEGER NOT"
    " NULL, kills INTEGER NOT NULL, PRIMARY KEY(killer, victim))"
    " WITHOUT ROWID;"
    "CREATE VIEW player_weapons AS SELECT p.name AS player, w.name AS weapon,"
    " s.kills AS kills, s.deaths AS deaths, s.headshots AS headshots"
    " FROM weapon_sums s JOIN names p ON p.id = s.player"
    " JOIN names w ON w.id = s.weapon;"
    "CREATE VIEW player_victims AS SELECT k.name AS killer, v.name AS victim,"
    " s.kills AS kills FROM victim_sums s JOIN names k ON k.id = s.killer"
    " JOIN names v ON v.id = s.victim;"
    "CREATE INDEX victim_sums_victim ON victim_sums(victim);";

// Every pair of a file that version 3 wrote, in and across blocks, goes
// on in the packed rows, and the next kills add to them.
TEST_F(databaseTest, AVersion3FileKeepsEveryPairThroughTheUpgrade) {
  pairKills expected;
  std::string sql = kVersion3Schema;
  // Ann is id 1, P0 to P399 ids 2 to 401, a weapon 402.
  sql += "INSERT INTO names(name) VALUES('Ann')";
  for (int p = 0; p < 400; ++p) sql += ",('" + numbered("P", p) + "')";
  sql += ",('rail');INSERT INTO victim_sums VALUES(2, 1, 7)";
  expected[{"P0", "Ann"}] = 7;
  for (int p = 0; p < 400; p += 3) {
    const int64_t kills = p * 17 + 1;
    sql += ",(1, " + std::to_string(p + 2) + ", " + std::to_string(kills) + ")";
    expected[{"Ann", numbered("P", p)}] = kills;
  }
  execute("ladder.db", sql + ";PRAGMA user_version = 3");
  for (const char* victim : {"P3", "P4", "P399", "Zed"}) {
    kill("Ann", victim, "rail");
    ++expected[{"Ann", victim}];
  }
  commitScan();
  EXPECT_EQ(std::to_string(kDatabaseVersion), rows("PRAGMA user_version"));
  EXPECT_EQ(pairRows(expected), rows(kAllPairs));
  EXPECT_EQ("", rows("SELECT name FROM sqlite_master"
                     " WHERE name LIKE 'victim_sums_v%'"));
}

TEST_F(databaseTest, EarlierVersionIsUpgradedInTheCommitThatWritesIt) {
  execute("ladder.db",
          "CREATE TABLE admin_notes(note TEXT);"
          "INSERT INTO admin_notes VALUES('keep me')");
  kill("Ann", "Bob", "rocket");
  {
    // Not committed: neither the upgrade nor the sums reach the file.
    sectionDatabase database("ladder.db");
    database.add(tally, *master, {kMonday, 30, false});
  }
  EXPECT_EQ("0", rows("PRAGMA user_version"));
  EXPECT_EQ("admin_notes",
            rows("SELECT name FROM sqlite_master WHERE type = 'table'"));
  commitScan();
  EXPECT_EQ(std::to_string(kDatabaseVersion), rows("PRAGMA user_version"));
  EXPECT_EQ("Ann|1", rows("SELECT killer, kills FROM player_victims"));
  EXPECT_EQ("keep me", rows("SELECT note FROM admin_notes"));
}

TEST_F(databaseTest, DatabasesARunCannotUseAreRefusedByName) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"newer version", [] { execute("ladder.db", "PRAGMA user_version = 7"); },
       "version 7 is newer than this program's " +
           std::to_string(kDatabaseVersion)},
      {"no database", [] { writeFile("ladder.db", std::string(4096, 'x')); },
       "not a database, or damaged"},
      {"a folder", [] { std::filesystem::create_directory("ladder.db"); },
       "unable to open database file"},
      {"a link beside it",
       [] { std::filesystem::create_symlink("elsewhere", "ladder.db-wal"); },
       std::filesystem::current_path().string() +
           "/ladder.db-wal is a symbolic link, which SQLite would follow "
           "unchecked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("ladder.db");
    std::filesystem::remove("ladder.db-wal");
    c.make();
    const fatalError error = thrownFatal([] { sectionDatabase("ladder.db"); });
    EXPECT_EQ(errorKind::database, error.kind);
    EXPECT_EQ("Cannot use database ladder.db: " + c.reason, error.message);
    const databaseState state = inspectDatabase("ladder.db");
    EXPECT_NE(std::string::npos, state.problem.find("ladder.db"))
        << state.problem;
  }
}

TEST_F(databaseTest, AnotherWriterIsWaitedForThenRefused) {
  commitScan();
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open("ladder.db", &other));
  ASSERT_EQ(SQLITE_OK,
            sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  const std::time_t before = std::time(nullptr);
  const fatalError error = thrownFatal([] { sectionDatabase("ladder.db"); });
  EXPECT_GE(std::time(nullptr) - before, kDatabaseBusyMillis / 1000 - 1);
  EXPECT_EQ(
      "Cannot use database ladder.db: locked by another writer for "
      "more than 5 seconds",
      error.message);
  // A reader does not stop a run.
  sqlite3_exec(other, "ROLLBACK; BEGIN; SELECT * FROM players", nullptr,
               nullptr, nullptr);
  kill("Ann", "Bob");
  commitScan();
  sqlite3_close(other);
  EXPECT_EQ("Ann|1;Bob|0",
            rows("SELECT name, kills FROM players ORDER BY name"));
}

TEST_F(databaseTest, FeatsGiveBestStreakAndTopThreeWeapons) {
  for (const char* weapon : {"rail", "rail", "rocket", "rocket", "shotgun",
                             "axe", "axe", "axe", "rail"}) {
    kill("Ann", "Bob", weapon);
  }
  kill("Bob", "Ann", "axe");
  sectionDatabase database("ladder.db");
  database.add(tally, *master, {kMonday, 30, false});
  database.commit("1-0123456789abcdef");
  const playerFeats feats = database.feats();
  EXPECT_EQ(9, feats.at("Ann").bestStreak);
  EXPECT_EQ((std::vector<std::string>{"axe", "rail", "rocket"}),
            feats.at("Ann").weapons);
  EXPECT_EQ((std::vector<std::string>{"axe"}), feats.at("Bob").weapons);
}

// A commit that the database joins, failing at its commit point: before
// the database took it, or after.
class databaseCommitTest : public databaseTest {
 protected:
  databaseCommitTest() {
    writeFile("m.txt", "old m");
    writeFile("d.txt", "old d");
  }
  void commitFailing(bool databaseTakesIt) {
    stagedFile m, d;
    ASSERT_TRUE(m.stage("m.txt", "new m"));
    ASSERT_TRUE(d.stage("d.txt", "new d"));
    kill("Ann", "Bob", "rocket");
    sectionDatabase database(at);
    database.add(tally, *master, {kMonday, 30, false});
    const pathInFolder& place = database.place();
    const fatalError error = thrownFatal([&] {
      commitFiles({&m, &d},
                  {place.folder(), place.folderPath(), place.name(),
                   [&](const std::string& generation) {
                     if (databaseTakesIt) database.commit(generation);
                     throw fatalError{errorKind::database, "ladder.db", "cut"};
                   }});
    });
    EXPECT_EQ("cut", error.message);
  }
  void recover() {
    const std::vector<std::string> written = {"m.txt", "d.txt", at};
    folderLock lock;
    lock.acquire(written);
    recoverKilledCommits(lock, written, committedGeneration);
  }

  // The database's path: beside the files, or in a folder of its own, whose
  // record then names no rename.
  std::string at = "ladder.db";
};

TEST_F(databaseCommitTest, NextRunFollowsTheDatabaseAtTheCommitPoint) {
  std::filesystem::create_directory("db");
  for (const char* path : {"ladder.db", "db/ladder.db"}) {
    for (bool taken : {false, true}) {
      SCOPED_TRACE(std::string(path) +
                   (taken ? ": the database took the commit" : ": it did not"));
      at = path;
      std::filesystem::remove(at);
      commitFailing(taken);
      // Until the next run, the old files stand, and a record in the
      // database's folder names it.
      EXPECT_EQ("old m", readFile("m.txt"));
      const std::filesystem::path folder =
          std::filesystem::path(at).parent_path();
      bool named = false;
      for (const auto& entry :
           std::filesystem::directory_iterator(folder.empty() ? "." : folder)) {
        const std::string name = entry.path().filename().string();
        named = named || (name.starts_with(".fragladder-commit-") &&
                          readFile(entry.path().string())
                                  .find(std::string("database\0ladder.db\0",
                                                    19)) != std::string::npos);
      }
      EXPECT_TRUE(named);
      recover();
      const std::string files = readFile("m.txt") + "," + readFile("d.txt");
      EXPECT_EQ(taken ? "new m,new d" : "old m,old d", files);
      // The upgrade went with the transaction that did not commit.
      EXPECT_EQ(taken ? std::to_string(kDatabaseVersion) : "0",
                query(at, "PRAGMA user_version"));
      for (const char* folder : {".", "db"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const std::string name = entry.path().filename().string();
          EXPECT_EQ(std::string::npos, name.find(".fragladder-commit")) << name;
          EXPECT_FALSE(name.ends_with(".new")) << name;
        }
      }
      writeFile("m.txt", "old m");
      writeFile("d.txt", "old d");
    }
  }
}

TEST_F(databaseCommitTest, RecordNamingADatabaseNeedsItsReader) {
  commitFailing(true);
  const std::vector<std::string> written = {"m.txt", "d.txt", "ladder.db"};
  folderLock lock;
  lock.acquire(written);
  const fatalError error =
      thrownFatal([&] { recoverKilledCommits(lock, written); });
  EXPECT_EQ(errorKind::commitRecord, error.kind);
  EXPECT_NE(std::string::npos,
            error.message.find("names a database that this run cannot read"));
  EXPECT_EQ("old m", readFile("m.txt"));
}

}  // namespace

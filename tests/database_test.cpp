// Tests of a section's database: the sums a tally adds, streaks carried
// across runs, expiry, versions and files a run must refuse, and the commit
// point that the database's transaction makes of a commit of files.
#include "database.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <functional>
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

// A file that version 1 wrote: its days keep their sums, and the day's
// streaks start from the upgrade.
TEST_F(databaseTest, AVersion1FileKeepsItsDaysThroughTheUpgrade) {
  execute("ladder.db",
          "CREATE TABLE players(name TEXT PRIMARY KEY, kills INTEGER NOT NULL,"
          " deaths INTEGER NOT NULL, rating REAL, best_streak INTEGER NOT NULL,"
          " current_streak INTEGER NOT NULL, first_seen INTEGER NOT NULL,"
          " last_seen INTEGER NOT NULL);"
          "CREATE TABLE player_weapons(player TEXT NOT NULL, weapon TEXT NOT"
          " NULL, kills INTEGER NOT NULL, deaths INTEGER NOT NULL, headshots"
          " INTEGER NOT NULL, PRIMARY KEY(player, weapon)) WITHOUT ROWID;"
          "CREATE TABLE player_victims(killer TEXT NOT NULL, victim TEXT NOT"
          " NULL, kills INTEGER NOT NULL, PRIMARY KEY(killer, victim))"
          " WITHOUT ROWID;"
          "CREATE TABLE player_days(player TEXT NOT NULL, day TEXT NOT NULL,"
          " kills INTEGER NOT NULL, deaths INTEGER NOT NULL, rating REAL,"
          " PRIMARY KEY(player, day)) WITHOUT ROWID;"
          "CREATE TABLE server_days(day TEXT PRIMARY KEY, kills INTEGER NOT"
          " NULL) WITHOUT ROWID;"
          "CREATE TABLE server_hours(hour_of_week INTEGER PRIMARY KEY, kills"
          " INTEGER NOT NULL);"
          "CREATE TABLE fragladder_commit(id INTEGER PRIMARY KEY CHECK (id ="
          " 1), generation TEXT NOT NULL);"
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

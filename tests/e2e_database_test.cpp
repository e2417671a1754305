// End to end: a section with Database. Its tables agree with the lists over
// resumes of a log with real logs' traps, the queries of doc/database.md run
// in the sqlite3 command, the check reports the database, a database a run
// cannot use stops the section before anything is written, and the JSON
// documents give the streaks and the weapons.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using scores::scoreTable;

// The rows "sql" returns from ladder.db, each as its columns joined by "|",
// one row a line.
std::string query(const std::string& sql) {
  sqlite3* connection = nullptr;
  std::string rows;
  if (sqlite3_open_v2("ladder.db", &connection, SQLITE_OPEN_READWRITE,
                      nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "ladder.db: " << sqlite3_errmsg(connection);
    sqlite3_close(connection);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(connection);
  }
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      rows += (i > 0 ? "|" : "") +
              std::string(text ? reinterpret_cast<const char*>(text) : "-");
    }
    rows += "\n";
  }
  sqlite3_finalize(statement);
  sqlite3_close(connection);
  return rows;
}

// The kills and deaths of the players table, as a list's.
scoreTable playersTable() {
  scoreTable table;
  std::istringstream rows(query("SELECT name, kills, deaths FROM players"));
  for (std::string row; std::getline(rows, row);) {
    const size_t last = row.rfind('|');
    const size_t before = row.rfind('|', last - 1);
    table[scores::folded(row.substr(0, before))] = {
        std::stoll(row.substr(before + 1, last - before - 1)),
        std::stoll(row.substr(last + 1))};
  }
  return table;
}

int64_t number(const std::string& sql) {
  const std::string rows = query(sql);
  return rows.empty() || rows == "-\n" ? 0 : std::stoll(rows);
}

class databaseRunTest : public tempDirTest {
 protected:
  databaseRunTest() {
    writeSection({.config = sectionConfig() +
                            "Database = ladder.db\nJsonList = master.json\n"});
  }
  runResult run(const std::vector<std::string>& arguments = {}) {
    return runBinary(PROGRAM_PATH, arguments);
  }

  datedLog log;
};

// Lines of a real server's log: a chat line quoting the kill wording, names
// with blanks, quotes, colour codes and bytes that are no UTF-8, CRLF line
// ends, a kill of nobody's, and lines of no kill at all.
const char kFirstLog[] =
    "Ann killed Bob\n"
    "Dark Knight was fragged by Ann\r\n"
    "say: \"Bob killed Ann\" lol\n"
    "^1Red^7Eye hit O'Neil with a rail\n"
    "J\xe9r\xf4me killed Dark Knight\r\n"
    "Bob entered the game\n"
    "Ann killed Bob\n";
const char kSecondLog[] =
    "Bob killed Ann\r\n"
    "O'Neil was fragged by ^1Red^7Eye\n"
    "Ann killed J\xe9r\xf4me\n"
    "\"Q\" killed Ann\n";

TEST_F(databaseRunTest, TablesAgreeWithTheListsAfterEveryRun) {
  log.write(kFirstLog);
  for (const char* more : {"", kSecondLog, "Ann killed \"Q\"\n"}) {
    SCOPED_TRACE(printable(more));
    log.append(more);
    runResult result = run();
    ASSERT_EQ(0, result.status) << result.out << result.err;
    std::string problem;
    const std::optional<scoreTable> master =
        scores::readTable("master.txt", &problem);
    ASSERT_TRUE(master) << problem;
    EXPECT_EQ(*master, playersTable());
    int64_t kills = 0, deaths = 0;
    for (const auto& [name, figures] : *master) {
      kills += figures.kills;
      deaths += figures.deaths;
    }
    // Every kill here names its victim: the pairs hold every kill, each
    // killer's its kills, and the days and hours the server's.
    EXPECT_EQ(kills, number("SELECT sum(kills) FROM player_victims"));
    EXPECT_EQ("",
              query("SELECT p.name FROM players p JOIN (SELECT killer,"
                    " sum(kills) AS k FROM player_victims GROUP BY"
                    " killer) v ON v.killer = p.name WHERE v.k != p.kills"));
    EXPECT_EQ(kills, number("SELECT sum(kills) FROM server_days"));
    EXPECT_EQ(kills, number("SELECT sum(kills) FROM server_hours"));
    EXPECT_EQ(kills, number("SELECT sum(kills) FROM player_days"));
    EXPECT_EQ(deaths, number("SELECT sum(deaths) FROM player_days"));
    EXPECT_TRUE(noStagedFileLeft());
  }
  // Ann kills three (the chat line quotes a kill of hers, and kills
  // nobody), Bob kills her, she kills one, "Q" kills her, she kills one.
  EXPECT_EQ("3|1\n", query("SELECT best_streak, current_streak FROM players"
                           " WHERE name = 'Ann'"));
}

// The fenced sql block of doc/database.md, one statement at a time, through
// the sqlite3 command an admin would use.
TEST_F(databaseRunTest, TheDocumentedQueriesRunInTheSqlite3Command) {
  const std::string sqlite = requireTool({"sqlite3"}, "sqlite3");
  if (sqlite.empty()) return;
  log.write(kFirstLog + std::string(kSecondLog));
  ASSERT_EQ(0, run().status);
  const std::string doc = readFile(examplePath("../doc/database.md"));
  const size_t start = doc.find("```sql\n");
  ASSERT_NE(std::string::npos, start);
  const std::string block =
      doc.substr(start + 7, doc.find("```\n", start + 7) - start - 7);
  std::istringstream statements(block);
  int run = 0;
  for (std::string statement; std::getline(statements, statement, ';');) {
    // The comments go: the command would take "--" for an option.
    std::string sql;
    std::istringstream lines(statement);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("--")) sql += line + "\n";
    }
    if (sql.find("SELECT") == std::string::npos) continue;
    statement = sql;
    SCOPED_TRACE(statement);
    ++run;
    runResult result = runBinary(sqlite, {"-bail", "ladder.db", statement});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
  }
  EXPECT_GT(run, 3);
  // Ann's victims, as an admin asks for them.
  runResult victims =
      runBinary(sqlite, {"ladder.db",
                         "SELECT victim, kills FROM player_victims WHERE "
                         "killer = 'Ann' ORDER BY kills DESC, victim"});
  EXPECT_EQ("Bob|2\nDark Knight|1\nJ\xe9r\xf4me|1\n", victims.out);
}

TEST_F(databaseRunTest, JsonGivesEachPlayerStreakAndWeapons) {
  log.write("Ann killed Bob\nAnn killed Bob\nBob killed Ann\nAnn killed Bob\n");
  ASSERT_EQ(0, run().status);
  const std::string json = readFile("master.json");
  EXPECT_NE(std::string::npos,
            json.find("\"name\": \"Ann\", \"kills\": 3, \"deaths\": 1"))
      << json;
  EXPECT_NE(std::string::npos,
            json.find("\"bestStreak\": 2, \"topWeapons\": ["))
      << json;
  EXPECT_EQ(2u, countOf(json, "\"bestStreak\""));
}

TEST_F(databaseRunTest, CheckSaysWhatARunWouldAddAndWritesNothing) {
  log.write("Ann killed Bob\nBob killed Cy\nAnn killed Cy\n");
  const auto before = snapshot();
  runResult checked = run({"--check"});
  EXPECT_EQ(0, checked.status) << checked.out;
  EXPECT_NE(std::string::npos,
            checked.out.find("  database ladder.db: none yet, a run creates "
                             "it; a run adds 3 players, 0 weapons, 3 pairs, 3 "
                             "kills\n"))
      << checked.out;
  EXPECT_EQ(before, snapshot());
  ASSERT_EQ(0, run().status);
  log.append("Cy killed Ann\n");
  checked = run({"--check"});
  EXPECT_NE(std::string::npos,
            checked.out.find("  database ladder.db: version 4, 3 players; a "
                             "run adds 2 players, 0 weapons, 1 pair, 1 kill\n"))
      << checked.out;
}

TEST_F(databaseRunTest, ADatabaseARunCannotUseStopsTheSectionBeforeAnyWrite) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string reason;
  };
  const Case cases[] = {
      {"a later version", [] { query("PRAGMA user_version = 9"); },
       "version 9 is newer than this program's 4"},
      {"no database", [] { writeFile("ladder.db", std::string(8192, 'Z')); },
       "not a database, or damaged"},
  };
  log.write("Ann killed Bob\n");
  ASSERT_EQ(0, run().status);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    log.append("Bob killed Ann\n");
    std::remove("ERROR.txt");
    const auto before = snapshot();
    runResult result = run();
    EXPECT_EQ(1, result.status);
    const std::string message = "Cannot use database ladder.db: " + c.reason;
    EXPECT_NE(std::string::npos, readFile("ERROR.txt").find(message))
        << readFile("ERROR.txt");
    EXPECT_EQ(before, snapshot());
    EXPECT_TRUE(noStagedFileLeft());
    runResult checked = run({"--check"});
    EXPECT_NE(std::string::npos, checked.out.find("  error: " + message))
        << checked.out;
  }
}

// With Rating, the players' ratings are the rating file's, and each day's
// the rating at its last run.
TEST_F(databaseRunTest, RatingsAreTheRatingFilesAtTheDaysEnd) {
  writeSection({.config = sectionConfig() +
                          "Database = ladder.db\nRating = rating.txt\n"});
  log.write("Ann killed Bob\nAnn killed Bob\nBob killed Cy\n");
  ASSERT_EQ(0, run().status);
  log.append("Cy killed Ann\n");
  ASSERT_EQ(0, run().status);
  // Both as sorted "name|rating" lines.
  std::vector<std::string> expected, stored;
  std::istringstream file(readFile("rating.txt"));
  for (std::string line; std::getline(file, line);) {
    expected.push_back(line.replace(line.rfind(':'), 1, "|"));
  }
  std::istringstream rows(query(
      "SELECT p.name, printf('%.2f', p.rating) FROM players p"
      " JOIN player_days d ON d.player = p.name AND d.rating = p.rating"));
  for (std::string row; std::getline(rows, row);) stored.push_back(row);
  std::sort(expected.begin(), expected.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(3u, expected.size());
  EXPECT_EQ(expected, stored);
}

// Per-weapon kills, deaths and headshots are those of the log's lines,
// counted here with a pattern that reads the two templates as the program
// reads them: the first " killed " and the first " with " end the names,
// the weapon is the rest, but for a last " headshot".
TEST_F(databaseRunTest, WeaponsAndHeadshotsAreThoseOfTheLogsLines) {
  writeSection({.config = sectionConfig() + "Database = ladder.db\n",
                .messages = "[name1] killed [name2] with [weapon] [headshot]\n"
                            "[name2] died by [weapon]\n"});
  const char* players[] = {"Ann",        "Dark Knight",  "O'Neil",
                           "^1Red^7Eye", "J\xe9r\xf4me", "\"Q\""};
  const char* weapons[] = {"rail", "rocket launcher", "^3BFG", "knife"};
  std::string text;
  for (int i = 0; i < 120; ++i) {
    const std::string killer = players[i % 6], victim = players[(i / 6) % 6];
    const std::string weapon = weapons[(i * 7) % 4];
    if (i % 11 == 0) {
      text += victim + " died by " + weapon + "\n";
    } else if (i % 13 == 0) {
      // Chat quoting the wording: a kill line of its own odd names.
      text += "say: \"" + killer + " killed " + victim + " with " + weapon +
              "\" lol\n";
    } else {
      text += killer + " killed " + victim + " with " + weapon +
              (i % 3 == 0 ? " headshot" : "") + (i % 4 == 0 ? "\r\n" : "\n");
    }
  }
  // The log comes in three runs.
  log.write(text.substr(0, text.size() / 3));
  ASSERT_EQ(0, run().status);
  log.append(text.substr(text.size() / 3, text.size() / 3));
  ASSERT_EQ(0, run().status);
  log.append(text.substr(2 * (text.size() / 3)));
  ASSERT_EQ(0, run().status);

  struct sums {
    int64_t kills = 0, deaths = 0, headshots = 0;
  };
  std::map<std::string, sums> expected;
  const std::regex kill("^(.*?) killed (.*?) with (.*?)( headshot)?\r?$");
  const std::regex death("^(.*?) died by (.*?)\r?$");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_match(line, found, kill)) {
      sums& weapon = expected[found[3]];
      ++weapon.kills;
      ++weapon.deaths;
      weapon.headshots += found[4].matched;
    } else if (std::regex_match(line, found, death)) {
      ++expected[found[2]].deaths;
    }
  }
  std::string wanted;
  for (const auto& [weapon, figures] : expected) {
    wanted += weapon + "|" + std::to_string(figures.kills) + "|" +
              std::to_string(figures.deaths) + "|" +
              std::to_string(figures.headshots) + "\n";
  }
  EXPECT_EQ(wanted,
            query("SELECT weapon, sum(kills), sum(deaths), sum(headshots)"
                  " FROM player_weapons GROUP BY weapon ORDER BY weapon"));
  // Every kill names a weapon here: a player's kills by weapon are all of
  // the player's kills.
  EXPECT_EQ("",
            query("SELECT p.name FROM players p LEFT JOIN (SELECT player,"
                  " sum(kills) AS k FROM player_weapons GROUP BY player) w"
                  " ON w.player = p.name WHERE coalesce(w.k, 0) != p.kills"));
}

// A recount would count the database's lines twice: it refuses one that
// stands, and makes none.
TEST_F(databaseRunTest, ARecountLeavesTheDatabaseAlone) {
  log.write("Ann killed Bob\n");
  ASSERT_EQ(0, run().status);
  const auto before = snapshot();
  runResult refused = run({"--recount"});
  EXPECT_EQ(1, refused.status);
  EXPECT_NE(std::string::npos,
            readFile("ERROR.txt")
                .find("Cannot use database ladder.db: a recount would count "
                      "its lines twice"))
      << readFile("ERROR.txt");
  EXPECT_EQ(before, snapshot());
  std::filesystem::rename("ladder.db", "old.db");
  runResult recounted = run({"--recount"});
  EXPECT_EQ(0, recounted.status) << recounted.out << recounted.err;
  EXPECT_FALSE(fileExists("ladder.db"));
  log.append("Bob killed Ann\n");
  ASSERT_EQ(0, run().status);
  EXPECT_EQ("1\n", query("SELECT sum(kills) FROM player_victims"));
}

}  // namespace

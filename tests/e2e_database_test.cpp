// End to end: a section with Database. Its tables agree with the lists over
// resumes of a log with real logs' traps, the queries of doc/database.md run
// in the sqlite3 command, the check reports the database, a database a run
// cannot use stops the section before anything is written, and the JSON
// documents give the streaks and the weapons.
#include <sqlite3.h>

#include <functional>
#include <map>
#include <optional>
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
            checked.out.find("  database ladder.db: version 2, 3 players; a "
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
       "version 9 is newer than this program's 2"},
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

}  // namespace

// End-to-end: the built program reads the server log incrementally and keeps
// its place in the status file.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "errorlog.h"

namespace {

// "[name1] killed [name2]" also matches "Bob was killed by Ann" (killer
// "Bob was"), so the longer wording comes first.
const char kMessages[] =
    "[name2] was killed by [name1]\n"
    "[name1] killed [name2]\n"
    "[name1] fragged [name2] with a rocket launcher\n"
    "[name1] sent [name2]'s ghost home\n"
    "[name2] got telefragged by [name1]\n";

// One section in a fresh directory; its log is dated one step later at
// every write, so that runs see it change.
class logscanE2eTest : public tempDirTest {
 protected:
  logscanE2eTest() {
    writeSection({.messages = kMessages,
                  .masterTemplate = "<loop><name></loop>\n",
                  .dailyTemplate = "<loop><name></loop>\n"});
  }

  // The status file the program should leave for "count" and "lastLine".
  std::string statusFor(int count, const std::string& lastLine) const {
    return statusText(count, log.time(), lastLine);
  }
  runResult run() {
    runResult result = runBinary(PROGRAM_PATH, {});
    // A section's data files are committed whole: no temporary file stays.
    EXPECT_TRUE(noStagedFileLeft());
    return result;
  }
  void runOk() {
    runResult result = run();
    ASSERT_EQ(0, result.status) << result.out << result.err;
  }

  // The players of a list file as "name:kills:deaths", after checking that
  // it reads as a list, its date line and that every last-seen time falls
  // within the test.
  std::vector<std::string> listOf(const std::string& path) {
    std::string problem;
    std::optional<listFile> list = parseList(readFile(path), &problem);
    if (!list) return {"(" + problem + ")"};
    EXPECT_EQ(dateStamp(), list->date) << path;
    std::vector<std::string> players;
    for (const listEntry& player : list->players) {
      EXPECT_LE(started, player.lastSeen) << player.name;
      EXPECT_GE(std::time(nullptr), player.lastSeen) << player.name;
      players.push_back(player.name + ":" + std::to_string(player.kills) + ":" +
                        std::to_string(player.deaths));
    }
    return players;
  }

  datedLog log{"server.log", 1765700000};
  const std::time_t started = std::time(nullptr);
};

TEST_F(logscanE2eTest, CreditsEveryKillOnceToBothLists) {
  struct Step {
    const char* what;
    std::string append;  // to the log; "" leaves it unchanged
    bool replace;        // the log is replaced by "append"
    std::vector<std::string> players;
  };
  const Step steps[] = {
      {"every template",
       "Ann killed Bob\n"
       "Bob was killed by Ann\n"
       "Ann fragged Cy with a rocket launcher\n"
       "Dee sent Cy's ghost home\n"
       "Cy got telefragged by Dee\n"
       "Mr Ed says: gg\n"
       "Mr Ed killed Ann\n",
       false,
       {"Dee:2:0", "Mr Ed:1:0", "Ann:3:1", "Bob:0:2", "Cy:0:3"}},
      {"an unfinished line waits",
       "Bob killed C",
       false,
       {"Dee:2:0", "Mr Ed:1:0", "Ann:3:1", "Bob:0:2", "Cy:0:3"}},
      {"and counts once complete",
       "y\nmr ed killed dee\n",
       false,
       {"Mr Ed:2:0", "Ann:3:1", "Dee:2:1", "Bob:1:2", "Cy:0:4"}},
      {"an unchanged log",
       "",
       false,
       {"Mr Ed:2:0", "Ann:3:1", "Dee:2:1", "Bob:1:2", "Cy:0:4"}},
      {"a replaced log counts from the top",
       "Cy killed Bob\n",
       true,
       {"Mr Ed:2:0", "Ann:3:1", "Dee:2:1", "Bob:1:3", "Cy:1:4"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.replace) {
      log.write(step.append);
    } else if (!step.append.empty()) {
      log.append(step.append);
    }
    runOk();
    EXPECT_EQ(step.players, listOf("master.txt"));
    EXPECT_EQ(step.players, listOf("daily.txt"));
  }
}

TEST_F(logscanE2eTest, ARunThatDiesBeforeTheCommitLosesNothing) {
  log.write("Ann killed Bob\n");
  runOk();
  const std::string master = readFile("master.txt");
  const std::string daily = readFile("daily.txt");
  const std::string status = readFile("status.txt");

  // A folder where the daily list goes: its save ends the run after the
  // scan, before any file of the section is replaced.
  log.append("Cy killed Ann\n");
  ASSERT_EQ(0, unlink("daily.txt"));
  ASSERT_EQ(0, mkdir("daily.txt", 0755));
  runResult failed = run();
  EXPECT_EQ(1, failed.status);
  EXPECT_NE(std::string::npos, failed.err.find("] Error opening daily.txt\n"));
  EXPECT_EQ(master, readFile("master.txt"));
  EXPECT_EQ(status, readFile("status.txt"));

  // The next run counts the new line, once.
  ASSERT_EQ(0, rmdir("daily.txt"));
  writeFile("daily.txt", daily);
  runOk();
  const std::vector<std::string> players = {"Cy:1:0", "Ann:1:1", "Bob:0:1"};
  EXPECT_EQ(players, listOf("master.txt"));
  EXPECT_EQ(players, listOf("daily.txt"));
  EXPECT_EQ(statusFor(2, "Cy killed Ann"), readFile("status.txt"));
}

TEST_F(logscanE2eTest, KeepsItsPlaceAcrossRuns) {
  // No status file: the whole log counts.
  log.write("Ann joined\nAnn killed Bob\n");
  runOk();
  EXPECT_EQ(statusFor(2, "Ann killed Bob"), readFile("status.txt"));

  // Appended lines are read after the stored ones.
  log.append("Cy says: gg\nBob was killed by Cy\n");
  runOk();
  EXPECT_EQ(statusFor(4, "Bob was killed by Cy"), readFile("status.txt"));

  // An unchanged log is not read, and the status file is left as it is
  // even when it says something else.
  const std::string stored = "4\n" + std::to_string(log.time()) + "\nsomething";
  writeFile("status.txt", stored);
  runOk();
  EXPECT_EQ(stored, readFile("status.txt"));
}

// Any other time than the stored one is a change: a log dated back (restored
// from a copy, a corrected clock) and one dated after January 2038 are read,
// and the resume check keeps every kill to one count.
TEST_F(logscanE2eTest, ALogDatedBackOrPast2038IsRead) {
  struct Case {
    const char* what;
    int64_t first, second;
  };
  const Case cases[] = {
      {"dated back", 1765700000, 1765600000},
      {"past 2038", 3000000000LL, 3000000001LL},
      {"across the 32-bit limit", 2147483647LL, 2147483648LL},
      {"from a clock gone wrong back to now", 2100000000, 1765700000},
  };
  // A log dated ahead of the clock is stored a second earlier, so that the
  // next run looks at it again.
  auto stored = [](int64_t time) -> int64_t {
    return time >= std::time(nullptr) ? time - 1 : time;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("master.txt");
    std::filesystem::remove("daily.txt");
    std::filesystem::remove("status.txt");
    writeFile("server.log", "Ann killed Bob\n");
    ASSERT_TRUE(setModificationTime("server.log", c.first));
    runOk();
    EXPECT_EQ(statusText(1, stored(c.first), "Ann killed Bob"),
              readFile("status.txt"));
    writeFile("server.log", "Ann killed Bob\nCy killed Ann\n");
    ASSERT_TRUE(setModificationTime("server.log", c.second));
    runOk();
    EXPECT_EQ(statusText(2, stored(c.second), "Cy killed Ann"),
              readFile("status.txt"));
    const std::vector<std::string> players = {"Cy:1:0", "Ann:1:1", "Bob:0:1"};
    EXPECT_EQ(players, listOf("master.txt"));
    EXPECT_EQ(players, listOf("daily.txt"));
  }
}

TEST_F(logscanE2eTest, StartsOverWhenTheLogWasCutOrReplaced) {
  struct Case {
    const char* what;
    std::string status;  // the time line is filled in
    std::string log;
    std::string saved;  // count and last line
  };
  const Case cases[] = {
      {"cut back", "9\n%\nAnn killed Bob", "Ann killed Bob\nCy joined\n",
       "2\nCy joined"},
      {"replaced", "2\n%\nAnn killed Bob", "Dee joined\nEd killed Cy\n",
       "2\nEd killed Cy"},
      {"unchanged N-th line", "2\n%\nEd killed Cy",
       "Dee joined\nEd killed Cy\nFay joined\n", "3\nFay joined"},
      {"N-th line continues the stored one", "2\n%\nEd kil",
       "Dee joined\nEd killed Cy\nFay joined\n", "3\nFay joined"},
      {"stored line differs in case", "2\n%\ned killed cy",
       "Dee joined\nEd killed Cy\n", "2\nEd killed Cy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string status = c.status;
    status.at(status.find('%')) = '1';
    writeFile("status.txt", status);
    log.write(c.log);
    runOk();
    size_t cut = c.saved.find('\n');
    EXPECT_EQ(
        statusFor(std::stoi(c.saved.substr(0, cut)), c.saved.substr(cut + 1)),
        readFile("status.txt"));
  }
}

TEST_F(logscanE2eTest, SavesTheFirst100CharactersAndNothingOfTheOldContent) {
  const std::string longLine = "Ann killed " + std::string(139, 'B');
  writeFile("status.txt", "0\n0\n" + std::string(98, 'o'));
  log.write(longLine + "\n");
  runOk();
  EXPECT_EQ(statusFor(1, longLine.substr(0, 100)), readFile("status.txt"));

  // The 100 saved characters read back as 99, which still begin the line.
  log.append("Cy joined\n");
  runOk();
  EXPECT_EQ(statusFor(2, "Cy joined"), readFile("status.txt"));
}

TEST_F(logscanE2eTest, FatalConditions) {
  ASSERT_EQ(0, mkdir("folder", 0755));
  struct Case {
    const char* what;
    std::string statusPath;
    bool logPresent;
    std::string message;
    std::string out;  // the last line on standard output
  };
  const Case cases[] = {
      {"missing log", "status.txt", false, "Error opening server.log",
       "Error opening server.log\n"},
      {"status in a missing folder", "missing/status.txt", true,
       "Cannot open missing/status.txt", "Processing the server's log ... \n"},
      {"status is a folder", "folder", true, "Cannot open folder",
       "Processing the server's log ... \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string config = sectionConfig();
    config.replace(config.find("status.txt"), 10, c.statusPath);
    writeFile("config.ini", config);
    std::filesystem::remove("server.log");
    if (c.logPresent) log.write("Ann killed Bob\n");
    std::filesystem::remove("ERROR.txt");
    writeFile("status.txt", "1\n1\nkept");

    runResult result = run();
    EXPECT_EQ(1, result.status);
    ASSERT_GE(result.out.size(), c.out.size());
    EXPECT_EQ(c.out, result.out.substr(result.out.size() - c.out.size()));
    EXPECT_NE(std::string::npos, result.err.find("] " + c.message + "\n"));
    EXPECT_NE(std::string::npos,
              readFile("ERROR.txt").find("] " + c.message + "\n"));
    EXPECT_EQ("1\n1\nkept", readFile("status.txt"));
  }
}

}  // namespace

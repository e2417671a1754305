// The scan of a server log: lines and pieces counted, the status staged,
// kills credited to both lists and rated in log order, however the log is
// read (whole, in windows, in two halves side by side or in turn), and
// through the rewrite rules and the name rules.
#include "serverlog.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "commit.h"
#include "errorlog.h"
#include "killmsg.h"
#include "killtally.h"
#include "matcher.h"
#include "namerules.h"
#include "players.h"
#include "rating.h"
#include "rewrite.h"
#include "scanparts.h"
#include "testutil.h"

namespace {

// The time the tests date their logs with.
constexpr int64_t kLogTime = 1765781234;
// A log is read in two halves only from this size on: never, in a test.
constexpr int64_t kNeverSplit = int64_t{1} << 40;

// A clock that moves on a second each time it is read.
std::time_t tickingNow = 0;
std::time_t tickingClock() { return ++tickingNow; }

// scan(): runs one process() over log.txt with the status file status.txt
// and hands back the status content it staged, or "(unchanged)".
class scanTest : public tempDirTest {
 protected:
  void writeInputs(const std::string& log, const std::string& status) {
    writeFile("msg.txt", "[name1] defeated [name2]\n");
    writeFile("log.txt", log);
    ASSERT_TRUE(setModificationTime("log.txt", kLogTime));
    writeFile("status.txt", status);
  }

  // The log is scanned whole and in two halves side by side, which must
  // stage the same.
  std::string scan(const std::string& log, const std::string& status) {
    std::string staged[2];
    for (int split = 0; split < 2; ++split) {
      writeInputs(log, status);
      killMsg templates("msg.txt");
      playerList master;
      playerList daily;
      serverLog server("log.txt", "status.txt");
      server.setSplitBytesForTesting(split ? 1 : kNeverSplit);
      server.process(templates, master, daily);
      staged[split] = server.pendingStatus().isStaged()
                          ? server.pendingStatus().content()
                          : "(unchanged)";
    }
    EXPECT_EQ(staged[0], staged[1]) << "read in two halves";
    return staged[0];
  }
};

TEST_F(scanTest, CountsCompleteLinesAndPieces) {
  const std::string saved = "\n1765781234\n";
  const std::string x100(100, 'x');
  struct Case {
    const char* what;
    std::string log;
    std::string status;
    std::string staged;
  };
  const Case cases[] = {
      {"empty log", "", "", "0" + saved},
      {"blank last line", "a\n\n", "", "2" + saved},
      {"a negative count reads from the top", "a\nb\n", "-3\n0\n",
       "2" + saved + "b"},
      {"a line of 9998 is one line", std::string(9998, 'x') + "\n", "",
       "1" + saved + x100},
      {"a line of 9999 is a piece and an empty line",
       std::string(9999, 'x') + "\n", "", "2" + saved},
      {"a line of 20000 is three pieces", std::string(20000, 'x') + "\n", "",
       "3" + saved + "xx"},
      // The status file keeps the last line as the log holds it.
      {"a Windows line end is kept", "a\r\nb\r\n", "", "2" + saved + "b\r"},
      {"a line of 9997 and a Windows line end is one line",
       std::string(9997, 'x') + "\r\n", "", "1" + saved + x100},
      {"a line of 9998 and a Windows line end is a piece and an empty line",
       std::string(9998, 'x') + "\r\n", "", "2" + saved},
      {"an unfinished line ends in a carriage return", "a\r\nb\r", "",
       "1" + saved + "a\r"},
      {"an unfinished last line waits", "a\nAnn defeated Bo", "",
       "1" + saved + "a"},
      {"an unfinished long line waits", "a\n" + std::string(15000, 'x'), "",
       "1" + saved + "a"},
      {"only an unfinished line", "Ann defeated Bo", "", "0" + saved},
      {"an unfinished line is not resumed on", "a\nb", "2\n1\nb",
       "1" + saved + "a"},
      {"unchanged log", "a\n", "1\n1765781234\na", "(unchanged)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.staged, scan(c.log, c.status));
  }
}

TEST_F(scanTest, MissingLogIsFatalAndShownOnStandardOutputToo) {
  const fatalError error =
      thrownFatal([] { serverLog("gone.log", "status.txt"); });
  EXPECT_EQ(errorKind::noLog, error.kind);
  EXPECT_EQ("Error opening gone.log", error.message);
  EXPECT_EQ(echoToOutput::yes, error.echo);
}

// The players of "players" in list order, as "name kills/deaths".
std::vector<std::string> playersOf(playerList& players) {
  std::vector<std::string> shown;
  players.rewind();
  if (players.size() == 0) return shown;
  do {
    shown.push_back(std::string(players.currentName()) + " " +
                    std::to_string(players.currentKills()) + "/" +
                    std::to_string(players.currentDeaths()));
  } while (players.advance());
  return shown;
}

// What matching each piece of "log" alone gives: the players it credits,
// in list order, the number of pieces of complete lines and the first
// characters of the last, as the log holds them. The rules and the
// templates see a piece without its line end: a newline, or a carriage
// return and a newline; a carriage return that ends a piece cut from a
// longer line stays.
struct pieceByPiece {
  std::vector<std::string> players;
  int64_t count = 0;
  std::string last;
};
pieceByPiece matchEachPiece(const killMsg& templates, std::string_view log,
                            rewriteRules* rules = nullptr) {
  playerList credited;
  pieceByPiece result;
  log = log.substr(0, log.rfind('\n') + 1);  // an unfinished line waits
  forEachPieceOf(log, kLogPieceLength, [&](std::string_view piece) {
    ++result.count;
    std::string_view line = withoutNewline(piece);
    result.last = std::string(line.substr(0, kLogLineLength));
    if (piece.ends_with("\r\n")) line.remove_suffix(1);
    if (rules != nullptr) {
      std::optional<std::string_view> rewritten = rules->apply(line);
      if (!rewritten) return;
      line = *rewritten;
    }
    std::optional<killMatch> match = matchLine(templates, line).in(line);
    if (!match) return;
    if (match->killer()) credited.credit(*match->killer(), {.kills = 1});
    if (match->victim()) credited.credit(*match->victim(), {.deaths = 1});
  });
  result.players = playersOf(credited);
  return result;
}

// One scan of log.txt with the status file status.txt, in windows of
// "windowBytes", a log counted anew read in parts ("parts" of them when
// given, else two) from "splitBytes" on:
// the players of both lists and the status it staged.
struct scanResult {
  std::vector<std::string> master;
  std::vector<std::string> daily;
  std::string staged;
};
scanResult scanOnce(const killMsg& templates, size_t windowBytes,
                    int64_t splitBytes, rewriteRules* rules = nullptr,
                    bool sideThread = true, int parts = 0) {
  playerList master;
  playerList daily;
  serverLog server("log.txt", "status.txt");
  server.setWindowBytesForTesting(windowBytes);
  server.setSplitBytesForTesting(splitBytes);
  server.setPartsForTesting(parts);
  if (!sideThread) server.setNoThreadForTesting();
  server.process(templates, master, daily, rules);
  return {playersOf(master), playersOf(daily),
          server.pendingStatus().content()};
}

TEST_F(scanTest, CreditsKillerThenVictimToBothLists) {
  // The longer wording first: "[name1] defeated [name2]" matches its lines
  // too.
  writeFile("msg.txt",
            "[name2] was defeated by [name1]\n[name1] defeated [name2]\n");
  writeFile("log.txt",
            "Ann defeated Bob\n"        // kind 1: killer first
            "Cy was defeated by Dee\n"  // kind 2: victim first
            "Bob says: again!\n"        // no match
            "Mr Ed defeated \n"         // no second name: a kill only
            "Fay was defeated by\n"     // no second name: a death only
            "defeated Gus\n"            // an empty first name
            "ann defeated ANN\n"        // one player, either case
            "Ann DEFEATED Bob\n");      // case matters in the wording
  killMsg templates("msg.txt");
  playerList master;
  playerList daily;
  serverLog server("log.txt", "status.txt");
  server.process(templates, master, daily);

  const std::vector<std::string> expected = {"Ann 2/1", "Bob 0/1",   "Dee 1/0",
                                             "Cy 0/1",  "Mr Ed 1/0", "Fay 0/1",
                                             " 1/0",    "Gus 0/1"};
  EXPECT_EQ(expected, playersOf(master));
  EXPECT_EQ(expected, playersOf(daily));
  EXPECT_EQ("8\n", server.pendingStatus().content().substr(0, 2));
}

// A log with Windows line ends credits exactly what the same log with Unix
// ones credits, with templates from either kind of file, with rules or
// without, whole, in small windows or in two halves; no name ends in a
// carriage return, and a second run resumes after the lines counted, whose
// last the status file keeps with its carriage return.
TEST_F(scanTest, WindowsLineEndsCreditWhatUnixOnesCredit) {
  const std::string templatesText =
      "[name2] was defeated by [name1]\n"
      "[name1] defeated [name2]\n"
      "[name2] fell to their death\n";
  const std::string first =
      "^1Ann Lee defeated Bob\n"
      "Cy says: Ann Lee defeated me\n"  // chat quoting the wording
      "Mr \"Q\" was defeated by ^2Dee\n"
      "Eve fell to their death\n"
      "R\xe9mi defeated \n";
  const std::string second =
      "Bob defeated ^1Ann Lee\nBob fell to their death\n";
  // The rules drop chat and colour codes, and would make a kill of a line
  // that still ended in a carriage return.
  const std::string rulesText =
      "/ says: /d\ns/\\^[0-9]//g\ns/\\r$/ fell to their death/\n";
  const std::vector<std::string> byRules = {"Ann Lee 1/1", "Bob 1/2",
                                            "Dee 1/0",     "Mr \"Q\" 0/1",
                                            "Eve 0/1",     "R\xe9mi 1/0"};
  const std::vector<std::string> byTemplates = {
      "^1Ann Lee 1/1", "Bob 1/2", "Cy says: Ann Lee 1/0", "me 0/1", "^2Dee 1/0",
      "Mr \"Q\" 0/1",  "Eve 0/1", "R\xe9mi 1/0"};
  writeFile("unix.txt", templatesText);
  writeFile("windows.txt", withWindowsLineEnds(templatesText));
  for (int variant = 0; variant < 32; ++variant) {
    const bool windowsLog = (variant & 1) != 0;
    const bool windowsTemplates = (variant & 2) != 0;
    const bool split = (variant & 4) != 0;
    const size_t window = (variant & 8) != 0 ? 7 : size_t{1} << 20;
    const bool withRules = (variant & 16) != 0;
    SCOPED_TRACE(testing::Message()
                 << "log " << (windowsLog ? "Windows" : "Unix")
                 << ", templates " << (windowsTemplates ? "Windows" : "Unix")
                 << ", split " << split << ", window " << window << ", rules "
                 << withRules);
    const killMsg templates(windowsTemplates ? "windows.txt" : "unix.txt");
    std::string error;
    rewriteRules rules;
    ASSERT_TRUE(rules.compile(rulesText, error)) << error;
    writeFile("status.txt", "");
    playerList master;
    playerList daily;
    std::string staged;
    // The second run finds the first run's lines and reads on after them.
    for (const std::string& written : {first, first + second}) {
      writeFile("log.txt", windowsLog ? withWindowsLineEnds(written) : written);
      ASSERT_TRUE(setModificationTime(
          "log.txt", kLogTime + static_cast<int64_t>(written.size())));
      serverLog server("log.txt", "status.txt");
      server.setWindowBytesForTesting(window);
      server.setSplitBytesForTesting(split ? 1 : kNeverSplit);
      server.process(templates, master, daily, withRules ? &rules : nullptr);
      staged = server.pendingStatus().content();
      commitFiles({&server.pendingStatus()});
    }
    EXPECT_EQ(withRules ? byRules : byTemplates, playersOf(master));
    EXPECT_EQ(withRules ? byRules : byTemplates, playersOf(daily));
    const size_t bytes = first.size() + second.size();
    EXPECT_EQ("7\n" + std::to_string(kLogTime + static_cast<int64_t>(bytes)) +
                  "\nBob fell to their death" + (windowsLog ? "\r" : ""),
              staged);
  }
}

// What a scan counts besides credits is the same however the log is read:
// whole or in two halves, on one thread or two, in small windows or large,
// with rules or without.
TEST_F(scanTest, FiguresAreTheSameHoweverTheLogIsRead) {
  writeFile("msg.txt",
            "[name2] was defeated by [name1]\n"
            "[name1] defeated [name2]\n"
            "[name1] hit [name2] with a stick\n");
  std::string log;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    log += "P" + n + " defeated Q" + n + "\n";  // a kill, two new players
    log += "Q" + n + " was defeated by\n";      // a death only
    log += "P" + n + " hit Q" + n + " with a stone\n";  // a near miss
    log += "chat: gg\n";                                // neither
  }
  writeFile("rules.txt", "/^chat/d\ns/stone/stone/\ns/never//\n");
  const killMsg templates("msg.txt");
  // With Windows line ends the same: the examples lack the carriage return.
  for (int variant = 0; variant < 4; ++variant) {
    const bool withRules = (variant & 1) != 0;
    const bool windows = (variant & 2) != 0;
    for (const int64_t split : {kNeverSplit, int64_t{1}, int64_t{500}}) {
      for (const size_t window : {size_t{7}, size_t{1} << 20}) {
        for (const bool sideThread : {true, false}) {
          SCOPED_TRACE(testing::Message()
                       << "Windows " << windows << ", rules " << withRules
                       << ", split " << split << ", window " << window
                       << ", thread " << sideThread);
          writeFile("log.txt", windows ? withWindowsLineEnds(log) : log);
          writeFile("status.txt", "");
          std::optional<rewriteRules> rules;
          if (withRules) rules.emplace(rewriteRules::readFile("rules.txt"));
          playerList master;
          playerList daily;
          serverLog server("log.txt", "status.txt");
          server.setWindowBytesForTesting(window);
          server.setSplitBytesForTesting(split);
          if (!sideThread) server.setNoThreadForTesting();
          server.countNearMisses();
          server.process(templates, master, daily, rules ? &*rules : nullptr);
          const scanFigures& f = server.figures();
          EXPECT_EQ(scanFigures::logState::firstRead, f.state);
          EXPECT_EQ(160, f.logLines);
          EXPECT_EQ(160, f.newLines);
          EXPECT_EQ(40, f.kills);
          EXPECT_EQ(40, f.deathsOnly);
          EXPECT_EQ(80, f.newPlayers);
          EXPECT_EQ(40, f.notCredited);
          EXPECT_EQ((std::vector<int64_t>{40, 40, 0}), f.perTemplate);
          ASSERT_EQ(kExamplesKept, f.examples.size());
          EXPECT_EQ("P0 hit Q0 with a stone", f.examples[0]);
          EXPECT_EQ("P4 hit Q4 with a stone", f.examples[4]);
          if (withRules) {
            EXPECT_EQ(40, f.dropped);
            ASSERT_EQ(3u, f.rules.size());
            // The drop rule sees every line, the others the lines kept.
            EXPECT_EQ(1, f.rules[0].line);
            EXPECT_EQ(40, f.rules[0].matched);
            EXPECT_EQ(40, f.rules[1].matched);
            EXPECT_EQ(3, f.rules[2].line);
            EXPECT_EQ(0, f.rules[2].matched);
          } else {
            EXPECT_EQ(0, f.dropped);
            EXPECT_TRUE(f.rules.empty());
          }
        }
      }
    }
  }
}

// A check's scan reads a missing status file as a new one and creates
// nothing; it stages nothing either, and its figures are a run's.
TEST_F(scanTest, ACheckWritesNothing) {
  writeFile("msg.txt", "[name1] defeated [name2]\n");
  writeFile("log.txt", "Ann defeated Bob\nCy defeated \n");
  const killMsg templates("msg.txt");
  playerList master;
  playerList daily;
  serverLog server("log.txt", "status.txt");
  server.checkOnly();
  server.process(templates, master, daily);
  EXPECT_FALSE(fileExists("status.txt"));
  EXPECT_FALSE(server.pendingStatus().isStaged());
  EXPECT_EQ(2, server.figures().newLines);
  EXPECT_EQ(2, server.figures().kills);
  EXPECT_EQ(3, server.figures().newPlayers);
}

// A scan credits a name met again without looking it up: the counts, the
// saturation at the 32-bit limit and the time of the last credit must come
// out as if every credit went to the lists in turn, also for a player whose
// name the log spells in several ways.
TEST_F(scanTest, CreditsNamesMetAgainAsIfEachWereLookedUp) {
  writeInputs(
      "Ann defeated Bob\n"  // read at 1001
      "ANN defeated Cy\n"   // 1002: Ann, spelt anew
      "Ann defeated Bob\n"  // 1003: the first spelling again, the latest
      "Bob defeated Cy\n"   // 1004
      "Max defeated Bob\n"  // 1005
      "Max defeated Cy\n",  // 1006
      "");
  writeFile("master.txt", "Dec 14 2025\nMax:2147483646:0:900\n");
  killMsg templates("msg.txt");
  playerList master;
  playerList daily;
  master.load("master.txt", INT32_MAX);
  serverLog server("log.txt", "status.txt");
  // The scan reads the clock once as it begins (1000), then once per credit.
  tickingNow = 999;
  setTimeSourceForTesting(tickingClock);
  server.process(templates, master, daily);
  setTimeSourceForTesting(nullptr);

  EXPECT_EQ((std::vector<std::string>{"Max 2147483647/0@1006", "Ann 3/0@1003",
                                      "Bob 1/3@1005", "Cy 0/3@1006"}),
            stampsOf(master));
  EXPECT_EQ((std::vector<std::string>{"Ann 3/0@1003", "Bob 1/3@1005",
                                      "Cy 0/3@1006", "Max 2/0@1006"}),
            stampsOf(daily));
}

std::time_t testClock = 0;
std::time_t readTestClock() { return testClock; }

// Lines appended in the second in which a scan ran leave the log's time as
// the scan saw it: the next run must read them all the same.
TEST_F(scanTest, LinesAppendedInTheSecondOfAScanAreReadByTheNextRun) {
  setTimeSourceForTesting(readTestClock);
  auto scanAndCommit = [&](std::time_t now) {
    testClock = now;
    killMsg templates("msg.txt");
    playerList master;
    playerList daily;
    serverLog server("log.txt", "status.txt");
    server.process(templates, master, daily);
    commitFiles({&server.pendingStatus()});
    return playersOf(master);
  };
  writeInputs("Ann defeated Bob\n", "");
  scanAndCommit(kLogTime);
  EXPECT_EQ("1\n" + std::to_string(kLogTime - 1) + "\nAnn defeated Bob",
            readFile("status.txt"));

  // Appended within the same second: the log's time does not move.
  std::ofstream("log.txt", std::ios::app) << "Cy defeated Dee\n";
  setModificationTime("log.txt", kLogTime);
  EXPECT_EQ(std::vector<std::string>({"Cy 1/0", "Dee 0/1"}),
            scanAndCommit(kLogTime + 1));
  EXPECT_EQ("2\n" + std::to_string(kLogTime) + "\nCy defeated Dee",
            readFile("status.txt"));
  EXPECT_EQ(std::vector<std::string>(), scanAndCommit(kLogTime + 2));
  setTimeSourceForTesting(nullptr);
}

TEST_F(scanTest, AStatusFileThatCannotBeWrittenStaysAsItWas) {
  const std::string old = "1\n1\nAnn defeated Bob";
  auto scanAndCommitWithSmallFileLimit = [&] {
    writeInputs("Ann defeated Bob\n" + std::string(99, 'x') + "\n", old);
    killMsg templates("msg.txt");
    playerList master;
    playerList daily;
    serverLog server("log.txt", "status.txt");
    server.process(templates, master, daily);
    // Files may not grow past 60 bytes: the new status (112) cannot be
    // written.
    fileSizeLimit limit(60);
    commitFiles({&server.pendingStatus()});
  };
  EXPECT_EQ("Error writing status.txt",
            thrownFatal(scanAndCommitWithSmallFileLimit).message);
  EXPECT_EQ(old, readFile("status.txt"));
  EXPECT_FALSE(fileExists(".status.txt.new"));
}

// The reading thread hands kills over in batches; however the batches cut
// the log (inside a line, right after one, inside a piece of a long line),
// the lines counted, the last line kept and the credits, in log order, are
// the same. A resumed scan reads in batches too, on one thread.
TEST_F(scanTest, BatchesCutTheLogAnywhereWithTheSameResult) {
  const std::string saved = "\n1765781234\n";
  struct Case {
    const char* what;
    std::string log;
    std::string status;
    std::string staged;
    std::vector<std::string> players;
  };
  const Case cases[] = {
      {"several lines",
       "Ann defeated Bob\nCy defeated Ann\nAnn defeated Cy\n",
       "",
       "3" + saved + "Ann defeated Cy",
       {"Ann 2/1", "Bob 0/1", "Cy 1/1"}},
      {"empty lines around a kill",
       "\n\nAnn defeated Bob\n\n",
       "",
       "4" + saved,
       {"Ann 1/0", "Bob 0/1"}},
      {"a line of three pieces",
       "Ann defeated Bob\n" + std::string(20050, 'x') + "\nCy defeated Ann\n",
       "",
       "5" + saved + "Cy defeated Ann",
       {"Ann 1/1", "Bob 0/1", "Cy 1/0"}},
      {"a piece that ends in a kill",
       std::string(9999, 'x') + "Ann defeated Bob\n",
       "",
       "2" + saved + "Ann defeated Bob",
       {"Ann 1/0", "Bob 0/1"}},
      {"a line of 9999: a piece and an empty line",
       std::string(9999, 'x') + "\nAnn defeated Bob\n",
       "",
       "3" + saved + "Ann defeated Bob",
       {"Ann 1/0", "Bob 0/1"}},
      {"an unfinished last line",
       "Ann defeated Bob\nCy defeated Dee",
       "",
       "1" + saved + "Ann defeated Bob",
       {"Ann 1/0", "Bob 0/1"}},
      {"an unfinished long last line",
       "Ann defeated Bob\n" + std::string(12000, 'x'),
       "",
       "1" + saved + "Ann defeated Bob",
       {"Ann 1/0", "Bob 0/1"}},
      {"names longer than a list keeps",
       std::string(45, 'n') + " defeated " + std::string(45, 'm') + "\n",
       "",
       "1" + saved + std::string(45, 'n') + " defeated " + std::string(45, 'm'),
       {std::string(43, 'n') + " 1/0", std::string(43, 'm') + " 0/1"}},
      {"resumed after the first line",
       "Ann defeated Bob\nCy defeated Ann\nAnn defeated Cy\n",
       "1\n0\nAnn defeated Bob",
       "3" + saved + "Ann defeated Cy",
       {"Cy 1/1", "Ann 1/1"}},
      {"a kill by the empty name alone, resumed",
       "Ann defeated Bob\ndefeated \nCy defeated Ann\n",
       "1\n0\nAnn defeated Bob",
       "3" + saved + "Cy defeated Ann",
       {" 1/0", "Cy 1/0", "Ann 0/1"}},
  };
  const size_t sizes[] = {1, 2, 3, 5, 7, 16, 17, 18, 33, 64, 9999, 10000};
  for (const Case& c : cases) {
    for (size_t bytes : sizes) {
      // Read whole, and in two halves side by side.
      for (int64_t split : {kNeverSplit, int64_t{1}}) {
        SCOPED_TRACE(testing::Message() << c.what << ", windows of " << bytes
                                        << ", halves from " << split);
        writeInputs(c.log, c.status);
        const scanResult scanned = scanOnce(killMsg("msg.txt"), bytes, split);
        EXPECT_EQ(c.staged, scanned.staged);
        EXPECT_EQ(c.players, scanned.master);
        EXPECT_EQ(c.players, scanned.daily);
      }
    }
  }
}

// The scan passes a line to the matcher only when the filter finds a place
// in it, taking the log 64 bytes at a time: a first text that stands
// across those steps, after the 100th character, or on a line that follows
// a passing one must come out as matching each line alone does.
TEST_F(scanTest, FilteredScanCreditsWhatEachLineMatches) {
  std::string log;
  for (size_t pad = 0; pad < 140; ++pad) {
    const std::string name = std::to_string(pad) + std::string(pad, 'x');
    log += name + " defeated Bob\n";
    log += name + " says: gg\n";
    log += std::string(pad, ' ') + "defeated " + name + "\n";
  }
  writeInputs(log, "");
  const killMsg templates("msg.txt");
  const pieceByPiece expected = matchEachPiece(templates, log);
  for (size_t bytes : {size_t{7}, size_t{64}, size_t{65}, size_t{1} << 20}) {
    SCOPED_TRACE(testing::Message() << "windows of " << bytes);
    writeFile("status.txt", "");
    const scanResult scanned = scanOnce(templates, bytes, bytes);
    EXPECT_EQ(expected.players, scanned.master);
    EXPECT_EQ("420\n", scanned.staged.substr(0, 4));
  }
}

// Random logs made of kill wording, blanks and newlines, against templates
// that share beginnings, end with a second text or another delimiter: the
// scan, which takes the log a chunk at a time and matches only the lines its
// filter passes, from the places it passed, must credit exactly what
// matching each piece of the log alone credits, and count and keep the same
// last line, whether it reads the log whole or in two halves side by side.
// Lines run past the 100 characters that take part, across chunks, and past
// a piece; they end in newlines, carriage returns and newlines, or both
// mixed, and a piece may be cut right after a carriage return. The
// templates are read from a file with Unix or with Windows line ends.
TEST_F(scanTest, ChunkedScanEqualsMatchingEachPiece) {
  const std::string templatesText =
      "[name2] was killed by [name1]\n"
      "[name1] killed [name2] with a rail\n"
      "[name1] killed [name2]\n"
      "[name1] kil [name2]'s ghost\n"
      "[name2] was [name1]\n";
  const char* const words[] = {
      "was",         "killed",  "kil",      "by",    "Ann",   "Mr Bob",
      "with a rail", "s ghost", "'",        "wa",    "ki",    "k",
      "w",           "\r",      "\xff\xfe", "says:", "killer"};
  std::mt19937 random(20261215);
  writeFile("msg.txt", templatesText);
  const killMsg templates("msg.txt");
  writeFile("windows.txt", withWindowsLineEnds(templatesText));
  const killMsg windowsTemplates("windows.txt");
  ASSERT_TRUE(firstTextFilter(templates).active());
  for (int round = 0; round < 300; ++round) {
    std::string log;
    const int lines = static_cast<int>(random() % 40);
    // One round in three ends every line with a carriage return and a
    // newline, the others one line in eight.
    const bool windowsLog = round % 3 == 2;
    for (int line = 0; line < lines; ++line) {
      if (random() % 40 == 0) {
        log += std::string(9990 + random() % 30, 'x');  // about a piece
      } else if (random() % 40 == 0) {
        log += std::string(9998, 'x') + "\r";  // a piece cut after it
      } else if (random() % 10 == 0) {
        log += std::string(random() % 120, random() % 2 ? ' ' : 'y');
      }
      const int parts = static_cast<int>(random() % 9);
      for (int part = 0; part < parts; ++part) {
        log += words[random() % std::size(words)];
        if (random() % 4 != 0) log += ' ';
      }
      if (random() % 8 == 0) {
        log += std::string(100 + random() % 200, 'z');  // a long tail
      }
      log += windowsLog || random() % 8 == 0 ? "\r\n" : "\n";
    }
    if (random() % 3 == 0) log += "Ann killed Bob";  // unfinished
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ": " << printable(log.substr(0, 400)));

    writeFile("log.txt", log);
    ASSERT_TRUE(setModificationTime("log.txt", kLogTime));
    // Rewrite rules in one round of four: each half of a log read in two
    // runs rules of its own.
    std::optional<rewriteRules> rules;
    std::optional<rewriteRules> referenceRules;
    if (round % 4 == 1) {
      std::string error;
      // The last rule credits a line that still ends in a carriage return.
      const char* const text =
          "s/  */ /g\n/says:/d\ns/^x+//\ns/kil /killed /\ns/\\r$/ was Ann/\n";
      ASSERT_TRUE(rules.emplace().compile(text, error)) << error;
      ASSERT_TRUE(referenceRules.emplace().compile(text, error)) << error;
    }
    const pieceByPiece expected = matchEachPiece(
        templates, log, referenceRules ? &*referenceRules : nullptr);
    const size_t bytes = round % 2 ? size_t{1} << 20 : 1 + random() % 200;
    // Two to eight parts side by side in two rounds of three.
    const int64_t split = round % 3 == 0 ? kNeverSplit : 1 + random() % 400;
    writeFile("status.txt", "");
    // The parts one after the other, as without a thread, in one round of
    // five.
    const scanResult scanned =
        scanOnce((round / 3) % 2 ? windowsTemplates : templates, bytes, split,
                 rules ? &*rules : nullptr, round % 5 != 2, 2 + round % 7);
    EXPECT_EQ(expected.players, scanned.master);
    EXPECT_EQ(expected.players, scanned.daily);
    EXPECT_EQ(std::to_string(expected.count) + "\n" + std::to_string(kLogTime) +
                  "\n" + expected.last,
              scanned.staged);
  }
}

// --- ratings ----------------------------------------------------------------

// A log of kills among a few players, some of whom kill far more often, with
// deaths by the world between them and names in changing case.
std::string ratedLog(std::mt19937& random, int lines) {
  const char* const names[] = {"Ann", "Bob", "Cy",  "Dee", "Eve",  "Fay",
                               "Gus", "Hal", "Ida", "Jo",  "Bot1", "ann2"};
  std::uniform_int_distribution<int> pick(0, 11);
  std::string log;
  for (int i = 0; i < lines; ++i) {
    const int roll = pick(random);
    std::string killer = names[roll < 6 ? roll % 3 : pick(random)];
    const std::string victim = names[pick(random)];
    if (roll == 7) {
      log += victim + " fell to their death\n";  // moves no points
    } else {
      if (roll == 9) killer[0] = static_cast<char>(killer[0] ^ 0x20);
      log += killer + " defeated " + victim + "\n";
    }
  }
  return log;
}

// The ratings the lines of "log" give, each kill in turn, players by their
// the names "nameFor" gives them (capitals folded), or "" for an ignored
// one.
std::map<std::string, playerRecord> rateInTurn(
    const std::string& log,
    const std::function<std::string(std::string)>& nameFor) {
  std::map<std::string, playerRecord> rated;
  forEachPieceOf(log, kLogPieceLength, [&](std::string_view piece) {
    const std::string line(withoutNewline(piece));
    const size_t wording = line.find(" defeated ");
    if (wording == std::string::npos) {
      // A fall: the player is on the list, the ratings stay.
      const std::string victim = nameFor(line.substr(0, line.find(' ')));
      if (!victim.empty()) rated[victim];
      return;
    }
    const std::string killer = nameFor(line.substr(0, wording));
    const std::string victim = nameFor(line.substr(wording + 10));
    if (killer.empty() || victim.empty()) return;
    rateKill(rated[killer], rated[victim]);
  });
  return rated;
}

// The kills of a log are rated in log order however the scan reads it:
// whole, in small windows, in two halves side by side or one after the
// other, and in several runs that each resume where the last one stopped;
// with the name rules too, applied before the ratings.
TEST_F(scanTest, RatesKillsInLogOrderHoweverTheLogIsRead) {
  std::mt19937 random(20261216);
  const std::string log = ratedLog(random, 4000);
  struct Case {
    const char* what;
    size_t windowBytes;
    int64_t splitBytes;
    bool sideThread;
    int runs;  // the log is read in this many runs, a part in each
    bool names;
  };
  const Case cases[] = {
      {"whole", size_t{1} << 20, kNeverSplit, true, 1, false},
      {"small windows", 37, kNeverSplit, true, 1, false},
      {"two halves side by side", size_t{1} << 20, 1, true, 1, false},
      {"two halves in turn", 53, 1, false, 1, false},
      {"three runs", size_t{1} << 20, 1, true, 3, false},
      {"name rules, whole", size_t{1} << 20, kNeverSplit, true, 1, true},
      {"name rules, two halves", 41, 1, true, 1, true},
      {"name rules, three runs", size_t{1} << 20, 1, true, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("msg.txt",
              "[name1] defeated [name2]\n[name2] fell to their death\n");
    writeFile("status.txt", "");
    const killMsg templates("msg.txt");
    nameRules rules;
    std::string error;
    ASSERT_TRUE(rules.compileIgnore("Bot[0-9]+\n", error)) << error;
    ASSERT_TRUE(rules.compileAliases("Ann\tann2\n", error)) << error;
    playerList master;
    playerList daily;
    // Each run reads a part of the log, ending at a line's end.
    std::string written;
    for (int run = 1; run <= c.runs; ++run) {
      size_t end =
          log.size() * static_cast<size_t>(run) / static_cast<size_t>(c.runs);
      end = log.rfind('\n', end - 1) + 1;
      written = log.substr(0, end);
      writeFile("log.txt", written);
      ASSERT_TRUE(setModificationTime("log.txt", kLogTime + run));
      serverLog server("log.txt", "status.txt");
      server.setWindowBytesForTesting(c.windowBytes);
      server.setSplitBytesForTesting(c.splitBytes);
      if (!c.sideThread) server.setNoThreadForTesting();
      server.rateKills(true);
      server.process(templates, master, daily, nullptr,
                     c.names ? &rules : nullptr);
      commitFiles({&server.pendingStatus()});
    }
    ASSERT_EQ(log, written);
    const auto expected = rateInTurn(log, [&](std::string name) {
      for (char& letter : name) letter = foldCase(letter);
      if (!c.names) return name;
      if (name.starts_with("bot")) return std::string();
      return name == "ann2" ? std::string("ann") : name;
    });
    int64_t sum = 0;
    for (const auto& [name, player] : expected) {
      SCOPED_TRACE(name);
      const playerRecord* record = master.find(name);
      ASSERT_NE(nullptr, record);
      EXPECT_EQ(ratingText(player.rating), ratingText(record->rating));
      sum += record->rating;
    }
    EXPECT_EQ(kStartRating * static_cast<int64_t>(master.size()), sum);
    EXPECT_EQ(static_cast<int32_t>(expected.size()), master.size());
  }
}

// Without ratings no kill is noted, and every player keeps the start value.
TEST_F(scanTest, AScanThatDoesNotRateLeavesEveryRatingAlone) {
  writeInputs("Ann defeated Bob\nAnn defeated Bob\n", "");
  playerList master;
  playerList daily;
  serverLog server("log.txt", "status.txt");
  server.process(killMsg("msg.txt"), master, daily);
  ASSERT_EQ(2, master.size());
  for (const playerRecord* r = master.first(); r != nullptr; r = r->next) {
    EXPECT_EQ(kStartRating, r->rating);
  }
}

// A stretch that meets more spellings than two to a word can number notes
// those kills in a longer form, in log order all the same, also where a
// pair of each form follows the other and across the blocks of the record.
TEST_F(scanTest, RatesKillsAmongMoreNamesThanAWordPacks) {
  std::string log;
  // 70,000 names, each first met as a victim of Ann.
  for (int i = 0; i < 70000; ++i)
    log += "Ann defeated " + numbered("N", i) + "\n";
  // Kills between old and new names, and among the newest, mixed: some
  // 2.7 words a kill, more than the million words of one block.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> any(0, 69999);
  std::uniform_int_distribution<int> late(65530, 69999);
  for (int i = 0; i < 380000; ++i) {
    const int killer = i % 3 == 0 ? any(random) : late(random);
    const int victim = i % 2 == 0 ? any(random) : late(random);
    log += numbered("N", killer) + " defeated " + numbered("N", victim) + "\n";
  }
  writeInputs(log, "");
  playerList master;
  playerList daily;
  serverLog server("log.txt", "status.txt");
  server.setSplitBytesForTesting(kNeverSplit);
  server.rateKills(true);
  server.process(killMsg("msg.txt"), master, daily);
  const auto expected = rateInTurn(log, [](std::string name) {
    for (char& letter : name) letter = foldCase(letter);
    return name;
  });
  ASSERT_EQ(static_cast<int32_t>(expected.size()), master.size());
  int wrong = 0;
  for (const auto& [name, player] : expected) {
    const playerRecord* record = master.find(name);
    ASSERT_NE(nullptr, record) << name;
    wrong += record->rating != player.rating;
  }
  EXPECT_EQ(0, wrong);
}

// --- a scan through the name rules -------------------------------------------

std::time_t fixedClock() { return 1000; }

class namedScanTest : public tempDirTest {
 protected:
  // Scans "log" into lists loaded from "master", whole or in two halves
  // ("split"), on two threads or one, with "clock": the master list's
  // players, then the daily list's.
  std::vector<std::string> scan(const std::string& log,
                                const std::string& master,
                                const nameRules& rules, bool split,
                                bool sideThread, std::time_t (*clock)()) {
    writeFile("msg.txt", "[name1] defeated [name2]\n[name2] fell down\n");
    writeFile("log.txt", log);
    EXPECT_TRUE(setModificationTime("log.txt", kLogTime));
    writeFile("status.txt", "");
    writeFile("master.txt", "Dec 14 2025\n" + master);
    killMsg templates("msg.txt");
    playerList masterList;
    playerList daily;
    masterList.load("master.txt", INT32_MAX);
    serverLog server("log.txt", "status.txt");
    server.setSplitBytesForTesting(split ? 1 : kNeverSplit);
    if (!sideThread) server.setNoThreadForTesting();
    tickingNow = 999;
    setTimeSourceForTesting(clock);
    server.process(templates, masterList, daily, nullptr, &rules);
    setTimeSourceForTesting(nullptr);
    std::vector<std::string> both = stampsOf(masterList);
    both.push_back("--");
    for (const std::string& p : stampsOf(daily)) both.push_back(p);
    return both;
  }
};

// An ignored player's kill lines credit nobody, and a player met first
// beside an ignored one takes a new player's place in the order of its own
// first credit; an alias's credits go to its name. The scan reads the clock
// once as it begins (1000), then once per kill line.
TEST_F(namedScanTest, CreditsAsCreditingEachKillInTurnThroughTheRules) {
  const nameRules rules =
      rulesOf("bot.*\n", "Big Bob\tbob\tBobby\nAnn\tAnnie\n");
  const std::string kills =
      "Cy defeated Bot1\n"     // 1001: nobody; Cy is met, not credited
      "Bot2 defeated Dee\n"    // 1002: nobody
      "Bot1 fell down\n"       // 1003: an ignored player's death: dropped
      "Dee defeated bob\n"     // 1004: Dee, then Big Bob for "bob"
      "Cy defeated BOBBY\n"    // 1005: Cy's first credit
      "Annie defeated Cy\n"    // 1006: Ann, new on the daily list
      "Big Bob fell down\n"    // 1007
      "bot3 defeated bot4\n";  // 1008: nobody
  const std::vector<std::string> expected = {
      "Ann 3/0@1006",     "Dee 1/0@1004", "Big Bob 0/3@1007",
      "Cy 1/1@1006",      "--",           "Dee 1/0@1004",
      "Big Bob 0/3@1007", "Cy 1/1@1006",  "Ann 1/0@1006"};
  std::vector<std::string> atOnce = expected;
  for (std::string& player : atOnce) {
    if (player != "--") player = player.substr(0, player.find('@')) + "@1000";
  }
  const std::string master = "Ann:2:0:1\n";
  EXPECT_EQ(expected, scan(kills, master, rules, false, true, tickingClock));
  // Read in two halves, the middle moved over every line by lines that
  // match nothing: the halves' credits go to the lists in log order. One
  // thread reads the clock in log order; two read it at once.
  std::string padding;
  for (size_t i = 0; i < kills.size() / 2 + 2; ++i) padding += "x\n";
  for (size_t before = 0; before <= padding.size(); before += 2) {
    SCOPED_TRACE(testing::Message() << before / 2 << " lines before");
    const std::string log =
        padding.substr(0, before) + kills + padding.substr(before);
    EXPECT_EQ(expected, scan(log, master, rules, true, false, tickingClock));
    EXPECT_EQ(atOnce, scan(log, master, rules, true, true, fixedClock));
  }
}

// Without ignore patterns the scan takes its usual path; aliases act when
// the counts go to the lists.
TEST_F(namedScanTest, AliasesAloneRedirectCredits) {
  const nameRules rules = rulesOf("", "Big Bob\tbob\n");
  EXPECT_EQ((std::vector<std::string>{"Ann 1/0@1001", "Big Bob 1/1@1002",
                                      "Cy 0/1@1002", "--", "Ann 1/0@1001",
                                      "Big Bob 1/1@1002", "Cy 0/1@1002"}),
            scan("Ann defeated bob\nBOB defeated Cy\n", "", rules, false, true,
                 tickingClock));
}

// --- a log counted anew in parts --------------------------------------------

// A log counted anew in any number of parts, side by side or in turn,
// leaves what one reader leaves, with ratings, a tally, name rules and
// rewrite rules (with their memory) each on or off. Read in turn the clock is
// read in log order too, so even the times match; side by side the clock stands
// still.
TEST_F(scanTest, AnyNumberOfPartsGivesWhatOneReaderGives) {
  writeFile("msg.txt",
            "[name1] defeated [name2] with [weapon] [headshot]\n"
            "[name1] defeated [name2]\n"
            "[name2] died by [weapon]\n");
  std::mt19937 random(20270104);
  writeFile("log.txt", partsLog(random, 3000));
  const killMsg templates("msg.txt");
  const nameRules names = rulesOf("bot.*\n", "Big Bob\tbob\tBobby\n");
  auto scanIn = [&](int variant, int parts, bool sideThread, size_t window) {
    writeFile("status.txt", "");
    EXPECT_TRUE(setModificationTime("log.txt", kLogTime));
    serverLog server("log.txt", "status.txt");
    server.setWindowBytesForTesting(window);
    server.setSplitBytesForTesting(parts > 1 ? 1 : kNeverSplit);
    server.setPartsForTesting(parts);
    return partsScan(server, variant, sideThread, templates, names);
  };
  for (int variant = 0; variant < 16; ++variant) {
    for (const bool sideThread : {true, false}) {
      const std::vector<std::string> whole =
          scanIn(variant, 1, sideThread, size_t{1} << 20);
      for (const int parts : {2, 3, 8}) {
        SCOPED_TRACE(partsTrace(variant, parts, sideThread));
        EXPECT_EQ(whole, scanIn(variant, parts, sideThread, size_t{1} << 20));
        if (parts == 3) {
          EXPECT_EQ(whole, scanIn(variant, parts, sideThread, 61));
        }
      }
    }
  }
}

}  // namespace

namespace {

// Rules that name players by number: only the order of the lines makes
// the names right.
const char kNumberRules[] =
    "/^name (\\d+) (.*)$/ store name[$1] = $2\n"
    "s/^kill (\\d+) (\\d+)$/${name[$1]} defeated ${name[$2]}/\n";

class memoryScanTest : public tempDirTest {
 protected:
  std::vector<std::string> scan(int64_t splitBytes, bool resume) {
    killMsg templates("msg.txt");
    playerList master;
    playerList daily;
    rewriteRules rules;
    std::string error;
    EXPECT_TRUE(rules.compile(kNumberRules, error)) << error;
    serverLog server("log.txt", "status.txt");
    server.setSplitBytesForTesting(splitBytes);
    server.process(templates, master, daily, &rules);
    if (resume) {
      commitFiles({&server.pendingStatus(), &rules.pendingMemory()});
    }
    return stampsOf(master);
  }
};

TEST_F(memoryScanTest, AFirstScanReadsOnOneThreadAndResumesWithTheMemory) {
  writeFile("msg.txt", "[name1] defeated [name2]\n");
  std::string log;
  // Each half's kills need names that only the first half gives.
  for (int i = 0; i < 200; ++i) {
    log += "name " + std::to_string(i) + " P" + std::to_string(i) + "\n";
  }
  for (int i = 0; i < 200; ++i) {
    log += "kill " + std::to_string(i) + " " + std::to_string(199 - i) + "\n";
  }
  writeFile("log.txt", log);
  ASSERT_TRUE(setModificationTime("log.txt", kLogTime));
  writeFile("status.txt", "");
  const std::vector<std::string> whole = scan(kNeverSplit, false);
  const std::vector<std::string> halves = scan(1, false);
  EXPECT_EQ(200u, whole.size());
  EXPECT_EQ(whole, halves);

  // A committed scan keeps the names; the next run resumes with them.
  scan(kNeverSplit, true);
  EXPECT_NE(std::string::npos,
            readFile("status.txt.memory").find("entry name 7\tP7\n"));
  appendFile("log.txt", "kill 7 8\n");
  ASSERT_TRUE(setModificationTime("log.txt", kLogTime + 10));
  const std::vector<std::string> resumed = scan(kNeverSplit, true);
  ASSERT_EQ(2u, resumed.size());
  EXPECT_EQ("P7 1/0", resumed[0].substr(0, resumed[0].find('@')));
  EXPECT_EQ("P8 0/1", resumed[1].substr(0, resumed[1].find('@')));
}

}  // namespace

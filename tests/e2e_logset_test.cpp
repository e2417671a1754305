// End to end: sections with Logs. A server writes its kill lines into a
// set of files - growing, new files between runs, renamed, copied and
// truncated, files whose first lines are the same - and after every run
// the lists hold exactly what one plain log of the same lines gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "e2e_logset_fixture.h"

namespace {

// What a server does between two runs.
using step = std::function<void(fakeServer&)>;
struct scenario {
  const char* what;
  std::string logs;  // the Logs setting
  std::vector<step> steps;
  bool utf16 = false;  // the server writes UTF-16LE without a byte-order mark
};

const std::string kSeparator =
    "------------------------------------------------------------\n"
    "  0:00 InitGame: \\sv_hostname\\arena\\mapname\\q3dm17\n";

const scenario kScenarios[] = {
    {"one file that grows",
     "logs/games.log",
     {[](fakeServer& s) { s.kill("games.log", 1); },
      [](fakeServer& s) {
        s.kill("games.log", 2);
        s.text("games.log", "Ann Lee: Bob killed Cy, say: gg\n");
      },
      [](fakeServer&) {}}},
    {"a folder of per-map files, the old one growing before the next appears",
     "logs/L*.log",
     {[](fakeServer& s) {
        s.kill("L001.log", 1);
        s.kill("L001.log", 2);
      },
      [](fakeServer& s) {
        s.kill("L001.log", 3);
        s.kill("L002.log", 4);
        s.kill("L002.log", 5);
        s.kill("L003.log", 6);
      },
      [](fakeServer& s) {
        s.kill("L003.log", 7);
        s.kill("L004.log", 8);
      }}},
    {"renamed, a new file made under the old name",
     "logs/games.log*",
     {[](fakeServer& s) { s.kill("games.log", 1); },
      [](fakeServer& s) {
        s.kill("games.log", 2);
        s.rename("games.log", "games.log.1");
        s.kill("games.log", 3);
      },
      [](fakeServer& s) {
        s.rename("games.log.1", "games.log.2");
        s.kill("games.log", 4);
        s.rename("games.log", "games.log.1");
        s.kill("games.log", 5);
      }}},
    {"copied and truncated",
     "logs/games.log*",
     {[](fakeServer& s) { s.kill("games.log", 1); },
      [](fakeServer& s) {
        s.kill("games.log", 2);
        s.copyTruncate("games.log", "games.log.1");
        s.kill("games.log", 3);
      },
      [](fakeServer& s) { s.copyTruncate("games.log", "games.log.2"); },
      [](fakeServer& s) { s.kill("games.log", 4); }}},
    {"every file begins with the same lines",
     "logs/games.log*",
     {[](fakeServer& s) {
        s.text("games.log", kSeparator);
        s.kill("games.log", 1);
      },
      [](fakeServer& s) {
        s.rename("games.log", "games.log.1");
        s.text("games.log", kSeparator);
        s.kill("games.log", 1);
      },
      [](fakeServer& s) {
        s.kill("games.log", 2);
        s.copyTruncate("games.log", "games.log.2");
        s.text("games.log", kSeparator);
      },
      [](fakeServer& s) { s.kill("games.log", 1); }}},
    {"a last line not finished yet, and Windows line ends",
     "logs/games.log",
     {[](fakeServer& s) { s.write("games.log", "Ann killed Bob\r\nCy kil"); },
      [](fakeServer& s) { s.write("games.log", "led Dee\r\n"); }}},
    {"Minecraft's latest.log, gzipped at each restart",
     "logs/latest.log logs/*.log.gz",
     {[](fakeServer& s) { s.kills("latest.log", 1, 300); },
      [](fakeServer& s) {
        // Lines written after the last run, then the restart.
        s.kills("latest.log", 301, 200);
        s.compress("latest.log", "2026-12-15-1.log.gz");
        s.kills("latest.log", 501, 100);
      },
      [](fakeServer& s) {
        s.compress("latest.log", "2026-12-15-2.log.gz");
        s.kills("latest.log", 601, 10);
      },
      [](fakeServer&) {}}},
    {"UTF-16 per-match files, a line not finished yet, and Windows line ends",
     "logs/ngLog*.log",
     {[](fakeServer& s) {
        s.kill("ngLog.1.log", 1);
        s.write("ngLog.1.log", "Ann killed Bob\r\nRen\xe9 kil");
      },
      [](fakeServer& s) {
        s.write("ngLog.1.log", "led Dee\r\n");
        s.kill("ngLog.2.log", 2);
      },
      [](fakeServer& s) {
        s.kill("ngLog.2.log", 3);
        s.kill("ngLog.3.log", 4);
      }},
     true},
    {"UTF-16 renamed, then compressed a rotation later",
     "logs/games.log*",
     {[](fakeServer& s) { s.kills("games.log", 1, 300); },
      [](fakeServer& s) {
        s.kills("games.log", 301, 20);
        s.rename("games.log", "games.log.1");
        s.kills("games.log", 321, 20);
      },
      [](fakeServer& s) {
        s.kills("games.log", 341, 20);
        s.compress("games.log.1", "games.log.2.gz");
        s.rename("games.log", "games.log.1");
        s.kills("games.log", 361, 20);
      },
      [](fakeServer& s) {
        s.rename("games.log.2.gz", "games.log.3.gz");
        s.compress("games.log.1", "games.log.2.gz");
      }},
     true},
    {"patterns that match nothing yet",
     "logs/none*.log logs/games.log",
     {[](fakeServer&) {}, [](fakeServer& s) { s.kill("games.log", 1); }}},
};

class logSetTest : public tempDirTest {};

TEST_F(logSetTest, CreditsEveryLineOnceAsOnePlainLog) {
  for (const scenario& each : kScenarios) {
    SCOPED_TRACE(each.what);
    scopedTempDir dir;
    prepareSetFolders(each.logs);
    fakeServer server(each.utf16);
    int run = 0;
    for (const step& change : each.steps) {
      SCOPED_TRACE("after run " + std::to_string(run++));
      change(server);
      expectSameAsPlain(server);
      if (HasFatalFailure()) return;
    }
  }
}

// The rotation is still writing the compressed copy of the file in hand:
// what it holds up to its last whole line is read, and the rest when it is
// complete, nothing twice.
TEST_F(logSetTest, ACompressedFileCutShortIsReadOnWhenComplete) {
  prepareSetFolders("logs/games.log*");
  fakeServer server;
  server.kills("games.log", 1, 100);
  expectSameAsPlain(server);
  server.kills("games.log", 101, 3000);
  const std::string whole = readFile("logs/games.log");
  const std::string packed = gzipped(whole);
  server.compress("games.log", "games.log.1.gz", packed.size() / 2);
  runResult cut = runBinary(PROGRAM_PATH, {}, 60);
  ASSERT_EQ(0, cut.status) << cut.out << cut.err;
  // hand OFFSET LINES ...: somewhere in the middle, after a whole line.
  const std::string status = readFile("status.txt");
  long long offset = 0;
  long long lines = 0;
  ASSERT_EQ(2,
            std::sscanf(status.c_str(), "fragladder log set 1\nhand %lld %lld",
                        &offset, &lines))
      << status;
  EXPECT_GT(lines, 100);
  EXPECT_LT(lines, 3100);
  ASSERT_LT(offset, static_cast<long long>(whole.size()));
  EXPECT_EQ('\n', whole[static_cast<size_t>(offset) - 1]);
  EXPECT_NE(std::string::npos, status.find(" logs/games.log.1.gz\n"));
  writeFile("logs/games.log.1.gz", packed);
  server.date("games.log.1.gz");
  expectSameAsPlain(server);
}

// A corrupt compressed file ends the section with its path and zlib's
// reason; nothing is written.
TEST_F(logSetTest, ACorruptCompressedFileEndsTheSection) {
  prepareSetFolders("logs/*.log*");
  fakeServer server;
  server.kills("a.log", 1, 50);
  expectSameAsPlain(server);
  std::string packed = gzipped(std::string(20000, 'x') + "\n");
  packed[packed.size() - 6] ^= 0x55;  // the trailer's check
  writeFile("logs/b.log.gz", packed);
  server.date("b.log.gz");
  const std::string master = readFile("master.txt");
  const std::string status = readFile("status.txt");
  runResult run = runBinary(PROGRAM_PATH, {}, 60);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            (run.err + readFile("ERROR.txt"))
                .find("Error reading logs/b.log.gz: incorrect data check"))
      << run.err;
  EXPECT_EQ(master, readFile("master.txt"));
  EXPECT_EQ(status, readFile("status.txt"));
}

TEST_F(logSetTest, FirstRunOverAHundredFilesReadsThemInOrder) {
  prepareSetFolders("logs/L*.log");
  fakeServer server;
  for (int i = 0; i < 100; ++i) {
    // Names that sort otherwise than the files were written.
    const std::string name = "L" + std::to_string(1000 - i * 7) + ".log";
    server.kill(name, i);
    server.kill(name, i + 1);
  }
  expectSameAsPlain(server);
  // The last file written is in hand, the others are finished.
  const std::string status = readFile("status.txt");
  EXPECT_EQ(99u, countOf(status, "\nfinished "));
  EXPECT_NE(std::string::npos, status.find(" logs/L307.log\n")) << status;
  // Nothing new: nothing read, the status file as it was.
  runResult again = runBinary(PROGRAM_PATH, {"--check"}, 60);
  EXPECT_NE(std::string::npos, again.out.find("nothing new to read"))
      << again.out;
  expectSameAsPlain(server);
  EXPECT_EQ(status, readFile("status.txt"));
}

TEST_F(logSetTest, LogAndLogsTogetherOrNeitherAreRefused) {
  struct Case {
    std::string config;
    std::string message;
  };
  std::string neither = sectionConfig();
  neither.erase(neither.find("Log = server.log\n"), 17);
  const Case cases[] = {
      {sectionConfig() + "Logs = logs/*.log\n",
       "config.ini ==> 'Log' and 'Logs' both given before line 12: a section "
       "reads one log or one log set"},
      {neither, "config.ini ==> 'Log' required before line 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    writeSection({c.config});
    runResult run = runBinary(PROGRAM_PATH, {}, 60);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, readFile("ERROR.txt").find(c.message))
        << readFile("ERROR.txt");
    EXPECT_FALSE(fileExists("status.txt"));
    ::unlink("ERROR.txt");
  }
}

TEST_F(logSetTest, RecountOfALogSetIsRefused) {
  writeSection({logSetConfig("logs/*.log")});
  runResult run = runBinary(PROGRAM_PATH, {"--recount"}, 60);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, readFile("ERROR.txt")
                                   .find("Cannot recount the log set of "
                                         "[Arena]: a recount reads one Log"));
  EXPECT_FALSE(fileExists("master.txt"));
}

// The rules' memory is kept beside a Log's status file only: a log set
// whose rules remember is refused rather than run with a memory that
// starts empty every run.
TEST_F(logSetTest, RulesThatRememberAreRefusedForALogSet) {
  writeSection({logSetConfig("logs/*.log") + "Rewrite = rules.txt\n"});
  writeFile("rules.txt", "/^(\\d+) is (.*)$/ store name[$1] = $2\n");
  runResult run = runBinary(PROGRAM_PATH, {}, 60);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.err.find("] rules.txt: rules that remember (store, set, "
                         "when) need a section with Log; a Logs section "
                         "cannot keep their memory\n"))
      << run.err;
  EXPECT_FALSE(fileExists("master.txt"));
}

}  // namespace

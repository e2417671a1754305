// End to end: sections with Logs. A server writes its kill lines into a
// set of files - growing, new files between runs, renamed, copied and
// truncated, rewritten in place, compressed (the rotation caught in the
// middle of it, too), files whose first lines are the same - and after
// every run the lists hold exactly what one plain log of the same lines
// gives, in UTF-8 and in UTF-16. Compressed files read to their end are
// not decompressed again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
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

// Runs that a rotation with delaycompress sees: the finished file is
// decompressed once, then known by its compressed bytes.
const std::vector<step> kDelayCompress = {
    [](fakeServer& s) { s.kills("games.log", 1, 200); },
    [](fakeServer& s) {
      s.rename("games.log", "games.log.1");
      s.kills("games.log", 201, 10);
    },
    [](fakeServer& s) {
      s.compress("games.log.1", "games.log.2.gz");
      s.rename("games.log", "games.log.1");
      s.kill("games.log", 211);
    },
    [](fakeServer& s) { s.kill("games.log", 212); }};

// Runs while the rotation renamed the file in hand and is compressing it:
// the compressed copy, cut short, begins as a file read before.
const std::vector<step> kCompressingRenamed = {
    [](fakeServer& s) { s.kills("games.log", 1, 300); },
    [](fakeServer& s) {
      s.kills("games.log", 301, 3000);
      s.rename("games.log", "games.log.1");
      s.kills("games.log", 3301, 10);
      s.compressing("games.log.1", "games.log.1.gz");
    },
    [](fakeServer& s) {
      s.compress("games.log.1", "games.log.1.gz");
      s.kills("games.log", 3311, 5);
    }};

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
    {"the file in hand cut back and written anew in place",
     "logs/games.log",
     {[](fakeServer& s) {
        s.kill("games.log", 1);
        s.kill("games.log", 2);
      },
      [](fakeServer& s) {
        s.rewrite("games.log", scores::killLine(3, "Cy", "Dee") + "\n");
      },
      [](fakeServer& s) { s.kill("games.log", 4); }}},
    {"a finished file compressed a rotation later, as delaycompress does",
     "logs/games.log*", kDelayCompress},
    {"a finished UTF-16 file compressed a rotation later", "logs/games.log*",
     kDelayCompress, true},
    {"a FIFO among the files, which is not waited for",
     "logs/*.log",
     {[](fakeServer& s) {
       ASSERT_EQ(0, ::mkfifo("logs/pipe.log", 0600));
       s.kill("a.log", 1);
     }}},
    {"a run while the rotation compresses the file it renamed",
     "logs/games.log*", kCompressingRenamed},
    {"a run while the rotation compresses a UTF-16 file it renamed",
     "logs/games.log*", kCompressingRenamed, true},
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

// "text" in UTF-16LE, without a byte-order mark.
std::string littleEndian(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Greek names leave too few NULs in the UTF-16 for its first bytes to say
// UTF-16: the LogEncoding of the section has every file of the set, plain
// or compressed, read as UTF-16 all the same, as a Log with it is.
TEST_F(logSetTest, ANamedLogEncodingAppliesToEveryFileOfTheSet) {
  const std::string encoding = "LogEncoding = utf-16le\n";
  writeSection({logSetConfig("logs/*.log*") + encoding});
  ASSERT_EQ(0, ::mkdir("logs", 0755));
  ASSERT_EQ(0, ::mkdir("plain", 0755));
  ASSERT_EQ(0, ::chdir("plain"));
  writeSection({sectionConfig() + encoding});
  ASSERT_EQ(0, ::chdir(".."));
  const std::string lines[] = {
      littleEndian(u"Νικόλαος Παππάς killed Γεώργιος Ρήγας\r\n"),
      littleEndian(u"Γεώργιος Ρήγας killed Δήμητρα Οικονόμου\n"),
      littleEndian(u"Δήμητρα Οικονόμου killed Νικόλαος Παππάς\n"),
  };
  fakeServer server;
  server.plain = lines[0] + lines[1];
  writeFile("logs/a.log.gz", gzipped(lines[0]));
  server.date("a.log.gz");
  writeFile("logs/b.log", lines[1]);
  server.date("b.log");
  expectSameAsPlain(server);
  server.plain += lines[2];
  writeFile("logs/c.log", lines[2]);
  server.date("c.log");
  expectSameAsPlain(server);
  const std::string master = readFile("master.txt");
  EXPECT_NE(std::string::npos, master.find("\nΔήμητρα Οικονόμου:1:1:"))
      << master;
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

// The rotation compresses the file in hand and the server begins a new
// one before the compressed copy is complete: the new file waits, so that
// the rest of the copy is read first, once.
TEST_F(logSetTest, FilesAfterACompressedFileCutShortWaitForIt) {
  prepareSetFolders("logs/latest.log logs/*.log.gz");
  fakeServer server;
  server.kills("latest.log", 1, 100);
  expectSameAsPlain(server);
  server.kills("latest.log", 101, 3000);
  const std::string packed = gzipped(readFile("logs/latest.log"));
  server.compress("latest.log", "1.log.gz", packed.size() / 2);
  server.kills("latest.log", 3101, 5);
  runResult check = runBinary(PROGRAM_PATH, {"--check"}, 60);
  EXPECT_NE(
      std::string::npos,
      check.out.find("\n    waiting: logs/latest.log, behind a compressed file "
                     "not complete yet\n"))
      << check.out;
  runResult cut = runBinary(PROGRAM_PATH, {}, 60);
  ASSERT_EQ(0, cut.status) << cut.out << cut.err;
  EXPECT_NE(std::string::npos, readFile("status.txt").find(" logs/1.log.gz\n"));
  writeFile("logs/1.log.gz", packed);
  server.date("1.log.gz");
  server.kills("latest.log", 3106, 5);
  expectSameAsPlain(server);
}

// The rotation removed the file in hand and is still compressing it into
// a copy too short yet to hold what was read of it; the server began a new
// file. Everything waits for the copy: begun now, the new file would
// finish the file in hand and lose the lines past its offset.
// The copy is known by its top as the UTF-8 it decodes to, for a UTF-16
// file.
TEST_F(logSetTest, TheFileInHandCompressedAwayIsWaitedFor) {
  for (const bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "UTF-16" : "UTF-8");
    scopedTempDir dir;
    prepareSetFolders("logs/latest.log logs/*.log.gz");
    fakeServer server(utf16);
    server.kills("latest.log", 1, 3000);
    expectSameAsPlain(server);
    const std::string master = readFile("master.txt");
    server.kills("latest.log", 3001, 3000);
    server.compressingAway("latest.log", "1.log.gz");
    server.kills("latest.log", 6001, 5);
    runResult check = runBinary(PROGRAM_PATH, {"--check"}, 60);
    EXPECT_NE(std::string::npos,
              check.out.find("    in hand: logs/latest.log, being compressed "
                             "into logs/1.log.gz: read on once that is "
                             "complete\n"))
        << check.out;
    runResult waiting = runBinary(PROGRAM_PATH, {}, 60);
    ASSERT_EQ(0, waiting.status) << waiting.out << waiting.err;
    EXPECT_EQ(master, readFile("master.txt"));
    server.finishCompressing("1.log.gz");
    server.kills("latest.log", 6006, 5);
    expectSameAsPlain(server);
  }
}

// The rotation renamed the file in hand, began a new one, and is still
// compressing the renamed one: the check says the compressed copy waits.
TEST_F(logSetTest, ACheckListsACompressedCopyBeingWrittenAsWaiting) {
  prepareSetFolders("logs/games.log*");
  fakeServer server;
  server.kills("games.log", 1, 300);
  expectSameAsPlain(server);
  server.kills("games.log", 301, 3000);
  server.rename("games.log", "games.log.1");
  server.kills("games.log", 3301, 10);
  server.compressing("games.log.1", "games.log.1.gz");
  const std::string size = std::to_string(readFile("logs/games.log").size());
  runResult check = runBinary(PROGRAM_PATH, {"--check"}, 60);
  EXPECT_NE(
      std::string::npos,
      check.out.find("    in hand: logs/games.log, found as logs/games.log.1\n"
                     "    new: logs/games.log (" +
                     size +
                     " bytes)\n"
                     "    waiting: logs/games.log.1.gz, compressed and not "
                     "complete yet\n"))
      << check.out;
}

// "text" with its middle compressed bytes changed, its size, first and
// last bytes kept: what decompresses it fails, what compares its bytes
// does not see it.
std::string spoiltInTheMiddle(std::string packed) {
  EXPECT_GT(packed.size(), 4u * 4096);
  for (size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) {
    packed[i] = static_cast<char>(packed[i] ^ 0x5a);
  }
  return packed;
}

// Kill lines whose names compress badly, so that a compressed file of them
// has a middle apart from its first and last 4 KiB.
std::string scatteredKills(int count) {
  std::string lines;
  uint32_t seed = 12345;
  for (int n = 0; n < count; ++n) {
    seed = seed * 1103515245u + 12345u;
    lines += scores::killLine(n, "Ann " + std::to_string(seed % 99991),
                              "Bob " + std::to_string(seed >> 8)) +
             "\n";
  }
  return lines;
}

// A gzip file read to its end is known by its compressed bytes from then
// on, finished or in hand, and never decompressed (nor, in UTF-16,
// decoded) again: spoilt where only decompressing sees it, the runs go on
// as before.
TEST_F(logSetTest, ACompressedFileReadToItsEndIsNotDecompressedAgain) {
  struct Case {
    const char* what;
    bool newerFile;  // a plain file written after the compressed one
    bool utf16;      // what the files hold, compressed or not
  };
  for (const Case c :
       {Case{"finished", true, false}, Case{"in hand", false, false},
        Case{"finished, in UTF-16", true, true},
        Case{"in hand, in UTF-16", false, true}}) {
    SCOPED_TRACE(c.what);
    scopedTempDir dir;
    prepareSetFolders("logs/*.log.gz logs/games.log");
    fakeServer server(c.utf16);
    const std::string kills = scatteredKills(2000);
    const std::string lines = c.utf16 ? utf16leOf(kills) : kills;
    server.plain += lines;
    writeFile("logs/old.log.gz", gzipped(lines));
    server.date("old.log.gz");
    if (c.newerFile) server.kill("games.log", 1);
    expectSameAsPlain(server);
    ASSERT_NE(std::string::npos, readFile("status.txt").find("gzip "));
    writeFile("logs/old.log.gz",
              spoiltInTheMiddle(readFile("logs/old.log.gz")));
    server.date("old.log.gz");
    const std::string status = readFile("status.txt");
    runResult check = runBinary(PROGRAM_PATH, {"--check"}, 60);
    EXPECT_EQ(0, check.status) << check.out << check.err;
    expectSameAsPlain(server);
    EXPECT_EQ(status, readFile("status.txt"));
    server.kill("games.log", 2);
    expectSameAsPlain(server);
  }
}

// The same file spoilt that way before it was read to its end is
// decompressed, and its fault ends the section.
TEST_F(logSetTest, ASpoiltCompressedFileNotReadYetEndsTheSection) {
  prepareSetFolders("logs/*.log.gz logs/games.log");
  writeFile("logs/old.log.gz",
            spoiltInTheMiddle(gzipped(scatteredKills(2000))));
  runResult run = runBinary(PROGRAM_PATH, {}, 60);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            readFile("ERROR.txt").find("Error reading logs/old.log.gz: "))
      << run.err;
  EXPECT_FALSE(fileExists("status.txt"));
}

// A corrupt compressed file ends the section with its path and zlib's
// reason; so does one cut short that nothing has written to for over an
// hour, which no rotation will complete. Nothing is written.
TEST_F(logSetTest, ACorruptCompressedFileEndsTheSection) {
  const std::string whole = gzipped(std::string(20000, 'x') + "\n");
  std::string spoilt = whole;
  spoilt[spoilt.size() - 6] ^= 0x55;  // the trailer's check
  struct Case {
    std::string packed;
    std::string message;
  };
  const Case cases[] = {
      {spoilt, "Error reading logs/b.log.gz: incorrect data check"},
      {whole.substr(0, whole.size() / 2),
       "Error reading logs/b.log.gz: unexpected end of file (cut short, and "
       "unchanged for over an hour)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    scopedTempDir dir;
    prepareSetFolders("logs/*.log*");
    fakeServer server;
    server.kills("a.log", 1, 50);
    expectSameAsPlain(server);
    writeFile("logs/b.log.gz", c.packed);
    server.date("b.log.gz");  // long ago: the server's clock is in 2023
    const std::string master = readFile("master.txt");
    const std::string status = readFile("status.txt");
    runResult run = runBinary(PROGRAM_PATH, {}, 60);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos,
              (run.err + readFile("ERROR.txt")).find(c.message))
        << run.err;
    EXPECT_EQ(master, readFile("master.txt"));
    EXPECT_EQ(status, readFile("status.txt"));
  }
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

// An Unreal server's ngLog over two files: its rules name players by
// number from lines of the match before, which a run resumes in the middle
// of, and which the next file goes on with. The memory is kept with the
// set's state, as with a Log's.
TEST_F(logSetTest, RulesThatRememberGoOnOverRunsAndFiles) {
  prepareSetFolders("logs/ngLog-*.log", "unreal");
  const std::vector<step> steps = {
      [](fakeServer& s) {
        s.text("ngLog-1.log",
               "0.00\tmap\tName\tDM-Deck16][.unr\n"
               "0.00\tplayer\tConnect\tBlake \"Two\"\t0\tFalse\n"
               "0.00\tplayer\tConnect\tadrak0\t1\tFalse\n"
               "0.00\tplayer\tConnect\tRen\xe9\t2\tFalse\n"
               "0.00\tplayer\tIsABot\t2\tTrue\n"
               "12.00\tkill\t0\tEnforcer\t1\tShock Rifle\tshot\n");
      },
      [](fakeServer& s) {
        // The match goes on in this file, then in the next.
        s.text("ngLog-1.log",
               "14.00\tplayer\tRename\tBlake\t0\n"
               "15.00\tsay\t1\tkill\t0\tEnforcer\t1\n"
               "16.00\tkill\t1\tEnforcer\t0\tEnforcer\tshot\r\n");
        s.text("ngLog-2.log",
               "20.00\tkill\t2\tRocket Launcher\t1\tShock Rifle\tgibbed\n"
               "21.00\tsuicide\t0\tRocket Launcher\tGibbed\tNone\n");
      },
      [](fakeServer& s) {
        // A new match numbers its players anew: number 2 is no one now.
        s.text("ngLog-2.log",
               "30.00\tmap\tName\tDM-Morpheus.unr\n"
               "30.00\tplayer\tConnect\tadrak0\t0\tFalse\n"
               "30.00\tplayer\tConnect\tNew Guy\t1\tFalse\n"
               "31.00\tkill\t0\tEnforcer\t1\tEnforcer\tshot\n"
               "32.00\tkill\t2\tEnforcer\t0\tEnforcer\tshot\n");
      },
      [](fakeServer&) {}};
  fakeServer server;
  int run = 0;
  for (const step& change : steps) {
    SCOPED_TRACE("after run " + std::to_string(run++));
    change(server);
    expectSameAsPlain(server);
    if (HasFatalFailure()) return;
    EXPECT_EQ(readFile("plain/status.txt.memory"),
              readFile("status.txt.memory"));
  }
  EXPECT_NE(
      std::string::npos,
      readFile("status.txt.memory").find("entry game map\tDM-Morpheus\n"));
  // The bot named in the first file killed in the second.
  EXPECT_NE(std::string::npos, readFile("master.txt").find("Ren\xe9[BOT]"));
}

// A set read from its start begins knowing nothing, whatever a memory
// file beside a missing status file holds.
TEST_F(logSetTest, ASetReadFromItsStartBeginsWithAnEmptyMemory) {
  prepareSetFolders("logs/ngLog-*.log", "unreal");
  writeFile("status.txt.memory",
            "fragladder rule memory 1\nentry name 5\tGhost\n");
  fakeServer server;
  server.text("ngLog-1.log",
              "0.00\tplayer\tConnect\tBlake\t0\tFalse\n"
              "1.00\tkill\t5\tEnforcer\t0\tEnforcer\tshot\n"
              "2.00\tkill\t0\tEnforcer\t5\tEnforcer\tshot\n");
  expectSameAsPlain(server);
  EXPECT_EQ(std::string::npos, readFile("master.txt").find("Ghost"));
  EXPECT_EQ(std::string::npos, readFile("status.txt.memory").find("Ghost"));
}

}  // namespace

// End to end: sections with Logs. A server writes its kill lines into a
// set of files - growing, new files between runs, renamed, copied and
// truncated, rewritten in place, compressed (the rotation caught in the
// middle of it, too), files whose first lines are the same - and after
// every run the lists hold exactly what one plain log of the same lines
// gives. Compressed files read to their end are not decompressed again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// "text" compressed as gzip writes it.
std::string gzipped(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8,
                               Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&stream, text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The section's configuration with "logs" as its Logs setting.
std::string setConfig(const std::string& logs) {
  std::string config = sectionConfig();
  const std::string line = "Log = server.log\n";
  config.replace(config.find(line), line.size(), "Logs = " + logs + "\n");
  return config;
}

// A server writing into the set under logs/: every line it writes is also
// kept in one plain log, for the run that the set's run is compared with.
class fakeServer {
 public:
  // Appends "text" to logs/"name", then dates the file after every file
  // written before, so that the set's order is the order of writing.
  void write(const std::string& name, const std::string& text) {
    appendFile("logs/" + name, text);
    plain += text;
    date(name);
  }
  // A kill line in wording "n" between two players with blanks in their
  // names.
  void kill(const std::string& name, int n) {
    write(name, scores::killLine(n, "Ann Lee " + std::to_string(n % 3),
                                 "Bob Smith " + std::to_string(n % 5)) +
                    "\n");
  }
  void date(const std::string& name) {
    ASSERT_TRUE(setModificationTime("logs/" + name, clock += 10));
  }
  void rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(0, std::rename(("logs/" + from).c_str(), ("logs/" + to).c_str()));
  }
  // What logrotate's copytruncate does: a copy with the file's content
  // and time, then the file emptied.
  void copyTruncate(const std::string& from, const std::string& to) {
    writeFile("logs/" + to, readFile("logs/" + from));
    date(to);
    ASSERT_EQ(0, ::truncate(("logs/" + from).c_str(), 0));
    date(from);
  }
  // A rotation that compresses "from" to "to" and removes "from"; with
  // "cutAt", only that many bytes of the compressed file are written yet.
  void compress(const std::string& from, const std::string& to,
                size_t cutAt = std::string::npos) {
    writeFile("logs/" + to, gzipped(readFile("logs/" + from)).substr(0, cutAt));
    date(to);
    // A file that the rotation is writing has changed just now.
    if (cutAt != std::string::npos) {
      ASSERT_TRUE(setModificationTime("logs/" + to, std::time(nullptr)));
    }
    ASSERT_EQ(0, ::unlink(("logs/" + from).c_str()));
  }
  // The rotation compressing "from" to "to" and not done yet: "from" is
  // still there, "to" holds half of its compressed bytes.
  void compressing(const std::string& from, const std::string& to) {
    const std::string packed = gzipped(readFile("logs/" + from));
    writeFile("logs/" + to, packed.substr(0, packed.size() / 2));
    ASSERT_TRUE(setModificationTime("logs/" + to, std::time(nullptr)));
  }
  // The rotation compressing "from" to "to", which it removed first, and
  // not done yet: "to" holds a quarter of its compressed bytes, the rest
  // comes with finishCompressing.
  void compressingAway(const std::string& from, const std::string& to) {
    pending = gzipped(readFile("logs/" + from));
    writeFile("logs/" + to, pending.substr(0, pending.size() / 4));
    ASSERT_TRUE(setModificationTime("logs/" + to, std::time(nullptr)));
    ASSERT_EQ(0, ::unlink(("logs/" + from).c_str()));
  }
  void finishCompressing(const std::string& to) {
    writeFile("logs/" + to, pending);
    date(to);
  }
  // Many kill lines to "name", from "first" on: a compressed copy of them
  // is cut in the middle of a line.
  void kills(const std::string& name, int first, int count) {
    std::string lines;
    for (int n = first; n < first + count; ++n) {
      lines += scores::killLine(n, "Ann Lee " + std::to_string(n % 37),
                                "Bob Smith " + std::to_string(n % 53)) +
               "\n";
    }
    write(name, lines);
  }
  // Rewrites logs/"name" in place (the same file, its old bytes gone) with
  // "text": the plain log gets "text" after what it had, as a replaced Log
  // is counted again from its top.
  void rewrite(const std::string& name, const std::string& text) {
    writeFile("logs/" + name, text);  // truncates: the inode stays
    plain += text;
    date(name);
  }
  // Lines that are no kill: part of the plain log as well.
  void text(const std::string& name, const std::string& lines) {
    write(name, lines);
  }

  std::string plain;
  int64_t clock = 1700000000;
  std::string pending;  // what compressingAway has still to write
};

// Runs the section in the current folder, and one over the plain log in
// plain/, and expects the same master lists.
void expectSameAsPlain(const fakeServer& server) {
  runResult run = runBinary(PROGRAM_PATH, {}, 60);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  const std::string here = readFile("master.txt");
  ASSERT_EQ(0, ::chdir("plain"));
  writeFile("server.log", server.plain);
  runResult plain = runBinary(PROGRAM_PATH, {}, 60);
  const std::string reference = readFile("master.txt");
  ASSERT_EQ(0, ::chdir(".."));
  ASSERT_EQ(0, plain.status) << plain.out << plain.err;
  auto mine = scores::readTable("master.txt");
  ASSERT_TRUE(mine.has_value()) << here;
  auto theirs = scores::readTable("plain/master.txt");
  ASSERT_TRUE(theirs.has_value()) << reference;
  EXPECT_EQ(*theirs, *mine) << "set:\n" << here << "plain:\n" << reference;
  EXPECT_TRUE(noStagedFileLeft());
}

// The section over the set "logs" here, its files' folder logs/, and the
// section over one plain log in plain/.
void prepareFolders(const std::string& logs) {
  writeSection({setConfig(logs)});
  ASSERT_EQ(0, ::mkdir("logs", 0755));
  ASSERT_EQ(0, ::mkdir("plain", 0755));
  ASSERT_EQ(0, ::chdir("plain"));
  writeSection();
  ASSERT_EQ(0, ::chdir(".."));
}

// What a server does between two runs.
using step = std::function<void(fakeServer&)>;
struct scenario {
  const char* what;
  std::string logs;  // the Logs setting
  std::vector<step> steps;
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
     "logs/games.log*",
     {[](fakeServer& s) { s.kills("games.log", 1, 200); },
      [](fakeServer& s) {
        s.rename("games.log", "games.log.1");
        s.kills("games.log", 201, 10);
      },
      [](fakeServer& s) {
        s.compress("games.log.1", "games.log.2.gz");
        s.rename("games.log", "games.log.1");
        s.kill("games.log", 211);
      },
      [](fakeServer& s) { s.kill("games.log", 212); }}},
    {"a FIFO among the files, which is not waited for",
     "logs/*.log",
     {[](fakeServer& s) {
       ASSERT_EQ(0, ::mkfifo("logs/pipe.log", 0600));
       s.kill("a.log", 1);
     }}},
    {"a run while the rotation compresses the file it renamed",
     "logs/games.log*",
     {[](fakeServer& s) { s.kills("games.log", 1, 300); },
      [](fakeServer& s) {
        s.kills("games.log", 301, 3000);
        s.rename("games.log", "games.log.1");
        s.kills("games.log", 3301, 10);
        s.compressing("games.log.1", "games.log.1.gz");
      },
      [](fakeServer& s) {
        s.compress("games.log.1", "games.log.1.gz");
        s.kills("games.log", 3311, 5);
      }}},
    {"patterns that match nothing yet",
     "logs/none*.log logs/games.log",
     {[](fakeServer&) {}, [](fakeServer& s) { s.kill("games.log", 1); }}},
};

class logSetTest : public tempDirTest {};

TEST_F(logSetTest, CreditsEveryLineOnceAsOnePlainLog) {
  for (const scenario& each : kScenarios) {
    SCOPED_TRACE(each.what);
    scopedTempDir dir;
    prepareFolders(each.logs);
    fakeServer server;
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
  prepareFolders("logs/games.log*");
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
  prepareFolders("logs/latest.log logs/*.log.gz");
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
TEST_F(logSetTest, TheFileInHandCompressedAwayIsWaitedFor) {
  prepareFolders("logs/latest.log logs/*.log.gz");
  fakeServer server;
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

// The rotation renamed the file in hand, began a new one, and is still
// compressing the renamed one: the check says the compressed copy waits.
TEST_F(logSetTest, ACheckListsACompressedCopyBeingWrittenAsWaiting) {
  prepareFolders("logs/games.log*");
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
// on, finished or in hand, and never decompressed again: spoilt where
// only decompressing sees it, the runs go on as before.
TEST_F(logSetTest, ACompressedFileReadToItsEndIsNotDecompressedAgain) {
  struct Case {
    const char* what;
    bool newerFile;  // a plain file written after the compressed one
  };
  for (const Case c : {Case{"finished", true}, Case{"in hand", false}}) {
    SCOPED_TRACE(c.what);
    scopedTempDir dir;
    prepareFolders("logs/*.log.gz logs/games.log");
    fakeServer server;
    const std::string lines = scatteredKills(2000);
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
  prepareFolders("logs/*.log.gz logs/games.log");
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
    prepareFolders("logs/*.log*");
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
  prepareFolders("logs/L*.log");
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
  writeSection({setConfig("logs/*.log")});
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
  writeSection({setConfig("logs/*.log") + "Rewrite = rules.txt\n"});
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

// End to end: sections with Logs. A server writes its kill lines into a
// set of files - growing, new files between runs, renamed, copied and
// truncated, files whose first lines are the same - and after every run
// the lists hold exactly what one plain log of the same lines gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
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
    ASSERT_EQ(0, ::unlink(("logs/" + from).c_str()));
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
  // Lines that are no kill: part of the plain log as well.
  void text(const std::string& name, const std::string& lines) {
    write(name, lines);
  }

  std::string plain;
  int64_t clock = 1700000000;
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
// section over one plain log in plain/; with "profile", both read the
// rules and messages of examples/games/"profile".
void prepareFolders(const std::string& logs, const std::string& profile = "") {
  sectionFiles files{.config = setConfig(logs)};
  if (!profile.empty()) {
    const std::string folder = "games/" + profile + "/";
    files.config += "Rewrite = rewrite.txt\n";
    files.messages = readFile(examplePath(folder + "messages.txt"));
    writeFile("rewrite.txt", readFile(examplePath(folder + "rewrite.txt")));
  }
  writeSection(files);
  ASSERT_EQ(0, ::mkdir("logs", 0755));
  ASSERT_EQ(0, ::mkdir("plain", 0755));
  ASSERT_EQ(0, ::chdir("plain"));
  files.config =
      sectionConfig() + (profile.empty() ? "" : "Rewrite = ../rewrite.txt\n");
  writeSection(files);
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

// A corrupt compressed file ends the section with its path and zlib's
// reason; nothing is written.
TEST_F(logSetTest, ACorruptCompressedFileEndsTheSection) {
  prepareFolders("logs/*.log*");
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

// An Unreal server's ngLog over two files: its rules name players by
// number from lines of the match before, which a run resumes in the middle
// of, and which the next file goes on with. The memory is kept with the
// set's state, as with a Log's.
TEST_F(logSetTest, RulesThatRememberGoOnOverRunsAndFiles) {
  prepareFolders("logs/ngLog-*.log", "unreal");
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
  prepareFolders("logs/ngLog-*.log", "unreal");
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

// End to end: what --check says of the files of a log set. After a run,
// the server renames, rewrites and adds files; the check lists each file
// by its role, a folder of a thousand files in a few lines, and leaves the
// status file as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "e2e_fixture.h"
#include "e2e_logset_fixture.h"

namespace {

int64_t clock = 1700000000;

// Writes "text" to logs/"name", dated after every file written before.
void writeLog(const std::string& name, const std::string& text) {
  writeFile("logs/" + name, text);
  ASSERT_TRUE(setModificationTime("logs/" + name, clock += 10));
}

void appendLog(const std::string& name, const std::string& text) {
  appendFile("logs/" + name, text);
  ASSERT_TRUE(setModificationTime("logs/" + name, clock += 10));
}

void renameLog(const std::string& from, const std::string& to) {
  ASSERT_EQ(0, std::rename(("logs/" + from).c_str(), ("logs/" + to).c_str()));
}

// The lines that list the set's files in the check's output "out": those
// after the "log set" line that are indented under it.
std::string listing(const std::string& out) {
  const size_t head = out.find("\n  log set ");
  if (head == std::string::npos) return "no log set line in:\n" + out;
  std::string lines;
  size_t at = out.find('\n', head + 1) + 1;
  while (out.compare(at, 4, "    ") == 0) {
    const size_t end = out.find('\n', at) + 1;
    lines += out.substr(at, end - at);
    at = end;
  }
  return lines;
}

const std::string kKill = "Ann Lee killed Bob \"the\" Smith\n";

struct Case {
  const char* what;
  std::string logs;  // the Logs setting
  std::function<void()> before, after;
  std::string listed;
};

const Case kCases[] = {
    {"renamed, a new file under the old name", "logs/games.log*",
     [] { writeLog("games.log", kKill); },
     [] {
       appendLog("games.log", kKill);
       renameLog("games.log", "games.log.1");
       writeLog("games.log", kKill + kKill);
     },
     "    in hand: logs/games.log, found as logs/games.log.1\n"
     "    new: logs/games.log (62 bytes)\n"},
    {"cut back and written anew in place", "logs/games.log",
     [] { writeLog("games.log", kKill + kKill); },
     [] { writeLog("games.log", kKill); },
     "    in hand: logs/games.log, found nowhere: no file holds what was read "
     "of it\n"
     "    replaced: logs/games.log shrank or was replaced in place since the "
     "last run: read again from its top\n"},
    {"unchanged, a file begun but without a whole line, an empty one",
     "logs/*.log",
     [] {
       writeLog("a.log", kKill);
       writeLog("b.log", kKill);
     },
     [] {
       writeLog("c.log", "Cy kil");
       writeLog("d.log", "");
     },
     "    finished: logs/a.log\n"
     "    in hand: logs/b.log\n"
     "    waiting: logs/c.log, no whole line yet\n"
     "    waiting: logs/d.log, no whole line yet\n"},
    // The new file's bytes hold 0A, but as U+010A: no line end.
    {"UTF-16: renamed and found by its decoded text, a new file without a "
     "whole line",
     "logs/games.log*", [] { writeLog("games.log", utf16leOf(kKill)); },
     [] {
       appendLog("games.log", utf16leOf(kKill));
       renameLog("games.log", "games.log.1");
       writeLog("games.log", std::string("\x0a\x01", 2) +
                                 utf16leOf("y Lee killed Bob \"the\" Smi"));
     },
     "    in hand: logs/games.log, found as logs/games.log.1\n"
     "    waiting: logs/games.log, no whole line yet\n"},
    {"a folder of a thousand files, and seven new ones", "logs/L*.log",
     [] {
       char name[32];
       for (int i = 0; i < 1000; ++i) {
         std::snprintf(name, sizeof name, "L%04d.log", i);
         writeLog(name, kKill);
       }
     },
     [] {
       char name[32];
       for (int i = 1000; i < 1007; ++i) {
         std::snprintf(name, sizeof name, "L%04d.log", i);
         writeLog(name, std::string(static_cast<size_t>(i - 999), '\n'));
       }
     },
     "    finished: 999 files, logs/L0000.log to logs/L0998.log\n"
     "    in hand: logs/L0999.log\n"
     "    new: logs/L1000.log (1 byte)\n"
     "    new: logs/L1001.log (2 bytes)\n"
     "    new: logs/L1002.log (3 bytes)\n"
     "    new: logs/L1003.log (4 bytes)\n"
     "    new: logs/L1004.log (5 bytes)\n"
     "    new: and 2 more files (13 bytes), the last logs/L1006.log\n"},
};

class logSetCheckTest : public tempDirTest {};

TEST_F(logSetCheckTest, ListsEachFileOfTheSetByItsRole) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    scopedTempDir dir;
    std::string config = sectionConfig();
    const std::string line = "Log = server.log\n";
    config.replace(config.find(line), line.size(), "Logs = " + c.logs + "\n");
    writeSection({config});
    ASSERT_EQ(0, ::mkdir("logs", 0755));
    c.before();
    ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}, 60).status);
    c.after();
    const std::string status = readFile("status.txt");
    runResult check = runBinary(PROGRAM_PATH, {"--check"}, 60);
    EXPECT_EQ(0, check.status) << check.out << check.err;
    EXPECT_EQ(c.listed, listing(check.out)) << check.out;
    EXPECT_EQ(status, readFile("status.txt"));
  }
}

}  // namespace

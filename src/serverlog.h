// The scan of the server log: the new lines since the status file, each
// matched against the templates, every kill credited to both lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commit.h"
#include "killmsg.h"
#include "textio.h"

class myLog;
class nameRules;
class playerList;
class rewriteRules;

// One scan of the server log per section: reads the log, resumes after the
// lines counted before, and hands every new line to the matcher.
class serverLog {
 public:
  // Opens the log. A log that cannot be opened, or a FIFO that no program
  // writes, ends the program with "Error opening <path>", recorded and
  // printed on standard output.
  serverLog(const std::string& logPath, const std::string& statusPath);
  serverLog(const serverLog&) = delete;  // owns the open log
  serverLog& operator=(const serverLog&) = delete;

  // Credits every kill in the new lines of the log to "master" and then
  // "daily", and stages the new status file (see pendingStatus). Each new
  // line passes "rules" first, when given: the templates see the rewritten
  // line, and a dropped line is only counted. With "names", a kill line
  // that names an ignored player credits nobody, and the credits of an
  // alias go to its canonical name. An unchanged log is not read, and
  // nothing is staged.
  void process(const killMsg& templates, playerList& master, playerList& daily,
               rewriteRules* rules = nullptr, const nameRules* names = nullptr);
  // Has process rate every kill that names both players, in log order, on
  // the master records the names go to (see rateKill); off by default.
  void rateKills(bool on) { rating = on; }
  // The status file to write when the section commits.
  stagedFile& pendingStatus() { return status; }

  // Tests: the scan takes the log in windows of about "bytes" bytes instead
  // of a read buffer's worth, so that small logs cross many windows; and a
  // log counted anew is read in two halves from "bytes" bytes on.
  void setWindowBytesForTesting(size_t bytes) { windowBytes = bytes; }
  void setSplitBytesForTesting(int64_t bytes) { splitBytes = bytes; }
  // Tests: the two halves are read one after the other on this thread, as
  // when no thread can be started.
  void setNoThreadForTesting() { sideThread = false; }

 private:
  // The second half of a log counted anew, read on a thread of its own.
  struct secondHalf;

  // Reads the next complete line's first characters into "line"; false at
  // the end of the log or at a last line that has no newline yet.
  bool readLine();
  // Leaves the log after the lines the status file, read by "memory",
  // counts, when the last of them is unchanged; else at its top, with
  // previousCount 0.
  void skipCountedLines(const myLog& memory);
  // Reads the new lines in two halves, the second from "second", and
  // credits their kills to "master" and then "daily", as "names" says.
  void readHalves(const killMsg& templates, playerList& master,
                  playerList& daily, rewriteRules* rules,
                  const nameRules* names, secondHalf& second);
  // Counts "lines" lines read, of which "last" was the last, if any.
  void countRead(int64_t lines, std::string_view last);

  std::string logPath;
  std::string statusPath;
  pieceReader logFile;
  // The first "lineLength" characters of the last line read, kept for the
  // status file.
  char lineText[kLogLineLength] = {};
  size_t lineLength = 0;
  std::string_view line() const { return {lineText, lineLength}; }
  int64_t lineCount = 0;
  int64_t previousCount = 0;
  size_t windowBytes;
  int64_t splitBytes;
  bool sideThread = true;
  bool rating = false;
  stagedFile status;
};

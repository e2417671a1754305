// The scan of the server log: the new lines since the status file, each
// matched against the templates, every kill credited to both lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "killmsg.h"
#include "killreader.h"
#include "rewrite.h"
#include "stagedfile.h"
#include "textio.h"

class creditCache;
class killTally;
class tallyCells;
class myLog;
class nameRules;
class nearMissTest;
class playerList;

// How many lines that look like kill lines but matched no template a scan
// keeps as examples, and how many of their first bytes.
constexpr size_t kExamplesKept = 5;
constexpr size_t kExampleBytes = 160;

// What one scan read and credited: the figures that a check and a verbose
// run show.
struct scanFigures {
  // How the log stood against the status file.
  enum class logState {
    unchanged,  // not newer than the status file says: not read
    firstRead,  // no line counted before: read from its top
    grown,      // the lines counted before are still there: read after them
    replaced,   // cut back or replaced: read again from its top
  };
  logState state = logState::unchanged;
  int64_t logLines = 0;  // lines in the log (as the status file counts them)
  int64_t newLines = 0;  // lines read after the ones counted before
  int64_t dropped = 0;   // new lines that a rewrite rule dropped
  // Kill lines that credit a killer with a kill (and their victim, when
  // they name one, with a death), and those that credit only a victim.
  int64_t kills = 0;
  int64_t deathsOnly = 0;
  int64_t ignored = 0;  // kill lines that name an ignored player: no credit
  // New lines that hold some template's first text where a first name may
  // end, yet matched no template; the first kExamplesKept of them, cut to
  // kExampleBytes, as they stand (rewritten, with rules).
  int64_t notCredited = 0;
  std::vector<std::string> examples;
  // Kill lines per template number (see killSpans::matchedTemplate).
  std::vector<int64_t> perTemplate;
  // The rewrite rules' use over the new lines, in file order.
  std::vector<rewriteRules::ruleUse> rules;
  int64_t newPlayers = 0;  // players that the master list gained
};

// Adds what a reader counted besides its lines to "figures".
void addFigures(scanFigures& figures, const lineFigures& read);

// One scan of the server log per section: reads the log, resumes after the
// lines counted before, and hands every new line to the matcher.
class serverLog {
 public:
  // Opens the log, read as "encoding" decodes it (see
  // pieceReader::decodeAs). A log that cannot be opened, or a FIFO that no
  // program writes, throws a fatalError with "Error opening <path>",
  // recorded and printed on standard output.
  serverLog(const std::string& logPath, const std::string& statusPath,
            logEncoding encoding = logEncoding::automatic);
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
  // Counts the whole log again, as if no line of it had been read: credits
  // every kill of it to "master", which comes in empty or holding what the
  // lists of other logs gave it, and the kills of the lines after those
  // that the status file counts (all of them, for a log that was replaced
  // or cut back) to "daily" as well; then stages the status file as process
  // does, changed log or not. A player whom only the counted lines credit
  // keeps the last-seen time that "before", the master list as its file
  // held it, gives the name; the new lines stamp theirs with this run's
  // time. A log that is no regular file throws a fatalError: it cannot be
  // read from its top again.
  void recount(const killMsg& templates, playerList& master, playerList& daily,
               playerList& before, rewriteRules* rules, const nameRules* names);
  // Has process rate every kill that names both players, in log order, on
  // the master records the names go to (see rateKill); off by default.
  void rateKills(bool on) { rating = on; }
  // Has process add every kill line that credits anybody, in log order and
  // with the names of the master records its credits go to, to "into" (the
  // database's sums); none by default. A recount adds nothing.
  void tallyKills(killTally* into) { tally = into; }
  // The status file to write when the section commits.
  stagedFile& pendingStatus() { return status; }
  // The file beside the status file that keeps what rules with memory
  // remembered: "<status>.memory".
  std::string memoryPath() const { return statusPath + ".memory"; }

  // A scan for a check: the status file is read only, neither created when
  // missing nor staged, and the lines that look like kill lines but match
  // no template are counted and kept (see scanFigures).
  void checkOnly() {
    readOnly = true;
    lookForNearMisses = true;
  }
  // Counts the lines that look like kill lines in a scan that writes.
  void countNearMisses() { lookForNearMisses = true; }
  // What the last process read and credited.
  const scanFigures& figures() const { return counted; }

  // Tests: the scan takes the log in windows of about "bytes" bytes instead
  // of a read buffer's worth, so that small logs cross many windows; a log
  // counted anew is read in parts from "bytes" bytes on; and it is split
  // into "count" parts (fewer when it has too few lines) whatever its size
  // and the processors.
  void setWindowBytesForTesting(size_t bytes) { windowBytes = bytes; }
  void setSplitBytesForTesting(int64_t bytes) { splitBytes = bytes; }
  void setPartsForTesting(int count) { partsForTesting = count; }
  // Tests: the parts are read one after the other on this thread, as when
  // no thread can be started.
  void setNoThreadForTesting() { sideThread = false; }

 private:
  // A stretch of a log counted anew, read on a thread of its own.
  struct logPart;

  // Reads the next complete line's first characters into "line"; false at
  // the end of the log or at a last line that has no newline yet.
  bool readLine();
  // Forgets the last scan's counts and reads the status file with
  // "memory" (created when missing, unless the scan only checks).
  void startScan(myLog& memory);
  // Leaves the log after the lines the status file, read by "memory",
  // counts, when the last of them is unchanged; else at its top, with
  // previousCount 0.
  void skipCountedLines(const myLog& memory);
  // Has "credits" follow "names" and, when the scan rates kills, note them;
  // with "tallying", sum them for the tally too.
  void prepareCredits(creditCache& credits, const nameRules* names,
                      std::shared_ptr<tallyCells> cells = nullptr) const;
  // How many parts a log counted anew of "size" bytes is read in: two at
  // least, more on more processors for a longer log.
  int partCount(off_t size) const;
  // Splits "first", whose reading has not begun, right after newlines near
  // each k/"count" of it: "first" reads the first part and "into" gains
  // the others, in log order, each stopping where the next begins. Fewer
  // parts where the log has too few lines; none when it is no regular file
  // of at least "minimum" bytes, or is decoded.
  static void splitParts(pieceReader& first, off_t minimum, int count,
                         const rewriteRules* rules,
                         std::vector<std::unique_ptr<logPart>>& into);
  // Reads the new lines, the first part with logFile and the others from
  // "parts", side by side, and credits their kills to "master" and then
  // "daily", as "names" says. Returns how many of "parts" counted: those
  // before the first that the one before it did not reach.
  int64_t readParts(const killMsg& templates, playerList& master,
                    playerList& daily, rewriteRules* rules,
                    const nameRules* names,
                    std::vector<std::unique_ptr<logPart>>& parts,
                    const nearMissTest* nearMisses);
  // Reads the counted lines from the top again into "counted" and the new
  // ones from "newLines" (split at their first byte), and gives the lists
  // their credits as recount says.
  void readAgain(const killMsg& templates, playerList& master,
                 playerList& daily, playerList& before, rewriteRules* rules,
                 const nameRules* names, logPart& newLines);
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
  int partsForTesting = 0;
  bool sideThread = true;
  killTally* tally = nullptr;
  bool readOnly = false;
  bool lookForNearMisses = false;
  bool rating = false;
  stagedFile status;
  scanFigures counted;
};

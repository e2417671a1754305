// The scan of the server log: skip the lines counted before, match the new
// ones against the kill-message templates, credit the kills.
//
// The log is plain text that the game server keeps appending to:
//
//   Ann joined the game
//   Ann defeated Bob
//   Bob says: again!
//
// It is read in pieces of at most 9999 characters (a longer line counts as
// several lines), of which the first 100 take part in matching. How far it
// was read is a count of lines kept in the status file; every run reads the
// log from its top, skips that many lines and checks that the last of them
// still begins with the text saved for it, else it starts over.

#include "serverlog.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "creditcache.h"
#include "errorlog.h"
#include "killreader.h"
#include "namerules.h"
#include "players.h"
#include "rewrite.h"
#include "statusfile.h"

namespace {

// The scan reads the log in windows of about this many bytes; tests make
// them smaller.
constexpr size_t kWindowBytes = 256 * 1024;
// A log counted anew from its top is read in two halves side by side when
// it is at least this long.
constexpr off_t kSplitBytes = 1024 * 1024;

// The use of "rules" over the new lines, with that of "secondRules", the
// second half's copy of them, when given.
std::vector<rewriteRules::ruleUse> ruleUses(const rewriteRules& rules,
                                            const rewriteRules* secondRules) {
  std::vector<rewriteRules::ruleUse> uses = rules.uses();
  if (secondRules != nullptr) {
    const std::vector<rewriteRules::ruleUse> more = secondRules->uses();
    for (size_t i = 0; i < more.size() && i < uses.size(); ++i) {
      uses[i].matched += more[i].matched;
    }
  }
  return uses;
}

}  // namespace

void addFigures(scanFigures& figures, const lineFigures& read) {
  int64_t matched = 0;
  if (figures.perTemplate.size() < read.perTemplate.size()) {
    figures.perTemplate.resize(read.perTemplate.size(), 0);
  }
  for (size_t i = 0; i < read.perTemplate.size(); ++i) {
    figures.perTemplate[i] += read.perTemplate[i];
    matched += read.perTemplate[i];
  }
  figures.kills += matched - read.deathsOnly - read.ignored;
  figures.deathsOnly += read.deathsOnly;
  figures.ignored += read.ignored;
  figures.dropped += read.dropped;
  figures.notCredited += read.notCredited;
  for (const std::string& example : read.examples) {
    if (figures.examples.size() < kExamplesKept) {
      figures.examples.push_back(example);
    }
  }
}

// The second half of a log counted anew, read on a thread of its own.
struct serverLog::secondHalf {
  pieceReader log;  // open once the log is split
  off_t start = 0;  // where the half begins: right after a newline
  creditCache credits;
  // The rules compiled again for this half's thread, when there are rules.
  std::optional<rewriteRules> ownRules;

  // Splits "first", whose reading has not begun, when it is a regular file
  // of at least "minimum" bytes with a newline in its second half: this half
  // then begins after the first such newline, and "first" stops there.
  void split(pieceReader& first, off_t minimum, const rewriteRules* rules) {
    const off_t size = first.regularSize();
    if (size < std::max<off_t>(minimum, 2) || first.offset() != 0) return;
    // A decoded log has no byte of its file to split at: one thread reads it.
    if (first.encoding() != logEncoding::utf8) return;
    const off_t middle = first.newlineFrom(size / 2);
    if (middle < 0 || !log.openSame(first) || !log.seek(middle + 1)) {
      log.close();
      return;
    }
    start = middle + 1;
    first.stopAt(start);
    if (rules != nullptr) ownRules = rules->copy();
  }
  // Splits "first", which has read up to "at", right after a newline: this
  // half reads from "at" on, and "first" goes back to its top and stops
  // there. False when the file cannot be read so (no regular file).
  bool splitAt(pieceReader& first, off_t at, const rewriteRules* rules) {
    if (first.regularSize() < 0 || !log.openSame(first) || !log.seek(at) ||
        !first.rewind()) {
      log.close();
      return false;
    }
    start = at;
    first.stopAt(start);
    if (rules != nullptr) ownRules = rules->copy();
    return true;
  }
  rewriteRules* rulesFor(const rewriteRules* shared) {
    return shared == nullptr ? nullptr : &*ownRules;
  }
};

serverLog::serverLog(const std::string& log, const std::string& statusFile,
                     logEncoding encoding)
    : logPath(log),
      statusPath(statusFile),
      windowBytes(kWindowBytes),
      splitBytes(kSplitBytes) {
  // A FIFO that no program writes would keep the scan waiting for ever.
  if (!logFile.open(logPath, pieceReader::fifoWriter::required)) {
    throw fatalError{errorKind::noLog, logPath, "Error opening " + logPath,
                     echoToOutput::yes};
  }
  // A device may never end (/dev/zero), nor ever hold a log's lines.
  if (logFile.isDevice()) {
    throw fatalError{errorKind::noLog, logPath,
                     "Not reading " + logPath + ": it is a device, not a log",
                     echoToOutput::yes};
  }
  logFile.decodeAs(encoding);
}

void serverLog::process(const killMsg& templates, playerList& master,
                        playerList& daily, rewriteRules* rules,
                        const nameRules* names) {
  // Lines that arrive in this second or later may be missed by the scan.
  const std::time_t scanStart = currentTime();
  const readProgress shown(logFile);
  myLog memory;
  startScan(memory);
  // An unchanged log is not read; the status file stays as it is.
  if (!memory.logChanged()) {
    counted.logLines = previousCount;
    return;
  }
  const int64_t stored = previousCount;
  skipCountedLines(memory);
  const bool remembers = rules != nullptr && rules->usesMemory();
  if (remembers) rules->startMemory(memoryPath(), previousCount > 0);
  lineCount = previousCount;
  counted.state = stored < 1          ? scanFigures::logState::firstRead
                  : previousCount > 0 ? scanFigures::logState::grown
                                      : scanFigures::logState::replaced;
  const int32_t playersBefore = master.size();
  std::optional<nearMissTest> nearMisses;
  if (lookForNearMisses) nearMisses.emplace(templates);
  const nearMissTest* looking = nearMisses ? &*nearMisses : nullptr;
  // A long log counted anew is read in two halves side by side; a resumed
  // scan has only a few new lines after the skip.
  // Rules whose memory a line depends on read their log on one thread, in
  // order; rules that only write it note what the second half changes.
  secondHalf second;
  if (previousCount == 0 && !(remembers && rules->memoryNeedsOrder())) {
    second.split(logFile, splitBytes, rules);
    if (remembers && second.ownRules) second.ownRules->noteChanges();
  }
  prepareCredits(second.credits, names, tally != nullptr);
  if (second.log.isOpen()) {
    readHalves(templates, master, daily, rules, names, second, looking);
  } else {
    readWhole(templates, master, daily, rules, names, looking);
  }
  counted.logLines = lineCount;
  counted.newLines = lineCount - previousCount;
  counted.newPlayers = master.size() - playersBefore;
  if (rules != nullptr) {
    // The second half's lines passed its own copy of the rules.
    const bool secondCounts =
        second.ownRules && logFile.offset() == second.start;
    counted.rules =
        ruleUses(*rules, secondCounts ? &*second.ownRules : nullptr);
    if (remembers && secondCounts) rules->followWith(*second.ownRules);
  }
  if (readOnly) {
    // A log that vanished is reported as a run would report it.
    memory.logModificationTime();
    return;
  }
  if (remembers) rules->stageMemory(memoryPath());
  memory.save(lineCount, line(), scanStart, status);
}

void serverLog::recount(const killMsg& templates, playerList& master,
                        playerList& daily, playerList& before,
                        rewriteRules* rules, const nameRules* names) {
  const std::time_t scanStart = currentTime();
  const readProgress shown(logFile);
  myLog memory;
  startScan(memory);
  // Where the counted lines end: the new lines begin there.
  skipCountedLines(memory);
  counted.state = previousCount > 0 ? scanFigures::logState::grown
                                    : scanFigures::logState::replaced;
  secondHalf newLines;
  if (!newLines.splitAt(logFile, logFile.offset(), rules)) {
    throw fatalError{errorKind::cannotRead, logPath,
                     "Cannot recount " + logPath +
                         ": it is no regular file, which could be read "
                         "again from its top"};
  }
  prepareCredits(newLines.credits, names);
  const int32_t playersBefore = master.size();
  const int64_t countedBefore = previousCount;
  // A recount reads from the top: the memory starts empty.
  const bool remembers = rules != nullptr && rules->usesMemory();
  if (remembers) rules->startMemory(memoryPath(), false);
  readAgain(templates, master, daily, before, rules, names, newLines);
  counted.logLines = lineCount;
  counted.newLines = lineCount - countedBefore;
  counted.newPlayers = master.size() - playersBefore;
  if (rules != nullptr) {
    const bool newCount = logFile.offset() == newLines.start;
    counted.rules = ruleUses(*rules, newCount ? &*newLines.ownRules : nullptr);
  }
  if (remembers) rules->stageMemory(memoryPath());
  memory.save(lineCount, line(), scanStart, status);
}

void serverLog::readAgain(const killMsg& templates, playerList& master,
                          playerList& daily, playerList& before,
                          rewriteRules* rules, const nameRules* names,
                          secondHalf& newLines) {
  creditCache credits;
  prepareCredits(credits, names);
  anyKillReader reader(logFile, templates, rules, windowBytes, credits,
                       nullptr);
  anyKillReader newReader(newLines.log, templates, newLines.rulesFor(rules),
                          windowBytes, newLines.credits, nullptr);
  reader.readAll();
  // The new lines follow the counted ones, and so does what rules remember.
  if (rules != nullptr) newLines.ownRules->takeMemory(*rules);
  newReader.readAll();
  if (rules != nullptr) rules->takeMemory(*newLines.ownRules);
  newLines.log.endIfFailed();
  lineCount = 0;
  countRead(reader.count(), reader.lastLine());
  addFigures(counted, reader.counted());
  // The counted lines credit the master list alone; their players keep
  // the times they were last seen at.
  playerList notDaily;
  creditCache::flush({&credits}, master, notDaily);
  for (playerRecord* record = master.first(); record != nullptr;
       record = record->next) {
    const playerRecord* was = before.find(record->nameText());
    if (was != nullptr) record->lastSeen = was->lastSeen;
  }
  // A log cut back while it was read leaves its new lines to a later run.
  if (logFile.offset() != newLines.start) return;
  countRead(newReader.count(), newReader.lastLine());
  addFigures(counted, newReader.counted());
  creditCache::flush({&newLines.credits}, master, daily);
}

void serverLog::startScan(myLog& memory) {
  lineLength = 0;
  lineCount = 0;
  previousCount = 0;
  counted = scanFigures();
  memory.open(logPath, statusPath, previousCount,
              readOnly ? myLog::missingStatus::readAsNew
                       : myLog::missingStatus::create);
}

void serverLog::skipCountedLines(const myLog& memory) {
  if (previousCount < 1) {
    previousCount = 0;
    return;
  }
  // The lines before the N-th are only counted; the N-th is read.
  size_t before = static_cast<size_t>(previousCount) - 1;
  bool reached = logFile.skip(before, kLogPieceLength) == before && readLine();
  // A log that ended early, or whose line at the stored count is not the
  // one saved, was cut back or replaced: every line counts again.
  if (!reached || !memory.isLastLine(line())) {
    // A log that cannot seek back is not a regular file; it is read on.
    logFile.rewind();
    previousCount = 0;
    lineLength = 0;
  }
}

void serverLog::prepareCredits(creditCache& credits, const nameRules* names,
                               bool tallying) const {
  credits.useNames(names);
  if (rating) credits.rateKills();
  if (tallying) credits.tallyKills();
}

void serverLog::readWhole(const killMsg& templates, playerList& master,
                          playerList& daily, rewriteRules* rules,
                          const nameRules* names,
                          const nearMissTest* nearMisses) {
  creditCache credits;
  prepareCredits(credits, names, tally != nullptr);
  anyKillReader reader(logFile, templates, rules, windowBytes, credits,
                       nearMisses);
  reader.readAll();
  countRead(reader.count(), reader.lastLine());
  addFigures(counted, reader.counted());
  creditCache::flush({&credits}, master, daily, tally);
}

// The two halves' credits go to the lists in log order, the first half's
// first; the second half's lines count only when the first half ended where
// the second begins.
void serverLog::readHalves(const killMsg& templates, playerList& master,
                           playerList& daily, rewriteRules* rules,
                           const nameRules* names, secondHalf& second,
                           const nearMissTest* nearMisses) {
  creditCache credits;
  prepareCredits(credits, names, tally != nullptr);
  anyKillReader reader(logFile, templates, rules, windowBytes, credits,
                       nearMisses);
  anyKillReader secondReader(second.log, templates, second.rulesFor(rules),
                             windowBytes, second.credits, nearMisses);
  // A container may allow no thread: the second half is then read after
  // the first. Nothing is thrown on the side thread (its read errors and a
  // lack of memory are handed back): the thread is always joined here.
  std::optional<std::jthread> reading;
  std::exception_ptr sideFailure;
  if (sideThread) {
    try {
      reading.emplace([&] {
        try {
          secondReader.readAll();
        } catch (...) {
          sideFailure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
    }
  }
  reader.readAll();
  if (reading) {
    reading->join();
  } else {
    secondReader.readAll();
  }
  // Both ends are reported here, on the program's own thread.
  if (sideFailure) std::rethrow_exception(sideFailure);
  second.log.endIfFailed();
  countRead(reader.count(), reader.lastLine());
  addFigures(counted, reader.counted());
  // The first half ends early only when the log was cut back, or could
  // not be read on, while it was read: the lines after that point are
  // left to a later run, as a scan on one thread leaves them.
  if (logFile.offset() == second.start) {
    countRead(secondReader.count(), secondReader.lastLine());
    addFigures(counted, secondReader.counted());
    creditCache::flush({&credits, &second.credits}, master, daily, tally);
  } else {
    creditCache::flush({&credits}, master, daily, tally);
  }
}

void serverLog::countRead(int64_t lines, std::string_view last) {
  lineCount += lines;
  if (lines > 0) {
    lineLength = last.size();
    std::memcpy(lineText, last.data(), lineLength);
  }
}

bool serverLog::readLine() {
  std::string_view piece;
  if (!logFile.next(kLogPieceLength, piece)) return false;
  if (piece.back() == '\n') {
    piece.remove_suffix(1);
  } else if (!logFile.lineCompletes()) {
    // The server has not finished this line yet; a later run reads it whole.
    return false;
  }
  lineLength = std::min(piece.size(), kLogLineLength);
  std::memcpy(lineText, piece.data(), lineLength);
  return true;
}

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
#include <optional>
#include <vector>

#include "creditcache.h"
#include "errorlog.h"
#include "killreader.h"
#include "namerules.h"
#include "players.h"
#include "readparts.h"
#include "rewrite.h"
#include "statusfile.h"

namespace {

// The scan reads the log in windows of about this many bytes; tests make
// them smaller.
constexpr size_t kWindowBytes = 256 * 1024;
// A log counted anew from its top is read in parts side by side when it is
// at least this long: below it, starting threads costs more than it saves.
constexpr off_t kSplitBytes = 1024 * 1024;
// Each part past the second is at least this long, so that a thread reads
// for milliseconds, not microseconds (at most kMaxParts of them).
constexpr off_t kPartBytes = 4 * 1024 * 1024;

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

// A stretch of a log counted anew, from right after a newline, read by a
// reader of its own on a thread of its own.
struct serverLog::logPart {
  pieceReader log;
  off_t start = 0;
  creditCache credits;
  // The rules compiled again for this part's thread, when there are rules.
  std::optional<rewriteRules> ownRules;

  // Opens the file of "first" again, to read from "at" on. False when it
  // cannot be read so.
  bool openAt(const pieceReader& first, off_t at, const rewriteRules* rules) {
    if (!log.openSame(first) || !log.seek(at)) {
      log.close();
      return false;
    }
    start = at;
    if (rules != nullptr) ownRules = rules->copy();
    return true;
  }
  // Splits "first", which has read up to "at", right after a newline: this
  // part reads from "at" on, and "first" goes back to its top and stops
  // there. False when the file cannot be read so (no regular file).
  bool splitAt(pieceReader& first, off_t at, const rewriteRules* rules) {
    if (first.regularSize() < 0 || !openAt(first, at, rules) ||
        !first.rewind()) {
      log.close();
      return false;
    }
    first.stopAt(start);
    return true;
  }
  rewriteRules* rulesFor(const rewriteRules* shared) {
    return shared == nullptr ? nullptr : &*ownRules;
  }
};

// The cuts are those of stretchStarts. A decoded log has no byte of its
// file to split at.
void serverLog::splitParts(pieceReader& first, off_t minimum, int count,
                           const rewriteRules* rules,
                           std::vector<std::unique_ptr<logPart>>& into) {
  const off_t size = first.regularSize();
  if (size < std::max<off_t>(minimum, 2) || first.offset() != 0) return;
  if (first.encoding() != logEncoding::utf8) return;
  pieceReader* previous = &first;
  for (const off_t start : stretchStarts(first, size, count)) {
    auto part = std::make_unique<logPart>();
    if (!part->openAt(first, start, rules)) break;
    previous->stopAt(part->start);
    previous = &part->log;
    into.push_back(std::move(part));
  }
}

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
  // A long log counted anew is read in parts side by side; a resumed scan
  // has only a few new lines after the skip.
  // Rules whose memory a line depends on read their log on one thread, in
  // order; rules that only write it note what each later part changes.
  std::vector<std::unique_ptr<logPart>> parts;
  if (previousCount == 0 && !(remembers && rules->memoryNeedsOrder())) {
    splitParts(logFile, splitBytes, partCount(logFile.regularSize()), rules,
               parts);
    if (remembers) {
      for (const std::unique_ptr<logPart>& part : parts) {
        part->ownRules->noteChanges();
      }
    }
  }
  const int64_t counts =
      readParts(templates, master, daily, rules, names, parts, looking);
  counted.logLines = lineCount;
  counted.newLines = lineCount - previousCount;
  counted.newPlayers = master.size() - playersBefore;
  if (rules != nullptr) {
    // The other parts' lines passed their own copies of the rules, and
    // what they wrote follows what the parts before them wrote.
    std::vector<const rewriteRules*> copies;
    for (int64_t i = 0; i < counts; ++i) {
      copies.push_back(&*parts[static_cast<size_t>(i)]->ownRules);
      if (remembers) rules->followWith(*copies.back());
    }
    counted.rules = ruleUses(*rules, copies);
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
  logPart newLines;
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
    std::vector<const rewriteRules*> copies;
    if (logFile.offset() == newLines.start)
      copies.push_back(&*newLines.ownRules);
    counted.rules = ruleUses(*rules, copies);
  }
  if (remembers) rules->stageMemory(memoryPath());
  memory.save(lineCount, line(), scanStart, status);
}

void serverLog::readAgain(const killMsg& templates, playerList& master,
                          playerList& daily, playerList& before,
                          rewriteRules* rules, const nameRules* names,
                          logPart& newLines) {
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
                               std::shared_ptr<tallyCells> cells) const {
  credits.useNames(names);
  if (rating) credits.rateKills();
  if (cells != nullptr) credits.tallyKills(std::move(cells));
}

// Each part's credits go to the lists in log order. A part that ends
// before the next begins was cut short while it was read (the log cut back,
// or not readable on): the lines after that point are left to a later run,
// as a scan on one thread leaves them.
int64_t serverLog::readParts(const killMsg& templates, playerList& master,
                             playerList& daily, rewriteRules* rules,
                             const nameRules* names,
                             std::vector<std::unique_ptr<logPart>>& parts,
                             const nearMissTest* nearMisses) {
  creditCache credits;
  // The parts' tallies number their players alike, to merge row by row.
  const auto cells = tally ? std::make_shared<tallyCells>() : nullptr;
  prepareCredits(credits, names, cells);
  std::vector<std::unique_ptr<anyKillReader>> readers;
  readers.push_back(std::make_unique<anyKillReader>(
      logFile, templates, rules, windowBytes, credits, nearMisses));
  for (const std::unique_ptr<logPart>& part : parts) {
    prepareCredits(part->credits, names, cells);
    readers.push_back(std::make_unique<anyKillReader>(
        part->log, templates, part->rulesFor(rules), windowBytes, part->credits,
        nearMisses));
  }
  readSideBySide(readers, sideThread);
  for (const std::unique_ptr<logPart>& part : parts) part->log.endIfFailed();
  std::vector<creditCache*> stretches = {&credits};
  const pieceReader* previous = &logFile;
  size_t read = 0;
  while (true) {
    countRead(readers[read]->count(), readers[read]->lastLine());
    addFigures(counted, readers[read]->counted());
    if (read == parts.size() || previous->offset() != parts[read]->start) {
      break;
    }
    previous = &parts[read]->log;
    stretches.push_back(&parts[read]->credits);
    ++read;
  }
  // The parts of a scan with a tally count their kills by victim into one
  // sum as they read: a part left out would stay counted there.
  if (tally != nullptr && read < parts.size()) {
    throw cutBackWhileRead(logPath);
  }
  creditCache::flush(stretches, master, daily, tally);
  return static_cast<int64_t>(read);
}

int serverLog::partCount(off_t size) const {
  if (partsForTesting > 0) return partsForTesting;
  // A log is split in two from kSplitBytes on, even on one processor, as
  // it always was; more parts take more processors and more bytes.
  const int cores = std::min(usableCores(), kMaxParts);
  const int most =
      std::max(2, tally != nullptr ? std::min(cores, kTallyParts) : cores);
  return static_cast<int>(std::clamp<off_t>(size / kPartBytes, 2, most));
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

// The scan of a log set: the files that a section's Logs patterns match,
// read in the order the server wrote them, each line once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "logdecode.h"
#include "logsetstate.h"
#include "serverlog.h"
#include "stagedfile.h"

class killMsg;
class anyKillReader;
class killTally;
class pieceReader;
class progressMeter;
class nameRules;
class playerList;
class rewriteRules;

// The blank-separated patterns of a Logs setting "setting".
std::vector<std::string> logPatterns(const std::string& setting);

// What one scan made of the files of its set, for a check to list. Each
// matched file has one role; paths are those the patterns gave.
struct logSetFiles {
  struct newFile {
    std::string path;
    int64_t size = 0;  // of the compressed bytes, for a gzip file
  };
  // The files read to their end before, in the set's order.
  int64_t finished = 0;
  std::string firstFinished;
  std::string lastFinished;
  // The file in hand at the last run, by the name it had then, and the
  // file found to hold what was read of it (empty when none does).
  std::string handWas;
  std::string handFound;
  // "handFound" is a compressed copy of it that the rotation is still
  // writing, too short yet to hold what was read.
  bool handCompressing = false;
  // A gzip file the rotation is still writing, read up to its last whole
  // line: no newer file is begun until it is complete. Empty for none.
  std::string cutShort;
  // The file that was in hand, shrunk or rewritten in place since (it has
  // its device and inode, not its content): read again from its top.
  std::string replaced;
  std::vector<newFile> fresh;  // begun at their top, in order
  // Files to be begun by a later run, and why.
  enum class waitReason {
    none,
    noWholeLine,
    beingWritten,    // a gzip file cut short, or a copy of one read before
    behindCutShort,  // newer than a gzip file not complete yet
  };
  struct waitingFile {
    std::string path;
    waitReason why = waitReason::none;
  };
  std::vector<waitingFile> waiting;
};

// One scan of a log set per section. The file in hand is found by its mark
// (see fileMark) under whatever name it has now and read on from where the
// last run left it; then every file not read before, oldest first (by
// modification time, then name). Files known to be finished are not read.
class logSet {
 public:
  // The set of the files that "patterns" (glob(3)) match, whose state the
  // status file "statusPath" keeps. Each file is read as "encoding" names,
  // or, when automatic, as its first bytes tell (see sniffEncoding).
  // Nothing is read yet.
  logSet(std::vector<std::string> patterns, std::string statusPath,
         logEncoding encoding = logEncoding::automatic);
  logSet(const logSet&) = delete;
  logSet& operator=(const logSet&) = delete;

  // Credits every kill of the set's new lines to "master" and then "daily",
  // with "rules" and "names" as serverLog::process takes them, and stages
  // the status file when the state changed, and with it the memory file of
  // rules that remember (see memoryPath). A matched file that cannot be
  // opened or read throws a fatalError with "Error reading <path>: <reason>";
  // a status file this program did not write, one with "Unreadable log set
  // status <path>: <what>".
  void process(const killMsg& templates, playerList& master, playerList& daily,
               rewriteRules* rules = nullptr, const nameRules* names = nullptr);
  void rateKills(bool on) { rating = on; }
  // Has process add every kill line, as serverLog::tallyKills says, to
  // "into"; none by default.
  void tallyKills(killTally* into) { tally = into; }
  // A scan for a check: nothing is staged, and the lines that look like kill
  // lines but match no template are counted (see scanFigures).
  void checkOnly() {
    readOnly = true;
    lookForNearMisses = true;
  }
  void countNearMisses() { lookForNearMisses = true; }
  stagedFile& pendingStatus() { return status; }
  // The file beside the status file that keeps what rules with memory
  // remembered: "<status>.memory", as for a single log.
  std::string memoryPath() const { return statusPath + ".memory"; }
  const scanFigures& figures() const { return counted; }
  // The state as the last process left it.
  const logSetState& state() const { return now; }
  // What the last process made of each file.
  const logSetFiles& files() const { return listed; }
  // Tests: the progress line is drawn, after "nanoseconds" of a scan,
  // whether standard error is a terminal or not.
  void showProgressForTesting(int64_t nanoseconds) {
    progressAfterNs = nanoseconds;
  }
  // Tests: up to "count" plain files are read side by side whatever the
  // processors (1: one after the other, as on one processor); and those
  // read side by side are read in turn on this thread, as when no thread
  // can be started.
  void setPartsForTesting(int count) { partsForTesting = count; }
  // Files from "bytes" on may be read in stretches side by side.
  void setStretchBytesForTesting(int64_t bytes) {
    stretchBytesForTesting = bytes;
  }
  void setNoThreadForTesting() { sideThread = false; }

 private:
  struct candidate;
  // The regular files the patterns match, oldest first.
  std::vector<candidate> matchedFiles() const;
  // Whether "file", not the one in hand, of "files", was read before. A
  // gzip file known so by its content gives the finished mark its
  // compressed form.
  bool readBefore(const std::vector<candidate>& files, const candidate& file);
  // Whether "file" is a gzip file with the compressed form of a finished
  // one: read to its end before, whatever its name.
  bool finishedByForm(const candidate& file) const;
  // Gives "mark", held by "file", the compressed form of a gzip "file";
  // true.
  static bool learnPacked(const candidate& file, fileMark& mark);
  // The file of "files" in hand: the one with its inode while it holds its
  // mark, else the largest that holds it; none when none does.
  std::optional<size_t> fileInHand(const std::vector<candidate>& files) const;
  // The file of "files" with the device and inode of "mark", if any.
  const candidate* withInode(const std::vector<candidate>& files,
                             const fileMark& mark) const;
  static bool sameFile(const candidate& file, const fileMark& mark);
  // Whether "file" holds "mark" as the marked file or a copy of it: not
  // while another file, the marked one, still holds it.
  bool holdsAsCopy(const std::vector<candidate>& files, const candidate& file,
                   const fileMark& mark) const;
  // Whether the text of "file" (see textHead) begins with the bytes that
  // "mark" hashes; its top is decompressed or decoded once per scan.
  static bool beginsAs(const candidate& file, const fileMark& mark);
  // Whether the gzip "file" begins as the file in hand or a finished one
  // and is cut short: a compressed copy that the rotation is writing.
  bool copyBeingWritten(const candidate& file) const;
  // Whether the gzip "file", decompressed to its end, is cut short.
  static bool cutShortThrough(const candidate& file);
  // The gzip file of "files" that begins as the file in hand and is cut
  // short, if any: the file in hand, which no file holds, being compressed.
  std::optional<size_t> handBeingCompressed(
      const std::vector<candidate>& files) const;
  // Whether "file" holds "mark"; each answer is kept for the scan.
  bool holds(const candidate& file, const fileMark& mark) const;
  // How "file" begins: with a line with its newline, with none yet, or
  // as a gzip file cut short before its first newline.
  enum class fileStart { wholeLine, noLineYet, cutShort };
  static fileStart startOf(const candidate& file);
  // Why "file", not read before, is not begun by this scan; "behind" when
  // a gzip file before it is not complete yet. None when it is begun.
  logSetFiles::waitReason reasonToWait(const candidate& file,
                                       bool behind) const;
  // For a gzip file cut short: nothing while a rotation may still be
  // writing it (it changed within the hour), else a fatalError with "Error
  // reading <path>: unexpected end of file ...".
  static void endIfAbandoned(const candidate& file);
  // Reads "file" from "start", after "linesBefore" lines, into the credits
  // of "reading", and makes it the file in hand. False when it is a gzip
  // file cut short.
  struct reading;
  bool readFile(const candidate& file, int64_t start, int64_t linesBefore,
                reading& with);
  // Opens "file" into "log" at "start", its bytes shown by the meter.
  static void openFile(const candidate& file, int64_t start, pieceReader& log,
                       reading& with);
  // Makes "file", read from "start" through "log" by the readers of its
  // stretches in order, the file in hand, and counts its lines; false when
  // it is a gzip file cut short.
  bool keepRead(const candidate& file, int64_t start, int64_t linesBefore,
                pieceReader& log,
                const std::vector<const anyKillReader*>& read);
  // Reads the files queued to be read side by side, and keeps their reads
  // in order, each finishing the file in hand before it.
  void readQueued(const std::vector<candidate>& files, reading& with);
  // Reads on in the file in hand, files[hand], unless it is a gzip file
  // read to its end before; false when it is one cut short.
  bool readHand(const candidate& file, reading& with);
  // Reads the files of "files" but "hand" not read before, in order.
  void readNewFiles(const std::vector<candidate>& files,
                    std::optional<size_t> hand, bool handWhole, reading& with);
  // Has withInode find each of "files" by its device and inode.
  void indexByInode(const std::vector<candidate>& files);
  // The meter of this scan's reads, when standard error is a terminal (or
  // a test asked for one): of the files with bytes ahead and their bytes.
  std::unique_ptr<progressMeter> meterFor(const std::vector<candidate>& files,
                                          std::optional<size_t> hand);
  // The bytes of "file" a read from "start" has ahead: for a compressed or
  // decoded file, all its own, which the read goes through.
  static int64_t aheadOf(const candidate& file, int64_t start);
  // Notes in "listed" where the file in hand was found.
  void listHand(const std::vector<candidate>& files,
                std::optional<size_t> hand);

  std::vector<std::string> patterns;
  std::string statusPath;
  logEncoding named;
  logSetState now;
  bool rating = false;
  killTally* tally = nullptr;
  int64_t progressAfterNs = -1;  // below 0: after a second, on a terminal
  int partsForTesting = 0;
  int64_t stretchBytesForTesting = 0;
  bool sideThread = true;
  bool readOnly = false;
  bool lookForNearMisses = false;
  stagedFile status;
  scanFigures counted;
  logSetFiles listed;
  // For one scan: the matched files by device and inode, and which file
  // was found to hold which mark.
  std::map<std::pair<uint64_t, uint64_t>, size_t> byInode;
  mutable std::map<std::tuple<dev_t, ino_t, int64_t, uint64_t, uint64_t>, bool>
      held;
};

// The scan of a log set: the files that a section's Logs patterns match,
// read in the order the server wrote them, each line once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logsetstate.h"
#include "serverlog.h"
#include "stagedfile.h"

class killMsg;
class nameRules;
class playerList;
class rewriteRules;

// The blank-separated patterns of a Logs setting "setting".
std::vector<std::string> logPatterns(const std::string& setting);

// One scan of a log set per section. The file in hand is found by its mark
// (see fileMark) under whatever name it has now and read on from where the
// last run left it; then every file not read before, oldest first (by
// modification time, then name). Files known to be finished are not read.
class logSet {
 public:
  // The set of the files that "patterns" (glob(3)) match, whose state the
  // status file "statusPath" keeps. Nothing is read yet.
  logSet(std::vector<std::string> patterns, std::string statusPath);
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

 private:
  struct candidate;
  // The regular files the patterns match, oldest first.
  std::vector<candidate> matchedFiles() const;
  // Whether "file", not the one in hand, of "files", was read before.
  bool readBefore(const std::vector<candidate>& files,
                  const candidate& file) const;
  // The file of "files" in hand: the one with its inode while it holds its
  // mark, else the largest that holds it; none when none does.
  std::optional<size_t> fileInHand(const std::vector<candidate>& files) const;
  // The file of "files" with the device and inode of "mark", if any.
  static const candidate* withInode(const std::vector<candidate>& files,
                                    const fileMark& mark);
  // Whether "file" holds "mark" as the marked file or a copy of it: not
  // while another file, the marked one, still holds it.
  static bool holdsAsCopy(const std::vector<candidate>& files,
                          const candidate& file, const fileMark& mark);
  static bool holds(const candidate& file, const fileMark& mark);
  // Whether "file" has a line with its newline yet.
  static bool hasWholeLine(const candidate& file);
  // Reads "file" from "start", after "linesBefore" lines, into the credits
  // of "reading", and makes it the file in hand.
  struct reading;
  void readFile(const candidate& file, int64_t start, int64_t linesBefore,
                reading& with);

  std::vector<std::string> patterns;
  std::string statusPath;
  logSetState now;
  bool rating = false;
  bool readOnly = false;
  bool lookForNearMisses = false;
  stagedFile status;
  scanFigures counted;
};

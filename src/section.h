// The stages of one section of the configuration: the one list of them that
// a run and a check both take, and what a section reads and writes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "database.h"
#include "errorlog.h"
#include "killmsg.h"
#include "killtally.h"
#include "logset.h"
#include "namerules.h"
#include "players.h"
#include "rating.h"
#include "rewrite.h"
#include "serverlog.h"

// The files a section writes, in the order a run locks and stages them.
std::vector<std::string> writtenFiles(const configSettings& settings);

// A section's rules, read as a run reads them: the rewrite rules first, so
// that a faulty rules file stops the section before any of its other files
// is read, then which players to keep off the lists and which names are
// one player's. Each is absent when the section names no file for it.
struct sectionRules {
  std::unique_ptr<rewriteRules> rewrite;
  std::unique_ptr<nameRules> names;
};
sectionRules readSectionRules(const configSettings& settings);

// Takes the players that "names" ignores off "players", and merges the
// rows of aliases into their canonical names' rows.
void applyNames(const nameRules& names, playerList& players);

// How a section runs. A run locks the folders it writes, completes what a
// killed run left, announces each stage by its progress line, commits the
// lists, the status file and the ratings together, then writes the pages
// and documents and clears the configuration's settings. A dry run (the
// check) takes the same stages in the same order up to the pages, but
// writes nothing: no lock, no status file created, nothing staged or
// committed, no progress line; where a run would stage a file, a dry run
// finds out whether it could, and fails with the run's own error if not.
// A recount is a run that counts the whole log again: the master list
// (and the ratings) start empty, or, for a later section of one recount
// that shares the master list, from what the earlier ones rebuilt it to
// ("recountMore"); the daily list is kept and gets the new lines only.
enum class sectionMode { run, dryRun, recount, recountMore };

// A list's players and the sums of their kills and deaths.
struct listTotals {
  int64_t players = 0;
  int64_t kills = 0;
  int64_t deaths = 0;
};
listTotals totalsOf(const playerList& players);

// The stages, in the order they run.
enum class sectionStage {
  templates,  // the rules and the kill-message templates are read
  lists,      // the daily and the master list (and the ratings) are read
  scan,       // the log's new lines are credited to both lists
  standings,  // both lists are ranked and staged
  commit,     // the data files are committed (a run only)
  pages,      // the pages and the JSON documents are written
};

// What the stages have read and made so far, for a stage watcher.
struct sectionState {
  explicit sectionState(const configSettings& given) : settings(given) {}
  const configSettings& settings;
  sectionRules rules;
  std::unique_ptr<killMsg> templates;
  std::unique_ptr<playerList> daily;
  std::unique_ptr<playerList> master;
  ratingFile ratings;
  std::unique_ptr<serverLog> server;
  // The scan of a section with Logs instead (then there is no server).
  std::unique_ptr<logSet> set;
  // In a dry run, a log that is no regular file is left unread (a pipe
  // would lose the lines it gave, a device may never end): what it is, as
  // in "a FIFO (named pipe)"; empty when the log was read. The scan then
  // has no server.
  std::string logUnread;
  // With a Database: the scan's sums, and the database they go to (open
  // from the commit on, in a run).
  std::unique_ptr<killTally> tally;
  std::unique_ptr<sectionDatabase> database;
  // In a recount: the master list as its file held it, and its totals.
  std::unique_ptr<playerList> previous;
  listTotals before;
};

// Called after each stage that completed, with what the stages hold.
using stageWatcher = std::function<void(sectionStage, const sectionState&)>;

// Runs the section whose settings "config" holds, in "mode", and returns
// what its scan read and credited. With "countNearMisses", the scan also
// counts the lines that look like kill lines but match no template (a dry
// run always does). A fatal condition is thrown where it is met; the
// section's objects go on the way up, and whatever a run committed before
// stays. "watch", when given, is called after every stage that completes.
scanFigures runSection(configFile& config, sectionMode mode,
                       bool countNearMisses, const stageWatcher& watch = {});

// "Out of memory while " and the stage in hand as its progress line names
// it, its first letter small and its dots left off; before the first stage
// of a section, and between sections, the configuration is being read.
std::string outOfMemoryMessage();
// Runs "action", the reading and running of the section in hand of
// "config". A fatal error of it, and a lack of memory, go up as they are;
// with "keepGoing" they are recorded instead, as a run that ends on them
// would record them (ERROR.txt, standard error), "config" is left at the
// next section, and true is returned. The section's objects are gone then:
// it committed nothing, unless it failed after its commit (at a page).
bool sectionFailed(configFile& config, bool keepGoing,
                   const std::function<void()>& action);

// "No section "NAME" in PATH": the configuration "configPath" has no
// section named "section".
fatalError noSuchSection(const std::string& configPath,
                         const std::string& section);

// "<section>: 1,204 new lines, 87 kills, 3 deaths only, 2 new players, 0
// dropped by rules, 5 not credited": what a section's scan did, for a
// verbose run. "section" is the section's name.
std::string verboseLine(const std::string& section, const scanFigures& figures);

// The check of a configuration.
//
// A check prints one block per section, for instance:
//
//   Section 1 "Alpha"
//     log alpha/server.log: 120 lines, all new (no line counted before)
//     credited: 45 kills, 2 deaths only, 12 new players
//     kill lines by template (messages.txt line: lines): 1: 30, 2: 17
//     not credited: 1 line that looks like a kill line:
//       "Ann killed herself"
//     warning: rules.txt line 2 matched none of the 120 new lines
//       what to do: try the rule on a kill line, then fix or delete it
//     => 1 warning
//
// and a last line that sums them up. A block begins with its notes on
// the section's setting lines, which say how a line that holds more than
// its value is read ("note: config.ini line 9: Expire = \"30 days\" is
// read as 30"); they count neither as errors nor as warnings. Every stage
// of a section runs as in a cycle, a fatal error reported for its section;
// what a cycle writes (locks, the commit, the status file, the lists, the
// pages) is left out, and the status file is read without being created.
#include "check.h"

#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "checkcredits.h"
#include "checkfindings.h"
#include "config.h"
#include "errorlog.h"
#include "recover.h"
#include "section.h"
#include "textio.h"

namespace {

// What to do about a fatal error, by its kind; a kind without a row gets
// the general advice.
struct advice {
  errorKind kind;
  const char* fix;
};
constexpr advice kAdvice[] = {
    {errorKind::unknownKey,
     "correct the key's spelling (CONFIGURATION FILE in man fragladder lists "
     "every key), or delete the line"},
    {errorKind::missingValue, "give the key a value: key = value"},
    {errorKind::missingSetting,
     "add the setting to this section: every section gives its own settings, "
     "none is taken from another"},
    {errorKind::unknownEncoding,
     "write NameEncoding = utf-8 or NameEncoding = windows-1252"},
    {errorKind::badLogEncoding,
     "write LogEncoding = utf-16le, utf-16be or utf-8, or delete the line: "
     "the log's first bytes then tell"},
    {errorKind::sameFile, "give each of these files a path of its own"},
    {errorKind::sharedRating,
     "give each master list a rating file of its own: a rating file holds the "
     "players of one list"},
    {errorKind::sharedPlayerPages,
     "give each master list a PlayerPages folder of its own: a run removes "
     "the pages of players who are not on its list"},
    {errorKind::sharedLogAndList,
     "give this section lists of its own (a board of its own over the same "
     "log), or delete it: one section already counts this log into that list"},
    {errorKind::noLog,
     "check the Log setting (a relative path is taken from the folder "
     "fragladder runs in) and that this user may read the log"},
    {errorKind::cannotWrite,
     "the run writes this file: check that its folder exists, that this user "
     "may write there, and that the path names no folder"},
    {errorKind::cannotRead,
     "check that the file exists at this path (a relative path is taken from "
     "the folder fragladder runs in) and that this user may read it"},
    {errorKind::readFailed,
     "check the file's permissions and the disk it is on; the run would stop "
     "here rather than take it for an empty file"},
    {errorKind::badRewriteRule,
     "correct the rule (REWRITE RULES in man fragladder shows the forms)"},
    {errorKind::badTemplate,
     "put [weapon] after the last name's wording, at the template's end or "
     "before one character and [headshot] (KILL-MESSAGE FILE in man "
     "fragladder)"},
    {errorKind::badRating,
     "correct the line to a name, a colon and a rating such as 1012.50, or "
     "delete it: that player then starts at 1000"},
    {errorKind::unknownRankBy, "write RankBy = rating or percent"},
    {errorKind::database,
     "end the other program that writes the database, restore it from a "
     "backup, or move it aside to start a new one"},
    {errorKind::rankByNeedsRating,
     "name a rating file with Rating = FILE, or delete RankBy"},
    {errorKind::outOfMemory, "free memory, or check a smaller log"},
};

std::string fixFor(const fatalError& error, const configSettings& settings) {
  if (error.kind == errorKind::noTemplate) {
    return "write one template per kill message of the log into " +
           settings.Msg;
  }
  for (const advice& row : kAdvice) {
    if (row.kind == error.kind) return row.fix;
  }
  return "correct the cause above, then run fragladder --check again";
}

// The notes of the configuration file "path" (as shown) on the settings of
// a section: how a line that holds more than its value is read.
void reportSettingNotes(const std::string& path,
                        const std::vector<settingNote>& notes,
                        sectionBlock& block) {
  const std::string comment = "put words meant as a comment after a # or a ;";
  for (const settingNote& each : notes) {
    const std::string message = path + " line " + std::to_string(each.line) +
                                ": " + escaped(each.key) + " = \"" +
                                escaped(each.given) + "\" is read as ";
    switch (each.holds) {
      case settingNote::kind::path:
        block.note(message + "\"" + escaped(each.readAs) +
                       "\": a value ends at its first blank",
                   "a value cannot hold a blank: give the file a path "
                   "without one (move it, or link to it), or " +
                       comment);
        break;
      case settingNote::kind::word:
        block.note(message + "\"" + escaped(each.readAs) +
                       "\": a value ends at its first blank",
                   "write the value alone, and " + comment);
        break;
      case settingNote::kind::number:
        block.note(message + each.readAs,
                   "write the number alone, in digits, and " + comment);
        break;
    }
  }
}

// A log that the check leaves unread, "what" it is.
void noteUnreadLog(const std::string& path, const std::string& what,
                   sectionBlock& block) {
  block.note("the log " + escaped(path) + " is " + what +
                 ": a check does not read it, so that a run still gets "
                 "every line of it; nothing is said of its lines",
             "fragladder --explain 'LINE' shows what the section makes of a "
             "line of it");
}

// What a run would add to the section's database, and the database as it
// stands: its version and players, or why a run would refuse it.
void checkDatabase(const std::string& path, const killTally* tally,
                   sectionBlock& block) {
  const databaseState state = inspectDatabase(path);
  if (!state.problem.empty()) {
    block.error(state.problem, fixFor({errorKind::database, path, ""}, {}));
    return;
  }
  std::string line = "database " + escaped(path) + ": ";
  line += state.exists ? "version " + std::to_string(state.version) + ", " +
                             counted(state.players, "player", "players")
                       : "none yet, a run creates it";
  if (tally != nullptr) {
    const auto size = [](const auto& items) {
      return static_cast<int64_t>(items.size());
    };
    line += "; a run adds " +
            counted(size(tally->playerNames()), "player", "players") + ", " +
            counted(size(tally->weaponNames()), "weapon", "weapons") + ", " +
            counted(tally->pairs(), "pair", "pairs") + ", " +
            counted(tally->kills(), "kill", "kills");
  }
  block.add(line);
}

// What a check finds once the scan is done: the log's look, its figures
// and what they say of the templates and names, and the ignore patterns'
// limits; "known" are the master list's records before the scan.
void checkScan(const sectionState& state, const logLook& look,
               const std::vector<const playerRecord*>& known,
               sectionBlock& block) {
  const configSettings& settings = state.settings;
  if (!state.logUnread.empty()) {
    noteUnreadLog(settings.Log, state.logUnread, block);
    return;
  }
  const scanFigures& figures =
      state.set ? state.set->figures() : state.server->figures();
  if (!state.set) {
    checkLogLook(settings.Log, look, settings.LogEncoding, block);
  }
  reportScan(settings, *state.templates, figures, block,
             state.set ? &state.set->files() : nullptr);
  // The memory is read and changed only when new lines were.
  if (state.rules.rewrite &&
      figures.state != scanFigures::logState::unchanged) {
    reportMemory(*state.rules.rewrite, block);
  }
  checkNoKill(settings, *state.templates, figures, block);
  if (!settings.Database.empty()) {
    checkDatabase(settings.Database, state.tally.get(), block);
  }
  checkNewNames(namesAddedSince(*state.master, known), figures, block);
  // By now the patterns were asked about every name of both lists and
  // every new one.
  if (state.rules.names) {
    checkIgnoreLimits(escaped(settings.Ignore), *state.rules.names, block);
  }
}

// The section's stages as a dry run takes them, reported in "block" as
// they complete; a fatal error is thrown.
void checkSection(configFile& config, sectionBlock& block) {
  const configSettings& settings = config.settings();
  // A run locks these folders first and settles what a killed run left.
  const std::vector<std::string> records =
      commitRecordsBeside(writtenFiles(settings));
  for (const std::string& record : records) {
    block.warning("a run was killed while it replaced its files: " +
                      escaped(record) + " is left",
                  "run fragladder once: the next run completes that commit "
                  "(or undoes it) before it reads anything");
  }
  logLook look;
  // The master list's players before the scan, to tell the new ones by.
  std::vector<const playerRecord*> known;
  runSection(config, sectionMode::dryRun, true,
             [&](sectionStage stage, const sectionState& state) {
               if (stage == sectionStage::templates) {
                 look = lookAtLog(settings.Log);
                 checkTemplates(escaped(settings.Msg), *state.templates, block);
               } else if (stage == sectionStage::lists) {
                 known = recordsOf(*state.master);
               } else if (stage == sectionStage::scan && !records.empty()) {
                 // The files as they stand do not say what the commit
                 // holds: its lines would be counted here again.
                 block.add("figures: none until that commit is completed");
               } else if (stage == sectionStage::scan) {
                 checkScan(state, look, known, block);
                 known = {};
               }
             });
}

// Prints "block" under its heading, and what it comes to.
void printBlock(int number, const std::string& name,
                const sectionBlock& block) {
  std::string heading = "Section " + std::to_string(number);
  if (!name.empty()) heading += " \"" + escaped(name) + "\"";
  printLine(heading);
  for (const std::string& line : block.lines) printLine(line);
  // Notes say how a line is read: they leave a clean section clean.
  const std::string notes =
      block.notes > 0 ? counted(block.notes, "note", "notes") : "";
  if (block.errors == 0 && block.warnings == 0) {
    printLine("  => would run cleanly" +
              (notes.empty() ? "" : " (" + notes + ")"));
    return;
  }
  std::vector<std::string> counts;
  if (block.errors > 0) {
    counts.push_back(counted(block.errors, "error", "errors"));
  }
  if (block.warnings > 0) {
    counts.push_back(counted(block.warnings, "warning", "warnings"));
  }
  if (!notes.empty()) counts.push_back(notes);
  std::string verdict = "  =>";
  for (size_t i = 0; i < counts.size(); ++i) {
    verdict += (i == 0 ? " " : ", ") + counts[i];
  }
  printLine(verdict);
}

}  // namespace

int runCheck(const std::string& configPath) {
  configFile config;
  try {
    config.open(configPath);
  } catch (const fatalError& error) {
    printLine("error: " + error.message);
    std::string fix =
        "  what to do: run fragladder in the folder that holds " + configPath;
    if (configPath == "config.ini") {
      fix += ", or name the configuration file with -c FILE";
    }
    char* folder = ::getcwd(nullptr, 0);
    if (folder != nullptr) {
      fix += std::string(" (this run is in ") + escaped(folder) + ")";
      std::free(folder);
    }
    printLine(fix);
    printLine("Nothing checked: the configuration file cannot be read.");
    return 1;
  }
  int sections = 0;
  int failing = 0;
  for (;;) {
    sectionBlock block;
    bool read = false;
    try {
      if (config.readSection() != 1) break;
      read = true;
      ++sections;
      reportSettingNotes(escaped(configPath), config.notes(), block);
      try {
        checkSection(config, block);
      } catch (const std::bad_alloc&) {
        throw fatalError{errorKind::outOfMemory, "",
                         "Out of memory while checking the section"};
      }
    } catch (const fatalError& error) {
      // A section that could not be read is still one section; the notes
      // on the lines read before the error may well explain it.
      if (!read) {
        ++sections;
        reportSettingNotes(escaped(configPath), config.notes(), block);
      }
      block.error(error.message, fixFor(error, config.settings()));
      config.skipFailedSection();
    }
    printBlock(sections, config.settings().name, block);
    if (block.errors > 0 || block.warnings > 0) ++failing;
    config.clear();
  }
  config.close();
  if (failing == 0) {
    printLine("Checked " + counted(sections, "section", "sections") +
              ": every section would run cleanly.");
    return 0;
  }
  printLine("Checked " + counted(sections, "section", "sections") + ": " +
            counted(failing, "section needs", "sections need") + " attention.");
  return 1;
}

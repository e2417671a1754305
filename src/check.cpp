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
// and a last line that sums them up. Every stage of a section runs as in a
// cycle, a fatal error reported for its section; what a cycle writes (locks,
// the commit, the status file, the lists, the pages) is left out, and the
// status file is read without being created.
#include "check.h"

#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "checkfindings.h"
#include "config.h"
#include "errorlog.h"
#include "recover.h"
#include "section.h"
#include "textio.h"

namespace {

// What to do about a fatal error, by its kind.
std::string fixFor(const fatalError& error, const configSettings& settings) {
  switch (error.kind) {
    case errorKind::unknownKey:
      return "correct the key's spelling (CONFIGURATION FILE in man fragladder "
             "lists every key), or delete the line";
    case errorKind::missingValue:
      return "give the key a value: key = value";
    case errorKind::missingSetting:
      return "add the setting to this section: every section gives its own "
             "settings, none is taken from another";
    case errorKind::unknownEncoding:
      return "write NameEncoding = utf-8 or NameEncoding = windows-1252";
    case errorKind::sameFile:
      return "give each of these files a path of its own";
    case errorKind::sharedLogAndList:
      return "give this section lists of its own (a board of its own over "
             "the same log), or delete it: one section already counts this "
             "log into that list";
    case errorKind::noTemplate:
      return "write one template per kill message of the log into " +
             settings.Msg;
    case errorKind::noLog:
      return "check the Log setting (a relative path is taken from the "
             "folder fragladder runs in) and that this user may read the log";
    case errorKind::cannotWrite:
      return "the run writes this file: check that its folder exists, that "
             "this user may write there, and that the path names no folder";
    case errorKind::cannotRead:
      return "check that the file exists at this path (a relative path is "
             "taken from the folder fragladder runs in) and that this user "
             "may read it";
    case errorKind::readFailed:
      return "check the file's permissions and the disk it is on; the run "
             "would stop here rather than take it for an empty file";
    case errorKind::badRewriteRule:
      return "correct the rule (REWRITE RULES in man fragladder shows the "
             "forms)";
    case errorKind::badRating:
      return "correct the line to a name, a colon and a rating such as "
             "1012.50, or delete it: that player then starts at 1000";
    case errorKind::unknownRankBy:
      return "write RankBy = rating or percent";
    case errorKind::rankByNeedsRating:
      return "name a rating file with Rating = FILE, or delete RankBy";
    case errorKind::outOfMemory:
      return "free memory, or check a smaller log";
    case errorKind::configMissing:
    case errorKind::noSection:
    case errorKind::sharedList:
    case errorKind::writeFailed:
    case errorKind::badNameRule:
    case errorKind::refusedLink:
    case errorKind::untrustedConfig:
    case errorKind::lockFailed:
    case errorKind::commitRecord:
    case errorKind::cpuPath:
      break;
  }
  return "correct the cause above, then run fragladder --check again";
}

// The section's stages as a dry run takes them, reported in "block" as
// they complete; a fatal error is thrown.
void checkSection(configFile& config, sectionBlock& block) {
  const configSettings& settings = config.settings();
  // A run locks these folders first and settles what a killed run left.
  for (const std::string& record :
       commitRecordsBeside(writtenFiles(settings))) {
    block.warning("a run was killed while it replaced its files: " +
                      escaped(record) + " is left",
                  "run fragladder once: the next run completes that commit "
                  "(or undoes it) before it reads anything");
  }
  logLook look;
  runSection(config, sectionMode::dryRun, true,
             [&](sectionStage stage, const sectionState& state) {
               if (stage == sectionStage::templates) {
                 look = lookAtLog(settings.Log);
                 checkTemplates(escaped(settings.Msg), *state.templates, look,
                                block);
               } else if (stage == sectionStage::scan) {
                 checkLogLook(settings.Log, look, block);
                 reportScan(settings, *state.templates, state.server->figures(),
                            block);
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
  if (block.errors == 0 && block.warnings == 0) {
    printLine("  => would run cleanly");
    return;
  }
  std::string verdict = "  => ";
  if (block.errors > 0) verdict += counted(block.errors, "error", "errors");
  if (block.errors > 0 && block.warnings > 0) verdict += ", ";
  if (block.warnings > 0) {
    verdict += counted(block.warnings, "warning", "warnings");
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
      try {
        checkSection(config, block);
      } catch (const std::bad_alloc&) {
        throw fatalError{errorKind::outOfMemory, "",
                         "Out of memory while checking the section"};
      }
    } catch (const fatalError& error) {
      // A section that could not be read is still one section.
      if (!read) ++sections;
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

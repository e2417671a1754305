// The check of a configuration: every section run as a cycle would run it,
// up to its commit, writing nothing; and the figures line of a verbose run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "namerules.h"
#include "rewrite.h"

class playerList;
struct scanFigures;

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

// Runs every section of the configuration file "configPath" as a cycle
// would, up to but not including the commit, and prints a short block per
// section on standard output: its errors (with the message a run would
// give), the log's figures, the lines that look like kill lines but match
// no template, and warnings, each with what to do. Writes nothing: no list,
// status file, page, ERROR.txt, lock or temporary file. Goes on past a
// failing section. Returns 0 when every section would run cleanly, else 1.
int runCheck(const std::string& configPath);

// "<section>: 1,204 new lines, 87 kills, 3 deaths only, 2 new players, 0
// dropped by rules, 5 not credited": what a section's scan did, for a
// verbose run. "section" is the section's name.
std::string verboseLine(const std::string& section, const scanFigures& figures);

// "number" in decimal with a comma between groups of three digits
// ("1,204").
std::string withCommas(int64_t number);

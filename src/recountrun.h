// Counting sections' logs again from the command line (--recount).
#pragma once

#include <optional>
#include <string>

class configFile;

// Counts the whole log of every section of the configuration file
// "configPath", read with "config" (of the sections named "section" only,
// when given), again into its master list and ratings, with today's
// templates, rules and name rules, and commits each section as a run does.
// A master list that several sections share is rebuilt from all their
// logs: the first of them starts it from nothing, the later ones add to it;
// so recounting one of them alone is refused. After each section a line
// tells the master list's players, kills and deaths before and after, and
// one what became of the daily list. With "keepGoing" a section's fatal
// error is recorded and the others go on. Returns the exit status: 0 after
// "ALL DONE", 1 when a section failed.
int runRecount(configFile& config, const std::string& configPath,
               const std::optional<std::string>& section, bool keepGoing);

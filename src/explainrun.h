// The explanation of log lines from the command line (--explain).
#pragma once

#include <optional>
#include <string>
#include <vector>

class configFile;

// Explains "lines", or each line of standard input when there are none,
// with the rules and templates of the section named "section" (the first
// when none is given) of the configuration file "configPath": a heading,
// then a block per line. Reads, writes nothing: no list, status file, page
// or ERROR.txt (a fatal error goes to standard error only), and takes no
// lock. No such section is fatal. Returns the exit status, 0.
int runExplain(configFile& config, const std::string& configPath,
               const std::optional<std::string>& section,
               const std::vector<std::string>& lines);

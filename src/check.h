// The check of a configuration: every section run as a cycle would run it,
// up to its commit, writing nothing.
#pragma once

#include <string>

// Runs every section of the configuration file "configPath" as a cycle
// would, up to but not including the commit, and prints a short block per
// section on standard output: its errors (with the message a run would
// give), the log's figures, the lines that look like kill lines but match
// no template, and warnings, each with what to do. Writes nothing: no list,
// status file, page, ERROR.txt, lock or temporary file. Goes on past a
// failing section. Returns 0 when every section would run cleanly, else 1.
int runCheck(const std::string& configPath);

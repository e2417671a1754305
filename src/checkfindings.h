// What a check finds in a section: the block of lines it prints, and the
// findings about the log's first bytes, the templates and the scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "killmsg.h"
#include "logset.h"
#include "namerules.h"
#include "serverlog.h"

// Lines of a block: every message is shown as it stands, with what to do.
struct sectionBlock {
  std::vector<std::string> lines;
  int errors = 0;
  int warnings = 0;
  int notes = 0;  // how a line is read: neither an error nor a warning

  void add(std::string line) { lines.push_back("  " + std::move(line)); }
  void error(const std::string& message, const std::string& fix) {
    add("error: " + message);
    add("  what to do: " + fix);
    ++errors;
  }
  void warning(const std::string& message, const std::string& fix) {
    add("warning: " + message);
    add("  what to do: " + fix);
    ++warnings;
  }
  void note(const std::string& message, const std::string& fix) {
    add("note: " + message);
    add("  what to do: " + fix);
    ++notes;
  }
};

// Counted words: "1 line", "2 lines".
std::string counted(int64_t number, std::string_view one,
                    std::string_view many);

// "text" for a terminal, as --explain shows it (see escapedText): printable
// ASCII and valid UTF-8 as they stand, but invisible and direction
// characters as \u{NNNN}; a backslash and a quote behind a backslash, tabs,
// carriage returns and line feeds as \t, \r and \n, every other byte as \xHH.
std::string escaped(std::string_view text);

// What the first bytes of a log say about its encoding and line ends.
struct logLook {
  // UTF-16 for a byte-order mark, or a NUL every other byte (see
  // sniffEncoding).
  logEncoding encoding = logEncoding::utf8;
  bool carriageReturnsOnly = false;  // carriage returns, no line feed
};

// Looks at the first 64 KiB of the log "path", when it is a regular file.
// A log that cannot be read looks like nothing in particular.
logLook lookAtLog(const std::string& path);

// The warnings about the templates of the kill-message file "path" (as
// shown): lines that give no template, and templates that an earlier one
// always wins against. (A carriage return before a newline ends a line in
// the file and in the log alike: no template's fit depends on it.)
void checkTemplates(const std::string& path, const killMsg& templates,
                    sectionBlock& block);

// How a log "path" whose first bytes look like UTF-16 is read, as its
// first bytes or "setting" (the section's LogEncoding) say: a note, or a
// warning when LogEncoding = utf-8 has it read as bytes; and the warning
// about lines ended by carriage returns alone.
void checkLogLook(const std::string& path, const logLook& look,
                  const std::string& setting, sectionBlock& block);

// The log's state, the scan's figures and its warnings: the credits, the
// templates that matched, the lines that look like kill lines but matched
// none, and the rules that matched nothing (a warning when no kill was
// credited, unless creditedNoKill gives a warning of its own).
// For a log set, "files" lists its files by their roles after the first
// line (see reportSetFiles).
void reportScan(const configSettings& settings, const killMsg& templates,
                const scanFigures& figures, sectionBlock& block,
                const logSetFiles* files = nullptr);

// The files of a log set, one role a line: the finished ones as a count
// with the first and last names, the file in hand and where it was found,
// the one read again for having shrunk or been replaced in place, a
// compressed one cut short, the new ones with their sizes and those that
// wait with why, the first few of each by name and then a count.
void reportSetFiles(const logSetFiles& files, sectionBlock& block);

// What the rewrite rules "rules" remember at the end of the new lines, in
// one line ("rules' memory: name 12 entries; flags set: warmup"); nothing
// for rules that remember nothing.
void reportMemory(const rewriteRules& rules, sectionBlock& block);

// The warnings about the patterns of the ignore file "path" (as shown)
// that gave up on names, as "names" counted them: each such name was kept
// on the lists.
void checkIgnoreLimits(const std::string& path, const nameRules& names,
                       sectionBlock& block);

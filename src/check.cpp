// The check of a configuration, and the figures line of a verbose run.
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config.h"
#include "errorlog.h"
#include "killmsg.h"
#include "namerules.h"
#include "players.h"
#include "rating.h"
#include "recover.h"
#include "rewrite.h"
#include "serverlog.h"
#include "stagedfile.h"
#include "textio.h"

namespace {

// Lines of a block: every message is shown as it stands, with what to do.
struct sectionBlock {
  std::vector<std::string> lines;
  int errors = 0;
  int warnings = 0;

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
};

// Counted words: "1 line", "2 lines".
std::string counted(int64_t number, std::string_view one,
                    std::string_view many) {
  return withCommas(number) + " " + std::string(number == 1 ? one : many);
}

// "text" for a terminal: printable ASCII and valid UTF-8 as they stand (but
// the C1 controls), a backslash and a quote behind a backslash, tabs,
// carriage returns and line feeds as \t, \r and \n, every other byte as \xHH.
std::string escaped(std::string_view text) {
  std::string shown;
  auto hex = [&shown](unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    shown += "\\x";
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 15];
  };
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\' || byte == '"') {
      shown += '\\';
      shown += static_cast<char>(byte);
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte >= 0x20 && byte < 0x7f) {
      shown += static_cast<char>(byte);
    } else if (byte >= 0xc2 && byte <= 0xf4) {
      // A UTF-8 sequence: its length by its first byte, each later byte
      // 10xxxxxx; a C1 control (U+0080 to U+009F) is escaped.
      const size_t length = byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
      bool valid = i + length <= text.size();
      for (size_t k = 1; valid && k < length; ++k) {
        valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
      }
      if (valid && byte == 0xc2 &&
          static_cast<unsigned char>(text[i + 1]) < 0xa0) {
        valid = false;
      }
      if (valid) {
        shown.append(text.substr(i, length));
        i += length;
        continue;
      }
      hex(byte);
    } else {
      hex(byte);
    }
    ++i;
  }
  return shown;
}

// What the first bytes of a log say about its encoding and line ends.
struct logLook {
  bool utf16 = false;  // a byte-order mark, or a NUL every other byte
  bool carriageReturnsOnly = false;  // carriage returns, no line feed
  bool windowsLineEnds = false;      // a carriage return before a line feed
};

// Looks at the first 64 KiB of the log "path", when it is a regular file.
logLook lookAtLog(const std::string& path) {
  logLook look;
  // A FIFO is not even opened: its writer would lose a reader.
  struct stat named;
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    return look;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return look;
  struct stat info;
  std::vector<unsigned char> bytes(64 * 1024);
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    got = ::read(fd, bytes.data(), bytes.size());
  }
  ::close(fd);
  if (got <= 0) return look;
  bytes.resize(static_cast<size_t>(got));
  if (bytes.size() >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) ||
                            (bytes[0] == 0xfe && bytes[1] == 0xff))) {
    look.utf16 = true;
  }
  // Text of ASCII characters in UTF-16 has a NUL in every other byte.
  const size_t sampled = std::min<size_t>(bytes.size(), 512) & ~size_t{1};
  if (sampled >= 8) {
    size_t evenNuls = 0;
    size_t oddNuls = 0;
    for (size_t i = 0; i < sampled; i += 2) {
      evenNuls += bytes[i] == 0;
      oddNuls += bytes[i + 1] == 0;
    }
    const size_t pairs = sampled / 2;
    if (evenNuls * 10 >= pairs * 9 || oddNuls * 10 >= pairs * 9) {
      look.utf16 = true;
    }
  }
  const auto begin = bytes.begin();
  const auto end = bytes.end();
  const bool lineFeeds = std::find(begin, end, '\n') != end;
  const bool returns = std::find(begin, end, '\r') != end;
  look.carriageReturnsOnly = returns && !lineFeeds;
  const unsigned char crlf[] = {'\r', '\n'};
  look.windowsLineEnds =
      std::search(begin, end, std::begin(crlf), std::end(crlf)) != end;
  return look;
}

// Lines of a file named in the form "messages.txt lines 1, 2 and 5", the
// first few only.
std::string linesOf(const std::string& path, const std::vector<int64_t>& at) {
  constexpr size_t kShown = 5;
  std::string text = path + (at.size() == 1 ? " line " : " lines ");
  for (size_t i = 0; i < at.size() && i < kShown; ++i) {
    if (i > 0) text += i + 1 == at.size() ? " and " : ", ";
    text += std::to_string(at[i]);
  }
  if (at.size() > kShown) {
    text += " and " + std::to_string(at.size() - kShown) + " more";
  }
  return text;
}

// Whether a template's file line ended in a carriage return: the return is
// then its second delimiter, or the last character of its last text.
bool endsInCarriageReturn(const killTemplate& each) {
  if (each.secondDelimiter == '\r' && each.secondText.empty()) return true;
  const std::string& last =
      each.secondDelimiter == '\0' ? each.firstText : each.secondText;
  return !last.empty() && last.back() == '\r';
}

// The warnings about the templates themselves: lines that give no
// template, templates that cannot fit the log's lines, and templates that
// an earlier one always wins against.
void checkTemplates(const std::string& path, const killMsg& templates,
                    const logLook& log, sectionBlock& block) {
  if (!templates.rejectedLines().empty()) {
    const bool one = templates.rejectedLines().size() == 1;
    block.warning(linesOf(path, templates.rejectedLines()) +
                      (one ? " is" : " are") +
                      " no template and can never match",
                  "write the kill line's wording with [name1] for the killer "
                  "and [name2] for the victim, as in \"[name1] killed "
                  "[name2]\", or delete the line");
  }
  std::vector<int64_t> returns;
  std::vector<int64_t> emptyFirst;
  for (const killTemplate& each : templates) {
    if (endsInCarriageReturn(each)) returns.push_back(each.line);
    if (each.firstText.empty()) emptyFirst.push_back(each.line);
  }
  if (!returns.empty() && !log.windowsLineEnds) {
    const bool one = returns.size() == 1;
    block.warning(linesOf(path, returns) + (one ? " ends" : " end") +
                      " in a carriage return (a file saved with Windows "
                      "line ends), which the log's lines do not: " +
                      (one ? "it" : "they") + " can never match",
                  "save " + path +
                      " with Unix line ends (for instance: sed -i 's/\\r$//' " +
                      path + ")");
  }
  if (!emptyFirst.empty()) {
    block.warning(linesOf(path, emptyFirst) +
                      (emptyFirst.size() == 1 ? " has" : " have") +
                      " no wording after the first tag, so any line with "
                      "its first delimiter fits and gives nonsense names",
                  "write the wording that follows the first name in the kill "
                  "line, as in \"[name1] killed [name2]\"");
  }
  // A template that ends with its second name matches every line in which
  // its first text follows its first delimiter: a later template of the
  // same first delimiter whose first text begins with that text never
  // gets a line. So does a later copy of any template. Each template is
  // looked up by its first text's beginnings, at most 80 of them.
  struct wordingKey {
    char delimiter;
    std::string text;
    bool operator==(const wordingKey&) const = default;
  };
  struct hashKey {
    size_t operator()(const wordingKey& key) const {
      return std::hash<std::string>()(key.text) ^
             static_cast<unsigned char>(key.delimiter);
    }
  };
  std::unordered_map<wordingKey, int64_t, hashKey> endsWithName;
  std::unordered_map<std::string, int64_t> whole;
  for (const killTemplate& each : templates) {
    int64_t winner = 0;
    for (size_t length = 0; length <= each.firstText.size() && winner == 0;
         ++length) {
      auto found = endsWithName.find(
          {each.firstDelimiter, each.firstText.substr(0, length)});
      if (found != endsWithName.end()) winner = found->second;
    }
    std::string shape;
    shape += each.firstDelimiter;
    shape += each.secondDelimiter;
    shape += each.firstText;
    shape += '\0';
    shape += each.secondText;
    if (winner == 0) {
      auto same = whole.find(shape);
      if (same != whole.end()) winner = same->second;
    }
    if (winner != 0) {
      block.warning(path + " line " + std::to_string(each.line) +
                        " never gets a line: line " + std::to_string(winner) +
                        " matches every line it would",
                    "move line " + std::to_string(each.line) + " above line " +
                        std::to_string(winner) + ", or delete it");
    }
    whole.emplace(shape, each.line);
    if (each.secondDelimiter == '\0') {
      endsWithName.emplace(wordingKey{each.firstDelimiter, each.firstText},
                           each.line);
    }
  }
}

// The log's lines, and how they stand against the status file.
std::string logLine(const std::string& path, const scanFigures& figures) {
  std::string text = "log " + escaped(path) + ": " +
                     counted(figures.logLines, "line", "lines") + ", ";
  switch (figures.state) {
    case scanFigures::logState::unchanged:
      return text + "unchanged since the last run: nothing new to read";
    case scanFigures::logState::firstRead:
      return text + "all new (no line counted before)";
    case scanFigures::logState::grown:
      return text + withCommas(figures.newLines) + " new since the last run";
    case scanFigures::logState::replaced:
      return text +
             "replaced or cut back since the last run: counted again from "
             "its top";
  }
  return text;
}

// The figures of the scan, and its warnings.
void reportScan(const configSettings& settings, const killMsg& templates,
                const scanFigures& figures, sectionBlock& block) {
  block.add(logLine(settings.Log, figures));
  if (figures.state == scanFigures::logState::unchanged) return;
  std::string credited =
      "credited: " + counted(figures.kills, "kill", "kills") + ", " +
      withCommas(figures.deathsOnly) + " deaths only, " +
      counted(figures.newPlayers, "new player", "new players");
  if (figures.ignored > 0) {
    credited += "; " + counted(figures.ignored, "kill line", "kill lines") +
                " naming an ignored player";
  }
  block.add(credited);
  if (!settings.Rewrite.empty()) {
    block.add("dropped by rules: " + counted(figures.dropped, "line", "lines"));
  }
  // The templates that matched, the busiest first.
  std::vector<std::pair<int64_t, size_t>> busy;
  for (size_t i = 0; i < figures.perTemplate.size(); ++i) {
    if (figures.perTemplate[i] > 0)
      busy.emplace_back(figures.perTemplate[i], i);
  }
  if (!busy.empty()) {
    std::stable_sort(
        busy.begin(), busy.end(),
        [](const auto& a, const auto& b) { return a.first > b.first; });
    constexpr size_t kShown = 8;
    std::string byTemplate =
        "kill lines by template (" + escaped(settings.Msg) + " line: lines):";
    for (size_t i = 0; i < busy.size() && i < kShown; ++i) {
      const killTemplate& each = templates.begin()[busy[i].second];
      byTemplate += (i == 0 ? " " : ", ") + std::to_string(each.line);
      if (busy[i].second == kLastCountedTemplate) byTemplate += " and later";
      byTemplate += ": " + withCommas(busy[i].first);
    }
    if (busy.size() > kShown) {
      byTemplate += ", " + std::to_string(busy.size() - kShown) + " more";
    }
    block.add(byTemplate);
  }
  if (figures.notCredited == 0) {
    block.add("not credited: no line that looks like a kill line");
  } else {
    block.add(
        "not credited: " +
        counted(figures.notCredited, "line that looks", "lines that look") +
        " like a kill line but matched no template" +
        (figures.notCredited > 1 ? ", such as:" : ":"));
    for (const std::string& example : figures.examples) {
      const bool cut = example.size() > kLogLineLength;
      block.add("  \"" +
                escaped(std::string_view(example).substr(0, kLogLineLength)) +
                (cut ? "...\"" : "\""));
    }
  }
  // A rule that matched none of the new lines is listed; it is a warning
  // when no new line was credited either: then the rule is likely what
  // keeps the kill lines from the templates. Rules for the rare line (a
  // tab in a name, a log written on Windows) match nothing in most logs.
  std::vector<int64_t> unused;
  for (const rewriteRules::ruleUse& rule : figures.rules) {
    if (rule.matched == 0) unused.push_back(rule.line);
  }
  if (unused.empty() || figures.newLines == 0) return;
  const std::string rules = linesOf(escaped(settings.Rewrite), unused);
  const std::string none = " matched none of the " +
                           counted(figures.newLines, "new line", "new lines");
  if (figures.kills + figures.deathsOnly + figures.ignored > 0) {
    block.add("rules unused: " + rules + none);
    return;
  }
  block.warning(rules + none + ", and no kill was credited",
                "try the rules on one of the log's kill lines, then fix or "
                "delete the ones that should match");
}

// What to do about a fatal error, by its kind.
std::string fixFor(const fatalError& error, const configSettings& settings) {
  switch (error.kind) {
    case errorKind::unknownKey:
      return "correct the key's spelling (the README's configuration table "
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
      return "correct the rule (the README's rewrite rules section shows the "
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
    case errorKind::writeFailed:
    case errorKind::badNameRule:
    case errorKind::refusedLink:
    case errorKind::lockFailed:
    case errorKind::commitRecord:
    case errorKind::cpuPath:
      break;
  }
  return "correct the cause above, then run fragladder --check again";
}

// Reads "path" as a page template would be read, to its end.
void readTemplate(const std::string& path) {
  if (!forEachPiece(path, kPieceLength, [](std::string_view) {})) {
    throw fatalError{errorKind::cannotRead, path, "Cannot open " + path};
  }
}

// The stages of one section, up to the commit; a fatal error is raised.
void runStages(const configSettings& settings, sectionBlock& block) {
  const std::vector<std::string> written = writtenFiles(settings);
  // A run locks these folders first and settles what a killed run left.
  for (const std::string& record : commitRecordsBeside(written)) {
    block.warning("a run was killed while it replaced its files: " +
                      escaped(record) + " is left",
                  "run fragladder once: the next run completes that commit "
                  "(or undoes it) before it reads anything");
  }
  const sectionRules rules = readSectionRules(settings);
  const logLook look = lookAtLog(settings.Log);
  auto templates = std::make_unique<killMsg>(settings.Msg);
  checkTemplates(escaped(settings.Msg), *templates, look, block);

  auto daily = std::make_unique<playerList>();
  daily->load(settings.Daily, settings.Expire);
  auto master = std::make_unique<playerList>();
  master->load(settings.List, settings.Expire);
  // A rating file is read as a run reads it: a malformed line is an error.
  if (!settings.Rating.empty()) ratingFile().load(settings.Rating, *master);
  // The name rules apply to the loaded lists as in a run: new players are
  // counted against the list the run would credit.
  if (rules.names) {
    applyNames(*rules.names, *daily);
    applyNames(*rules.names, *master);
  }

  serverLog server(settings.Log, settings.Status);
  server.checkOnly();
  server.process(*templates, *master, *daily, rules.rewrite.get(),
                 rules.names.get());
  if (look.utf16) {
    block.warning("the log " + escaped(settings.Log) +
                      " looks like UTF-16 text (a byte-order mark, or a NUL "
                      "in every other byte): no template can match its lines",
                  "have the server write its log in UTF-8, or convert it "
                  "(iconv -f UTF-16 -t UTF-8) into a file that Log names");
  }
  if (look.carriageReturnsOnly) {
    block.warning("the log " + escaped(settings.Log) +
                      " ends its lines with carriage returns only: it is "
                      "read as one long line",
                  "have the server end its lines with line feeds, or "
                  "convert it (tr '\\r' '\\n') into a file that Log names");
  }
  reportScan(settings, *templates, server.figures(), block);

  // The files the run would stage, in its order, with its messages.
  auto writable = [](const std::string& path, const std::string& failure,
                     bool withErrno) {
    if (couldStage(path)) return;
    const int error = errno;
    throw fatalError{
        errorKind::cannotWrite, path,
        failure + path + (withErrno ? " error=" + std::to_string(error) : "")};
  };
  writable(settings.List, "Error opening ", false);
  writable(settings.Daily, "Error opening ", false);
  writable(settings.Status, "Cannot open ", false);
  if (!settings.Rating.empty()) {
    writable(settings.Rating, "Error opening ", false);
  }
  readTemplate(settings.ListTmpl);
  writable(settings.HtmList, "Cannot open ", true);
  readTemplate(settings.DailyTmpl);
  writable(settings.HtmDaily, "Cannot open ", true);
  for (const std::string* json : {&settings.JsonList, &settings.JsonDaily}) {
    if (!json->empty()) writable(*json, "Cannot open ", true);
  }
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

std::string withCommas(int64_t number) {
  const bool negative = number < 0;
  std::string digits = std::to_string(number);
  if (negative) digits.erase(0, 1);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return negative ? "-" + text : text;
}

std::string verboseLine(const std::string& section,
                        const scanFigures& figures) {
  return section + ": " + withCommas(figures.newLines) + " new lines, " +
         withCommas(figures.kills) + " kills, " +
         withCommas(figures.deathsOnly) + " deaths only, " +
         withCommas(figures.newPlayers) + " new players, " +
         withCommas(figures.dropped) + " dropped by rules, " +
         withCommas(figures.notCredited) + " not credited";
}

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
        runStages(config.settings(), block);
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

std::vector<std::string> writtenFiles(const configSettings& settings) {
  std::vector<std::string> written = {settings.List, settings.Daily,
                                      settings.Status, settings.HtmList,
                                      settings.HtmDaily};
  for (const std::string* optional :
       {&settings.JsonList, &settings.JsonDaily, &settings.Rating}) {
    if (!optional->empty()) written.push_back(*optional);
  }
  return written;
}

sectionRules readSectionRules(const configSettings& settings) {
  sectionRules rules;
  if (!settings.Rewrite.empty()) {
    rules.rewrite = std::make_unique<rewriteRules>(
        rewriteRules::readFile(settings.Rewrite));
  }
  if (!settings.Ignore.empty() || !settings.Aliases.empty()) {
    rules.names = std::make_unique<nameRules>();
    if (!settings.Ignore.empty()) rules.names->readIgnore(settings.Ignore);
    if (!settings.Aliases.empty()) rules.names->readAliases(settings.Aliases);
  }
  return rules;
}

void applyNames(const nameRules& names, playerList& players) {
  nameRules::matchSpace space;
  players.remapNames(
      [&](std::string_view name) { return names.nameFor(name, space); });
}

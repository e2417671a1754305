// What a check finds in a section; see checkfindings.h.
#include "checkfindings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checkcredits.h"
#include "explain.h"
#include "rewrite.h"
#include "safepath.h"
#include "textio.h"

// Turns what a check has gathered about one section into the lines, notes and warnings of the
// sectionBlock that the caller passes in. The functions keep no state between calls, so the order
// of the calls is the order in the block. lookAtLog samples the start of a log, and its result is
// meant for checkLogLook. reportScan leads the private report functions through a scan's figures
// and leaves early when the log is unchanged. It shares creditedNoKill with checkNoKill, so that a
// long log without kills is not warned about twice.
std::string counted(int64_t number, std::string_view one,
                    std::string_view many) {
  return withCommas(number) + " " + std::string(number == 1 ? one : many);
}

// As --explain shows text, so that what a check quotes of a name reads the
// same there, invisible and direction characters spelt out.
std::string escaped(std::string_view text) { return escapedText(text); }

// Reads one sample of at most 64 KiB from the start of the log and judges the encoding and the
// line ends by it alone. A path that is missing, unreadable, empty or no regular file gives the
// logLook as it was constructed, so the caller can't tell these cases apart from the result.
logLook lookAtLog(const std::string& path) {
  logLook look;
  // A FIFO is not even opened: its writer would lose a reader.
  struct stat named;
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    return look;
  }
  // The name may have come to mean another file since the stat above. O_NONBLOCK keeps this open
  // from waiting for a writer should it be a FIFO by now.
  const ownedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.isOpen()) return look;
  struct stat info;
  std::vector<unsigned char> bytes(64 * 1024);
  ssize_t got = -1;
  // Asks again about the file that was really opened, since the stat above spoke of whatever the
  // name meant then. When this fails, "got" stays -1 and the look is returned as for a failed
  // read.
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    got = ::read(fd.get(), bytes.data(), bytes.size());
  }
  // Covers both a failed read (-1) and an empty file (0), neither of which has bytes to judge.
  if (got <= 0) return look;
  // Cuts the buffer to what was read; otherwise the zero bytes it was filled with would count as
  // NULs of the log in the tests below.
  bytes.resize(static_cast<size_t>(got));
  look.encoding = sniffEncoding(
      {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  const auto begin = bytes.begin();
  const auto end = bytes.end();
  const bool lineFeeds = std::find(begin, end, '\n') != end;
  const bool returns = std::find(begin, end, '\r') != end;
  // A log with "\r\n" ends holds both bytes and is not meant here. The search goes byte by byte,
  // which finds the line feeds of UTF-16 text too, as one of their two bytes is 0x0A.
  look.carriageReturnsOnly = returns && !lineFeeds;
  return look;
}

namespace {

// Lines of a file named in the form "messages.txt lines 1, 2 and 5", the
// first few only.
std::string linesOf(const std::string& path, const std::vector<int64_t>& at) {
  // Callers pass at least one line number. Five numbers read "1, 2, 3, 4 and 5"; seven read "1, 2,
  // 3, 4, 5 and 2 more", since the " and " inside the loop is kept for the last number of the
  // whole list. "path" goes in as given, so escaping it is up to the caller.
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

// The warnings about the template file's lines: lines that give no
// template, and templates that cannot fit the log's lines.
void checkTemplateLines(const std::string& path, const killMsg& templates,
                        sectionBlock& block) {
  // Rejected lines gave no killTemplate, so they come from a list of their own and the loop over
  // the templates below does not meet them.
  if (!templates.rejectedLines().empty()) {
    const bool one = templates.rejectedLines().size() == 1;
    block.warning(linesOf(path, templates.rejectedLines()) +
                      (one ? " is" : " are") +
                      " no template and can never match",
                  "write the kill line's wording with [name1] for the killer "
                  "and [name2] for the victim, as in \"[name1] killed "
                  "[name2]\", or delete the line");
  }
  // These are templates in use, unlike the rejected lines: the warning does not take them out of
  // the scan.
  std::vector<int64_t> emptyFirst;
  for (const killTemplate& each : templates) {
    if (each.firstText.empty()) emptyFirst.push_back(each.line);
  }
  if (!emptyFirst.empty()) {
    block.warning(linesOf(path, emptyFirst) +
                      (emptyFirst.size() == 1 ? " has" : " have") +
                      " no wording after the first tag, so any line with "
                      "its first delimiter fits and gives nonsense names",
                  "write the wording that follows the first name in the kill "
                  "line, as in \"[name1] killed [name2]\"");
  }
}

// The warnings about templates that an earlier one always wins against.
void checkShadowedTemplates(const std::string& path, const killMsg& templates,
                            sectionBlock& block) {
  // A template that ends with its second name matches every line in which
  // its first text follows its first delimiter: a later template of the
  // same first delimiter whose first text begins with that text never
  // gets a line. So does a later copy of any template. Each template is
  // looked up by its first text's beginnings, at most 80 of them.
  struct wordingKey {
    // The first delimiter is part of the key because a template wins only against later ones with
    // the same delimiter, whatever their wording.
    char delimiter;
    std::string text;
    bool operator==(const wordingKey&) const = default;
  };
  // Equal keys must give equal hashes, so this may use only what operator== compares: the text and
  // the delimiter.
  struct hashKey {
    size_t operator()(const wordingKey& key) const {
      return std::hash<std::string>()(key.text) ^
             static_cast<unsigned char>(key.delimiter);
    }
  };
  // Holds the templates met so far that end with their second name, each with its line. "whole"
  // holds every template met so far by its complete shape. Both are filled in file order, so a
  // template is compared with earlier ones only.
  std::unordered_map<wordingKey, int64_t, hashKey> endsWithName;
  std::unordered_map<std::string, int64_t> whole;
  for (const killTemplate& each : templates) {
    // 0 stands for "no winner", which relies on the templates' lines being counted from 1.
    int64_t winner = 0;
    for (size_t length = 0; length <= each.firstText.size() && winner == 0;
         ++length) {
      auto found = endsWithName.find(
          {each.firstDelimiter, each.firstText.substr(0, length)});
      if (found != endsWithName.end()) winner = found->second;
    }
    std::string shape;
    // The delimiters take one character each and a NUL parts the two texts, so that "ab" with "c"
    // and "a" with "bc" give different shapes.
    shape += each.firstDelimiter;
    shape += each.secondDelimiter;
    shape += each.firstText;
    shape += '\0';
    shape += each.secondText;
    // Needed for copies that the search by beginnings misses: templates with wording after the
    // second name are not in endsWithName.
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
    // A NUL as second delimiter marks a template with nothing after its second name. Others stay
    // out of this map, as the text they still ask for lets lines pass on to later templates.
    if (each.secondDelimiter == '\0') {
      endsWithName.emplace(wordingKey{each.firstDelimiter, each.firstText},
                           each.line);
    }
  }
}

}  // namespace

// One template can show up in both parts: an empty first text is warned about in the first, and if
// the template also ends with its second name, the second reports every later template of the same
// first delimiter as shadowed by an earlier one.
void checkTemplates(const std::string& path, const killMsg& templates,
                    sectionBlock& block) {
  checkTemplateLines(path, templates, block);
  checkShadowedTemplates(path, templates, block);
}

// Adds at most one message on the encoding. A setting other than automatic and utf-8 is noted
// whatever the first bytes look like; the look counts when the setting is automatic, or when it is
// utf-8 and the bytes say otherwise. A log that looks like UTF-8 under either of these two gives
// no message.
void checkLogLook(const std::string& path, const logLook& look,
                  const std::string& setting, sectionBlock& block) {
  logEncoding named = logEncoding::automatic;
  encodingNamed(setting, named);
  if (named == logEncoding::utf8 && look.encoding != logEncoding::utf8) {
    block.warning("the log " + escaped(path) +
                      " looks like UTF-16 text (a byte-order mark, or a NUL "
                      "in every other byte), but LogEncoding = utf-8 has its "
                      "bytes read as they stand: no template can match its "
                      "lines",
                  "delete LogEncoding = utf-8: the log is then read as the "
                  "UTF-16 its first bytes show");
  } else if (named != logEncoding::automatic && named != logEncoding::utf8) {
    block.note("the log " + escaped(path) + " is read as " +
                   std::string(encodingName(named)) +
                   ", as LogEncoding says, and its lines are matched and "
                   "kept in the status file as UTF-8",
               "nothing");
  } else if (look.encoding != logEncoding::utf8) {
    block.note(
        "the log " + escaped(path) + " is read as " +
            std::string(encodingName(look.encoding)) +
            " (its first bytes show a byte-order mark, or a NUL in "
            "every other byte), and its lines are matched and kept "
            "in the status file as UTF-8",
        "nothing; LogEncoding = " + std::string(encodingName(look.encoding)) +
            " names it, should its first bytes ever not show it");
  }
  // Stands apart from the chain above, so this warning can come in addition to one on the
  // encoding.
  if (look.carriageReturnsOnly) {
    block.warning("the log " + escaped(path) +
                      " ends its lines with carriage returns only: it is "
                      "read as one long line",
                  "have the server end its lines with line feeds, or "
                  "convert it (tr '\\r' '\\n') into a file that Log names");
  }
}

namespace {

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

// "log set PATTERNS: ..." as logLine says it of one log, the lines being
// those of the file in hand.
std::string logSetLine(const std::string& patterns,
                       const scanFigures& figures) {
  // Gives no count of all lines, as the figures are those of one file of the set. A replaced file
  // falls under the default here; reportSetFiles names it in a line of its own.
  std::string text = "log set " + escaped(patterns) + ": ";
  switch (figures.state) {
    case scanFigures::logState::firstRead:
      return text + counted(figures.newLines, "line", "lines") +
             ", all new (no line counted before)";
    case scanFigures::logState::grown:
      return text + withCommas(figures.newLines) + " new since the last run";
    default:
      return text + "nothing new to read since the last run";
  }
}

// The credits of the scan.
void reportCredits(const configSettings& settings, const scanFigures& figures,
                   sectionBlock& block) {
  std::string credited =
      "credited: " + counted(figures.kills, "kill", "kills") + ", " +
      withCommas(figures.deathsOnly) + " deaths only, " +
      counted(figures.newPlayers, "new player", "new players");
  if (figures.ignored > 0) {
    credited += "; " + counted(figures.ignored, "kill line", "kill lines") +
                " naming an ignored player";
  }
  block.add(credited);
  // With rules in use the count is shown even when it is 0, which tells the user that the rules
  // dropped nothing.
  if (!settings.Rewrite.empty()) {
    block.add("dropped by rules: " + counted(figures.dropped, "line", "lines"));
  }
}

// The templates that matched, the busiest first.
void reportTemplatesUsed(const configSettings& settings,
                         const killMsg& templates, const scanFigures& figures,
                         sectionBlock& block) {
  // Pairs of a line count and the template's index. The index is needed after the sort to find the
  // template again.
  std::vector<std::pair<int64_t, size_t>> busy;
  for (size_t i = 0; i < figures.perTemplate.size(); ++i) {
    if (figures.perTemplate[i] > 0)
      busy.emplace_back(figures.perTemplate[i], i);
  }
  if (busy.empty()) return;
  // A stable sort keeps templates with equal counts in file order: counts of 5, 9 and 5 come out
  // as the second, the first and the third template.
  std::stable_sort(busy.begin(), busy.end(), [](const auto& a, const auto& b) {
    return a.first > b.first;
  });
  constexpr size_t kShown = 8;
  std::string byTemplate =
      "kill lines by template (" + escaped(settings.Msg) + " line: lines):";
  for (size_t i = 0; i < busy.size() && i < kShown; ++i) {
    // perTemplate is indexed by a template's place in "templates", so both must stem from the same
    // scan; another template list would give wrong lines or reach past its end.
    const killTemplate& each = templates.begin()[busy[i].second];
    byTemplate += (i == 0 ? " " : ", ") + std::to_string(each.line);
    // The last counter also takes the lines of all templates after it, so its count must not be
    // read as that of one template.
    if (busy[i].second == kLastCountedTemplate) byTemplate += " and later";
    byTemplate += ": " + withCommas(busy[i].first);
  }
  if (busy.size() > kShown) {
    byTemplate += ", " + std::to_string(busy.size() - kShown) + " more";
  }
  block.add(byTemplate);
}

// The lines that look like kill lines but matched no template.
void reportNotCredited(const scanFigures& figures, sectionBlock& block) {
  if (figures.notCredited == 0) {
    block.add("not credited: no line that looks like a kill line");
    return;
  }
  block.add("not credited: " +
            counted(figures.notCredited, "line that looks", "lines that look") +
            " like a kill line but matched no template" +
            (figures.notCredited > 1 ? ", such as:" : ":"));
  for (const std::string& example : figures.examples) {
    // The limit applies to the example's own bytes, before escaping, so the quoted text can come
    // out longer than kLogLineLength.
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
void reportUnusedRules(const configSettings& settings,
                       const scanFigures& figures, sectionBlock& block) {
  std::vector<int64_t> unused;
  for (const rewriteRules::ruleUse& rule : figures.rules) {
    if (rule.matched == 0) unused.push_back(rule.line);
  }
  // Without new lines no rule had a chance to match, so a count of 0 says nothing about it.
  if (unused.empty() || figures.newLines == 0) return;
  const std::string rules = linesOf(escaped(settings.Rewrite), unused);
  const std::string none = " matched none of the " +
                           counted(figures.newLines, "new line", "new lines");
  // Over many lines, the warning about the missing kills says it all.
  if (figures.kills + figures.deathsOnly + figures.ignored > 0 ||
      creditedNoKill(figures)) {
    block.add("rules unused: " + rules + none);
    return;
  }
  // Reached only with fewer than kLinesJudged new lines and no kill line among them. With 40 such
  // lines the warning is given here; with 250 creditedNoKill holds, the rules are merely listed
  // above, and checkNoKill gives the warning.
  block.warning(rules + none + ", and no kill was credited",
                "try the rules on one of the log's kill lines, then fix or "
                "delete the ones that should match");
}

}  // namespace

// settings.Logs decides how the log is named: empty means the single log of settings.Log. "files"
// may be null, which leaves out the lines about a set's files.
void reportScan(const configSettings& settings, const killMsg& templates,
                const scanFigures& figures, sectionBlock& block,
                const logSetFiles* files) {
  block.add(settings.Logs.empty() ? logLine(settings.Log, figures)
                                  : logSetLine(settings.Logs, figures));
  if (files != nullptr) reportSetFiles(*files, block);
  // The remaining figures describe lines read, of which there are none here. The set's files are
  // reported before this return, so a set with nothing new still shows what is waiting.
  if (figures.state == scanFigures::logState::unchanged) return;
  reportCredits(settings, figures, block);
  reportTemplatesUsed(settings, templates, figures, block);
  reportNotCredited(figures, block);
  reportUnusedRules(settings, figures, block);
}

namespace {

std::string waitingBecause(logSetFiles::waitReason why) {
  switch (why) {
    case logSetFiles::waitReason::noWholeLine:
      return "no whole line yet";
    case logSetFiles::waitReason::beingWritten:
      return "compressed and not complete yet";
    case logSetFiles::waitReason::behindCutShort:
      return "behind a compressed file not complete yet";
    case logSetFiles::waitReason::none:
      break;
  }
  return "";
}

}  // namespace

// Each part is added only when its field is filled, in the order finished, in hand, replaced, new,
// cut short, waiting.
void reportSetFiles(const logSetFiles& files, sectionBlock& block) {
  // Enough names to see what a folder of a thousand files holds, in a few
  // lines.
  constexpr size_t kNamed = 5;
  // A single finished file is named by firstFinished alone; lastFinished is used from two files
  // on, as the end of the range.
  if (files.finished == 1) {
    block.add("  finished: " + escaped(files.firstFinished));
  } else if (files.finished > 1) {
    block.add("  finished: " + counted(files.finished, "file", "files") + ", " +
              escaped(files.firstFinished) + " to " +
              escaped(files.lastFinished));
  }
  if (!files.handWas.empty()) {
    std::string hand = "  in hand: " + escaped(files.handWas);
    // The empty name must be tested first: it also differs from handWas and would otherwise end up
    // as "found as" with no name. A file found under its old name and not being compressed gets no
    // addition.
    if (files.handFound.empty()) {
      hand += ", found nowhere: no file holds what was read of it";
    } else if (files.handCompressing) {
      hand += ", being compressed into " + escaped(files.handFound) +
              ": read on once that is complete";
    } else if (files.handFound != files.handWas) {
      hand += ", found as " + escaped(files.handFound);
    }
    block.add(hand);
  }
  if (!files.replaced.empty()) {
    block.add("  replaced: " + escaped(files.replaced) +
              " shrank or was replaced in place since the last run: read "
              "again from its top");
  }
  for (size_t i = 0; i < files.fresh.size() && i < kNamed; ++i) {
    block.add("  new: " + escaped(files.fresh[i].path) + " (" +
              counted(files.fresh[i].size, "byte", "bytes") + ")");
  }
  // Sums the bytes of only those files not named above. With 12 new files, five have lines of
  // their own and this one tells of 7 more, their bytes and the name of the twelfth.
  if (files.fresh.size() > kNamed) {
    int64_t bytes = 0;
    for (size_t i = kNamed; i < files.fresh.size(); ++i) {
      bytes += files.fresh[i].size;
    }
    block.add("  new: and " +
              counted(static_cast<int64_t>(files.fresh.size() - kNamed),
                      "more file", "more files") +
              " (" + counted(bytes, "byte", "bytes") + "), the last " +
              escaped(files.fresh.back().path));
  }
  if (!files.cutShort.empty()) {
    block.add("  cut short: " + escaped(files.cutShort) +
              " is compressed and not complete yet: read up to its last "
              "whole line, its rest and newer files once it is complete");
  }
  for (size_t i = 0; i < files.waiting.size() && i < kNamed; ++i) {
    block.add("  waiting: " + escaped(files.waiting[i].path) + ", " +
              waitingBecause(files.waiting[i].why));
  }
  // The reasons are left out here, since the files summed up may wait for different ones.
  if (files.waiting.size() > kNamed) {
    block.add("  waiting: and " +
              counted(static_cast<int64_t>(files.waiting.size() - kNamed),
                      "more file", "more files") +
              ", the last " + escaped(files.waiting.back().path));
  }
}

void reportMemory(const rewriteRules& rules, sectionBlock& block) {
  if (!rules.usesMemory()) return;
  const ruleMemory& memory = rules.memory();
  std::string tables;
  // Tables are listed even with 0 entries, whereas of the flags below only those set are named.
  for (size_t id = 0; id < memory.tables(); ++id) {
    tables += (id == 0 ? "" : ", ") + escaped(memory.tableName(id)) + " " +
              counted(memory.entries(id), "entry", "entries");
  }
  std::string flags;
  for (size_t id = 0; id < memory.flags(); ++id) {
    if (memory.isSet(id)) {
      flags += (flags.empty() ? "" : ", ") + escaped(memory.flagName(id));
    }
  }
  // Rules that test flags say so even when none is set.
  if (memory.flags() > 0) {
    // From here on "flags" is empty only when the rules have no flags at all, which the separator
    // below relies on: "; " is written only between two parts that both hold text.
    flags = flags.empty() ? "no flag set" : "flags set: " + flags;
  }
  block.add("rules' memory: " + tables +
            (tables.empty() || flags.empty() ? "" : "; ") + flags);
}

// Gives one warning for each pattern that gave up, with the number of names it gave up on. In the
// example of the advice, a run of 20 letters can be split into groups in 2^19 = 524,288 ways, all
// of which may be tried when no six digits follow; the simpler pattern accepts the same names
// without these splits.
void checkIgnoreLimits(const std::string& path, const nameRules& names,
                       sectionBlock& block) {
  for (const patternGaveUp& pattern : names.gaveUp()) {
    block.warning(
        path + " line " + std::to_string(pattern.line) + " gave up on " +
            counted(pattern.names, "name", "names") +
            " (its match limit), which " +
            (pattern.names == 1 ? "stays" : "stay") + " on the lists",
        "rewrite the pattern without nested repetition, e.g. "
        "([a-z]+)*[0-9]{6} as [a-z]*[0-9]{6}: a repeat inside a repeat "
        "tries every way to split a long name");
  }
}

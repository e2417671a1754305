// What a check finds in what a scan credited; see checkcredits.h.
#include "checkcredits.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "textio.h"

bool creditedNoKill(const scanFigures& figures) {
  return figures.newLines >= kLinesJudged &&
         figures.kills + figures.deathsOnly + figures.ignored == 0;
}

namespace {

// Whether some template holds a tab: the game profiles' templates read the
// tab-separated lines that their rules make of a game's kill lines.
bool holdsTabs(const killMsg& templates) {
  return std::any_of(
      templates.begin(), templates.end(), [](const killTemplate& each) {
        return each.firstDelimiter == '\t' || each.secondDelimiter == '\t' ||
               each.firstText.find('\t') != std::string::npos ||
               each.secondText.find('\t') != std::string::npos;
      });
}

// The rules of the game profile whose kill-message file "msg" is: the
// rewrite.txt beside a file named messages.txt; empty when there is none.
std::string profileRules(const std::string& msg) {
  const std::filesystem::path templates(msg);
  if (templates.filename() != "messages.txt") return "";
  const std::filesystem::path rules = templates.parent_path() / "rewrite.txt";
  struct stat info;
  if (::stat(rules.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  return rules.string();
}

// The warning about tab-separated templates that no rule prepared a line
// for, "none" its beginning: the rules to name, when the templates lie in
// a profile's folder beside its rules.
void warnProfileTemplates(const configSettings& settings,
                          const std::string& none, sectionBlock& block) {
  const std::string rules = profileRules(settings.Msg);
  const std::string profile =
      std::filesystem::path(settings.Msg).parent_path().filename().string();
  std::string message = none + ": the templates of " + escaped(settings.Msg) +
                        " hold tabs, which only the rewrite rules of ";
  message += rules.empty() || profile.empty()
                 ? std::string("their game profile")
                 : "the " + escaped(profile) + " profile";
  message += " write into a line, and ";
  message += settings.Rewrite.empty()
                 ? std::string("the section names no rules file")
                 : "the rules of " + escaped(settings.Rewrite) +
                       " changed none of the lines";
  std::string fix;
  if (rules.empty()) {
    fix =
        "name the rules of the game profile these templates come from: "
        "Rewrite = the rewrite.txt beside its messages.txt (the profiles "
        "are in examples/games)";
  } else if (settings.Rewrite.empty()) {
    fix = "add Rewrite = " + escaped(rules) + " to the section";
  } else if (std::filesystem::path(settings.Rewrite).lexically_normal() !=
             std::filesystem::path(rules).lexically_normal()) {
    fix = "name the profile's own rules: Rewrite = " + escaped(rules);
  } else {
    fix =
        "check that Log names the game's own log, the one this profile "
        "reads (its README.md names it)";
  }
  block.warning(message, fix);
}

}  // namespace

void checkNoKill(const configSettings& settings, const killMsg& templates,
                 const scanFigures& figures, sectionBlock& block) {
  if (!creditedNoKill(figures)) return;
  const std::string none = "none of the " +
                           counted(figures.newLines, "new line", "new lines") +
                           " credited a kill";
  if (!settings.Rewrite.empty() && figures.dropped == figures.newLines) {
    block.warning(none + ": the rules of " + escaped(settings.Rewrite) +
                      " dropped every one",
                  "check that Log names the log of the game these rules are "
                  "written for; fragladder --explain 'LINE' with one of its "
                  "kill lines names the rule that drops it");
    return;
  }
  const bool rewritten = std::any_of(
      figures.rules.begin(), figures.rules.end(),
      [](const rewriteRules::ruleUse& rule) { return rule.matched > 0; });
  if (holdsTabs(templates) && !rewritten) {
    warnProfileTemplates(settings, none, block);
    return;
  }
  block.warning(none,
                "set a kill line of the log beside its template: fragladder "
                "--explain 'LINE' shows what the rules make of it and the "
                "template that came closest; for a game's own log, try its "
                "game profile (examples/games)");
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of digits in "text" from "at" on.
size_t digitsFrom(std::string_view text, size_t at) {
  size_t count = 0;
  while (at + count < text.size() && isDigit(text[at + count])) ++count;
  return count;
}

// Whether the run of "first" digits at "at" of "name" begins a time stamp:
// a clock's 1 to 3 digits, ":" and two digits; or a date of three numbers
// joined by one separator, "-" after four digits (2026-12-15), "/" or "."
// after one or two, with four digits last (12/15/2026, 15.12.2026).
bool timeStampAt(std::string_view name, size_t at, size_t first) {
  const size_t separator = at + first;
  if (separator >= name.size()) return false;
  const char joint = name[separator];
  if (joint == ':') return first <= 3 && digitsFrom(name, separator + 1) == 2;
  const bool iso = joint == '-' && first == 4;
  const bool dotted = (joint == '/' || joint == '.') && first <= 2;
  if (!iso && !dotted) return false;
  const size_t second = digitsFrom(name, separator + 1);
  const size_t next = separator + 1 + second;
  if (next >= name.size() || name[next] != joint) return false;
  const size_t third = digitsFrom(name, next + 1);
  return iso ? second == 2 && third == 2
             : second >= 1 && second <= 2 && third == 4;
}

}  // namespace

bool holdsTimeStamp(std::string_view name) {
  for (size_t at = 0; at < name.size(); ++at) {
    // Each run of digits is looked at from its start.
    if (!isDigit(name[at]) || (at > 0 && isDigit(name[at - 1]))) continue;
    const size_t first = digitsFrom(name, at);
    if (timeStampAt(name, at, first)) return true;
    at += first - 1;
  }
  return false;
}

namespace {

// "name" from its first word on: the blanks in front taken off.
std::string_view fromFirstWord(std::string_view name) {
  size_t start = 0;
  while (start < name.size() && isBlank(name[start])) ++start;
  return name.substr(start);
}

// The first word of "name": its blanks in front skipped, up to a blank.
std::string_view firstWord(std::string_view name) {
  name = fromFirstWord(name);
  size_t end = 0;
  while (end < name.size() && !isBlank(name[end])) ++end;
  return name.substr(0, end);
}

// The whole words of "shared", a beginning that several names have in
// common: up to its last blank, the blanks at its end off.
std::string_view wholeWords(std::string_view shared) {
  size_t end = shared.find_last_of(" \t");
  if (end == std::string_view::npos) return shared;
  while (end > 0 && isBlank(shared[end - 1])) --end;
  return shared.substr(0, end);
}

// The wording that over half of "names" begin with, and how many do; the
// wording is empty when there is none, or when their shared first word is
// no wording (see judgeNewNames).
std::pair<std::string, int64_t> sharedWording(
    const std::vector<std::string_view>& names) {
  // The first word of over half of the names, when there is one, is the
  // one that a majority vote leaves standing.
  std::string_view candidate;
  int64_t votes = 0;
  for (std::string_view name : names) {
    const std::string_view word = firstWord(name);
    if (votes == 0) candidate = word;
    votes += word == candidate ? 1 : -1;
  }
  int64_t sharing = 0;
  std::string_view shared;
  for (std::string_view name : names) {
    if (firstWord(name) != candidate) continue;
    name = fromFirstWord(name);
    if (sharing++ == 0) shared = name;
    size_t same = 0;
    while (same < shared.size() && same < name.size() &&
           shared[same] == name[same]) {
      ++same;
    }
    shared = shared.substr(0, same);
  }
  const auto all = static_cast<int64_t>(names.size());
  if (candidate.size() < 3 || sharing * 2 <= all) return {"", sharing};
  // "shared" begins with the candidate, a word of its own.
  const std::string_view words = wholeWords(shared);
  const bool label = candidate.back() == ':';
  const bool twoWords = words.find_first_of(" \t") != std::string_view::npos;
  if (!label && !twoWords) return {"", sharing};
  return {std::string(label ? candidate : words), sharing};
}

// The first three of "names" that "fits" takes.
std::vector<std::string> firstThree(
    const std::vector<std::string_view>& names,
    const std::function<bool(std::string_view)>& fits) {
  std::vector<std::string> examples;
  for (std::string_view name : names) {
    if (examples.size() == 3) break;
    if (fits(name)) examples.emplace_back(name);
  }
  return examples;
}

}  // namespace

newNameFinding judgeNewNames(const std::vector<std::string_view>& names,
                             int64_t killLines, int64_t newLines) {
  // A time stamp is rare in a player's name: a tenth of the new names is
  // enough, as when only some templates read one into the names.
  constexpr int64_t kFewest = 5;
  const auto all = static_cast<int64_t>(names.size());
  newNameFinding finding;
  const int64_t stamped =
      std::count_if(names.begin(), names.end(),
                    [](std::string_view name) { return holdsTimeStamp(name); });
  if (stamped >= kFewest && stamped * 10 >= all) {
    finding.found = newNameFinding::shape::timeStamps;
    finding.shaped = stamped;
    finding.examples = firstThree(names, holdsTimeStamp);
    return finding;
  }
  std::pair<std::string, int64_t> shared = sharedWording(names);
  if (!shared.first.empty() && shared.second >= kFewest) {
    const std::string_view word = firstWord(shared.first);
    finding.found = newNameFinding::shape::wording;
    finding.shaped = shared.second;
    finding.examples = firstThree(names, [word](std::string_view name) {
      return firstWord(name) == word;
    });
    finding.wording = std::move(shared.first);
    return finding;
  }
  if (newLines >= kLinesJudged && killLines > 0 && all > killLines) {
    finding.found = newNameFinding::shape::manyPlayers;
    finding.shaped = all;
    finding.examples = firstThree(names, [](std::string_view) { return true; });
  }
  return finding;
}

std::vector<const playerRecord*> recordsOf(const playerList& players) {
  std::vector<const playerRecord*> records;
  records.reserve(static_cast<size_t>(players.size()));
  for (const playerRecord* each = players.first(); each != nullptr;
       each = each->next) {
    records.push_back(each);
  }
  std::sort(records.begin(), records.end(), std::less<const playerRecord*>());
  return records;
}

std::vector<std::string_view> namesAddedSince(
    const playerList& players, const std::vector<const playerRecord*>& before) {
  std::vector<std::string_view> names;
  for (const playerRecord* each = players.first(); each != nullptr;
       each = each->next) {
    if (!std::binary_search(before.begin(), before.end(), each,
                            std::less<const playerRecord*>())) {
      names.push_back(each->nameText());
    }
  }
  return names;
}

void checkNewNames(const std::vector<std::string_view>& names,
                   const scanFigures& figures, sectionBlock& block) {
  const newNameFinding finding =
      judgeNewNames(names, figures.kills + figures.deathsOnly,
                    static_cast<int64_t>(figures.newLines));
  const auto all = static_cast<int64_t>(names.size());
  std::string message =
      "the templates take part of the lines' prefix into the names: ";
  switch (finding.found) {
    case newNameFinding::shape::none:
      return;
    case newNameFinding::shape::timeStamps:
      message += withCommas(finding.shaped) + " of the " + withCommas(all) +
                 " new players' names hold a time stamp";
      break;
    case newNameFinding::shape::wording:
      message += withCommas(finding.shaped) + " of the " + withCommas(all) +
                 " new players' names begin with \"" +
                 escaped(finding.wording) + "\"";
      break;
    case newNameFinding::shape::manyPlayers:
      message += "the new lines gave " +
                 counted(all, "new player", "new players") + " in " +
                 counted(figures.kills + figures.deathsOnly, "kill line",
                         "kill lines");
      break;
  }
  message += ", such as ";
  for (size_t i = 0; i < finding.examples.size(); ++i) {
    if (i > 0) message += i + 1 == finding.examples.size() ? " and " : ", ";
    message += "\"" + escaped(finding.examples[i]) + "\"";
  }
  block.warning(message,
                "try the game profile of the server's game, from "
                "examples/games: its rewrite.txt as Rewrite and its "
                "messages.txt as Msg; for another game, add a rewrite rule "
                "that takes the prefix off the lines");
}

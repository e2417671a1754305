// The configuration file reader.
//
// The file holds one section per game server. Comments run from "#" or ";"
// to the end of the line; "[end]" lines are ignored; any other line that
// begins with "[" starts a section. A setting is a key, a separator and a
// value:
//
//   # the first server
//   [Arena]
//   List = master.txt      ; master player list
//   Daily: daily.txt
//   Expire = 30
//   [end]
//
// A value ends at its first blank, and a number at its first character
// that is no digit: "Expire = 30 days" is 30 (the words after it are kept
// as a note for the check). Lines are read in pieces of at most 99
// characters, and every piece counts as a line of its own.
#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "configkeys.h"
#include "errorlog.h"

namespace {

// The text with leading white space skipped and any comment cut off. A NUL
// byte ends the text as a comment does: no path can hold one, and a value
// that kept it would open another file than the one it names.
std::string_view meaningfulPart(std::string_view piece) {
  piece = piece.substr(0, piece.find('\0'));
  size_t start = 0;
  while (start < piece.size() && isBlank(piece[start])) ++start;
  piece.remove_prefix(start);
  size_t comment = piece.find_first_of("#;");
  if (comment != std::string_view::npos) piece = piece.substr(0, comment);
  return piece;
}

// Whether "text" is a number as it stands: a sign at most, then digits.
bool plainNumber(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    text.remove_prefix(1);
  }
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// The name a header line gives its section: the text after the "[" up to the
// first "]" (or the end of "header", which has its comment cut already), with
// blanks at both ends removed.
std::string sectionName(std::string_view header) {
  std::string_view name = header.substr(1);
  name = name.substr(0, name.find(']'));
  while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
  while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
  return std::string(name);
}

}  // namespace

std::vector<std::string_view> keySpellings() {
  std::vector<std::string_view> spellings;
  for (const settingRow& row : kSettingRows) {
    for (std::string_view key : row.keys) {
      if (!key.empty()) spellings.push_back(key);
    }
  }
  return spellings;
}

bool ranksByRating(const configSettings& settings) {
  return equalsFolded(settings.RankBy, "rating");
}

configFile::configFile()
    : isSet(kRowCount, false),
      moreSections(false),
      headerPending(false),
      lineCount(0),
      indexedFiles(0),
      sectionsRead(0) {}

configFile::~configFile() { close(); }

int configFile::open(const std::string& path) {
  if (!stream.open(path)) {
    throw fatalError{errorKind::configMissing, path,
                     path + " ==> Cannot open config file!"};
  }
  moreSections = true;
  headerPending = false;
  pendingName.clear();
  lineCount = 0;
  earlierFiles.clear();
  indexedFiles = 0;
  byName.clear();
  byInode.clear();
  earlierSections.clear();
  sectionsRead = 0;
  logReaders.clear();
  ratingWriters.clear();
  pageFolders.clear();
  return 1;
}

void configFile::clear() {
  current = configSettings();
  settingNotes.clear();
  isSet.assign(kRowCount, false);
}

void configFile::close() {
  stream.close();
  moreSections = false;
  headerPending = false;
  lineCount = 0;
}

int configFile::readSection() {
  if (!moreSections) return 0;
  moreSections = false;
  // A header that ended the previous section begins this one.
  bool headerMet = headerPending;
  if (headerPending) current.name = pendingName;
  ++sectionsRead;
  headerPending = false;
  std::string_view piece;
  for (;;) {
    if (!stream.next(kPieceLength, piece)) break;
    ++lineCount;
    std::string_view text = meaningfulPart(piece);
    if (text.empty()) continue;
    if (text[0] == '[') {
      if (equalsFolded(text.substr(0, 5), "[end]")) continue;
      if (!headerMet) {
        headerMet = true;
        current.name = sectionName(text);
        continue;
      }
      // A second header ends the section and is kept for the next one rather
      // than read again: a pipe cannot go back to it.
      headerPending = true;
      pendingName = sectionName(text);
      moreSections = true;
      break;
    }
    readSetting(std::string(text));
  }
  validateSection();
  return 1;
}

namespace {

// Pages without a template, or a template for no pages, would be a setting
// that silently does nothing.
void checkPlayerPages(const configSettings& current, int lineCount) {
  if (current.PlayerPages.empty() == current.PlayerTmpl.empty()) return;
  const bool noFolder = current.PlayerPages.empty();
  throw fatalError{errorKind::missingSetting, "config.ini",
                   std::string("config.ini ==> '") +
                       (noFolder ? "PlayerPages" : "PlayerTmpl") +
                       "' required by '" +
                       (noFolder ? "PlayerTmpl" : "PlayerPages") +
                       "' before line " + std::to_string(lineCount)};
}

// Awards need their template, and the database that they are read from.
void checkAwards(const configSettings& current, int lineCount) {
  const char* missing = nullptr;
  const char* by = nullptr;
  if (current.Awards.empty() != current.AwardsTmpl.empty()) {
    missing = current.Awards.empty() ? "Awards" : "AwardsTmpl";
    by = current.Awards.empty() ? "AwardsTmpl" : "Awards";
  } else if (!current.Awards.empty() && current.Database.empty()) {
    missing = "Database";
    by = "Awards";
  }
  if (missing == nullptr) return;
  throw fatalError{errorKind::missingSetting, "config.ini",
                   std::string("config.ini ==> '") + missing +
                       "' required by '" + by + "' before line " +
                       std::to_string(lineCount)};
}

}  // namespace

void configFile::validateSection() {
  const bool hasLog = !current.Log.empty();
  const bool hasLogs = !current.Logs.empty();
  for (size_t i = 0; i < kRowCount; ++i) {
    // Without Logs, Log is required as it always was, in its row's place.
    const bool required = kSettingRows[i].required ||
                          (kSettingRows[i].text == &S::Log && !hasLogs);
    if (required && !isSet[i]) {
      throw fatalError{errorKind::missingSetting, "config.ini",
                       "config.ini ==> '" + std::string(kSettingRows[i].name) +
                           "' required before line " +
                           std::to_string(lineCount)};
    }
  }
  if (hasLog && hasLogs) {
    throw fatalError{errorKind::missingSetting, "config.ini",
                     "config.ini ==> 'Log' and 'Logs' both given before line " +
                         std::to_string(lineCount) +
                         ": a section reads one log or one log set"};
  }
  const std::string& encoding = current.NameEncoding;
  if (!encoding.empty() && !equalsFolded(encoding, "utf-8") &&
      !equalsFolded(encoding, "windows-1252") &&
      !equalsFolded(encoding, "cp1252")) {
    throw fatalError{errorKind::unknownEncoding, "config.ini",
                     "config.ini ==> Unknown NameEncoding '" + encoding +
                         "' before line " + std::to_string(lineCount)};
  }
  logEncoding named;
  if (!encodingNamed(current.LogEncoding, named)) {
    throw fatalError{errorKind::badLogEncoding, "config.ini",
                     "config.ini ==> Unknown LogEncoding '" +
                         current.LogEncoding + "' before line " +
                         std::to_string(lineCount)};
  }
  const std::string& rankBy = current.RankBy;
  if (!rankBy.empty() && !equalsFolded(rankBy, "rating") &&
      !equalsFolded(rankBy, "percent")) {
    throw fatalError{errorKind::unknownRankBy, "config.ini",
                     "config.ini ==> Unknown RankBy '" + rankBy +
                         "' before line " + std::to_string(lineCount)};
  }
  // Ranking by rating without a rating file would rank every player alike.
  if (ranksByRating(current) && current.Rating.empty()) {
    throw fatalError{errorKind::rankByNeedsRating, "config.ini",
                     "config.ini ==> 'Rating' required by RankBy before line " +
                         std::to_string(lineCount)};
  }
  checkPlayerPages(current, lineCount);
  checkAwards(current, lineCount);
  checkSameFiles();
  checkSharedLog();
}

void configFile::skipFailedSection() {
  const std::string name = current.name;
  clear();
  current.name = name;
  // An error after the section's last line leaves the next header in hand
  // already; an error on a setting line leaves the rest of the section.
  if (headerPending || !stream.isOpen()) return;
  std::string_view piece;
  while (stream.next(kPieceLength, piece)) {
    ++lineCount;
    std::string_view text = meaningfulPart(piece);
    if (text.empty() || text[0] != '[') continue;
    if (equalsFolded(text.substr(0, 5), "[end]")) continue;
    headerPending = true;
    pendingName = sectionName(text);
    moreSections = true;
    return;
  }
}

void configFile::readSetting(const std::string& text) {
  // The key runs up to the first "=", ":" or white space.
  size_t i = 0;
  while (i < text.size() && text[i] != '=' && text[i] != ':' &&
         !isBlank(text[i])) {
    ++i;
  }
  std::string key = text.substr(0, i);
  // After white space, the next character is the separator, whatever it is.
  while (i < text.size() && isBlank(text[i])) ++i;
  bool hasSeparator = i < text.size();
  if (hasSeparator) ++i;
  while (i < text.size() && isBlank(text[i])) ++i;
  size_t valueStart = i;
  while (i < text.size() && !isBlank(text[i])) ++i;
  if (!hasSeparator || i == valueStart) {
    throw fatalError{errorKind::missingValue, "config.ini",
                     "config.ini ==> Missing VALUE on line " +
                         std::to_string(lineCount) + "!"};
  }
  std::string_view value(text.data() + valueStart, i - valueStart);

  for (size_t i = 0; i < kRowCount; ++i) {
    const settingRow& row = kSettingRows[i];
    bool matches = false;
    for (std::string_view spelling : row.keys) {
      matches = matches || (!spelling.empty() && equalsFolded(key, spelling));
    }
    if (!matches) continue;
    isSet[i] = true;
    // What follows the value on its line is not part of it, nor what
    // follows a number's digits; the check shows how such a line is read.
    std::string_view given = std::string_view(text).substr(valueStart);
    while (isBlank(given.back())) given.remove_suffix(1);
    if (row.text == &S::Logs) {
      // The patterns run to the end of the line, blanks between them.
      current.Logs = std::string(given.substr(0, kLogsLength));
    } else if (row.text != nullptr) {
      current.*row.text = std::string(value.substr(0, kSettingLength));
      if (given != current.*row.text) {
        settingNotes.push_back(
            {lineCount, key, std::string(given), current.*row.text,
             row.use == fileUse::none ? settingNote::kind::word
                                      : settingNote::kind::path});
      }
    } else if (row.number != nullptr) {
      current.*row.number = parseNumber(value);
      const int32_t read = current.*row.number;
      if (!plainNumber(given) || parseWideNumber(given) != read) {
        settingNotes.push_back({lineCount, key, std::string(given),
                                std::to_string(read),
                                settingNote::kind::number});
      }
    }
    return;
  }
  throw fatalError{errorKind::unknownKey, "config.ini",
                   "config.ini ==> Unknown variable '" + key + "' on line " +
                       std::to_string(lineCount)};
}

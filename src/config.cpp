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
// Lines are read in pieces of at most 99 characters, and every piece counts
// as a line of its own.
#include "config.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "errorlog.h"

namespace {

// The settings in the order in which a section is validated.
enum settingIndex {
  kList,
  kDaily,
  kLog,
  kMsg,
  kListTmpl,
  kDailyTmpl,
  kHtmList,
  kHtmDaily,
  kStatus,
  kExpire,
  kSettingCount
};

// Names used in the "required before line" messages.
const char* const kSettingNames[kSettingCount] = {
    "List",      "Daily",   "Log",      "Msg",    "ListTmpl",
    "DailyTmpl", "HtmList", "HtmDaily", "Status", "Expired"};

struct keyEntry {
  const char* key;
  int setting;  // a settingIndex, or -1 for a key that is accepted and dropped
};

const keyEntry kKeys[] = {
    {"list", kList},         {"daily", kDaily},       {"log", kLog},
    {"msg", kMsg},           {"listtmpl", kListTmpl}, {"dailytmpl", kDailyTmpl},
    {"htmllist", kHtmList},  {"htmlist", kHtmList},   {"htmldaily", kHtmDaily},
    {"htmdaily", kHtmDaily}, {"status", kStatus},     {"expire", kExpire},
    {"sleep", -1},
};

std::string* textSetting(configSettings& settings, int index) {
  switch (index) {
    case kList:
      return &settings.List;
    case kDaily:
      return &settings.Daily;
    case kLog:
      return &settings.Log;
    case kMsg:
      return &settings.Msg;
    case kListTmpl:
      return &settings.ListTmpl;
    case kDailyTmpl:
      return &settings.DailyTmpl;
    case kHtmList:
      return &settings.HtmList;
    case kHtmDaily:
      return &settings.HtmDaily;
    case kStatus:
      return &settings.Status;
    default:
      return nullptr;
  }
}

// The files the program writes; no other setting may name one of them.
bool isWritten(int index) {
  return index == kList || index == kDaily || index == kHtmList ||
         index == kHtmDaily || index == kStatus;
}

// Two paths name the same file when they are equal once made absolute and
// lexically normal, or when both exist as the same file (links included).
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  namespace fs = std::filesystem;
  if (fs::absolute(a, ignored).lexically_normal() ==
      fs::absolute(b, ignored).lexically_normal()) {
    return true;
  }
  struct stat first, second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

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

}  // namespace

configFile::configFile()
    : isSet{}, moreSections(false), headerPending(false), lineCount(0) {}

configFile::~configFile() { close(); }

int configFile::open(const std::string& path) {
  if (!stream.open(path)) {
    fatalError(path + " ==> Cannot open config file!");
  }
  moreSections = true;
  headerPending = false;
  lineCount = 0;
  return 1;
}

void configFile::clear() {
  current = configSettings();
  for (bool& flag : isSet) flag = false;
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
        continue;
      }
      // A second header ends the section and is kept for the next one rather
      // than read again: a pipe cannot go back to it.
      headerPending = true;
      moreSections = true;
      break;
    }
    readSetting(std::string(text));
  }
  for (int i = 0; i < kSettingCount; ++i) {
    if (!isSet[i]) {
      fatalError(std::string("config.ini ==> '") + kSettingNames[i] +
                 "' required before line " + std::to_string(lineCount));
    }
  }
  // Overlapping files would destroy data: a status file over the server's
  // log, a page over its own template, the daily list over the master list.
  for (int i = 0; i < kExpire; ++i) {
    for (int j = i + 1; j < kExpire; ++j) {
      if ((isWritten(i) || isWritten(j)) &&
          sameFile(*textSetting(current, i), *textSetting(current, j))) {
        fatalError(std::string("config.ini ==> '") + kSettingNames[i] +
                   "' and '" + kSettingNames[j] +
                   "' name the same file before line " +
                   std::to_string(lineCount));
      }
    }
  }
  return 1;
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
    fatalError("config.ini ==> Missing VALUE on line " +
               std::to_string(lineCount) + "!");
  }
  std::string_view value(text.data() + valueStart, i - valueStart);

  for (const keyEntry& entry : kKeys) {
    if (!equalsFolded(key, entry.key)) continue;
    // A "sleep" line is accepted and its value dropped.
    if (entry.setting < 0) return;
    isSet[entry.setting] = true;
    if (entry.setting == kExpire) {
      current.Expire = parseNumber(value);
    } else {
      *textSetting(current, entry.setting) =
          std::string(value.substr(0, kSettingLength));
    }
    return;
  }
  fatalError("config.ini ==> Unknown variable '" + key + "' on line " +
             std::to_string(lineCount));
}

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

#include "errorlog.h"
#include "safepath.h"

namespace {

// What the program does with the file a setting names.
enum class fileUse {
  none,     // not a path
  read,     // read only
  written,  // written by the program: no other setting may name it
};

// One row per key of the file: the key table, the validation order, the
// messages and the same-file check all come from here. A section is
// validated in row order, and its paths are compared in row order.
struct settingRow {
  std::string_view name;              // as written in the messages
  std::string_view keys[2];           // spellings in the file, small letters
  std::string configSettings::*text;  // a path, or nullptr
  int32_t configSettings::*number;    // a number, or nullptr
  bool required;
  fileUse use;
};

using S = configSettings;
// clang-format off
constexpr settingRow kSettingRows[] = {
  // name        spellings                  text          number      required use
  {"List",      {"list"},                  &S::List,      nullptr,    true,  fileUse::written},
  {"Daily",     {"daily"},                 &S::Daily,     nullptr,    true,  fileUse::written},
  {"Log",       {"log"},                   &S::Log,       nullptr,    true,  fileUse::read},
  {"Msg",       {"msg"},                   &S::Msg,       nullptr,    true,  fileUse::read},
  {"ListTmpl",  {"listtmpl"},              &S::ListTmpl,  nullptr,    true,  fileUse::read},
  {"DailyTmpl", {"dailytmpl"},             &S::DailyTmpl, nullptr,    true,  fileUse::read},
  {"HtmList",   {"htmllist", "htmlist"},   &S::HtmList,   nullptr,    true,  fileUse::written},
  {"HtmDaily",  {"htmldaily", "htmdaily"}, &S::HtmDaily,  nullptr,    true,  fileUse::written},
  {"Status",    {"status"},                &S::Status,    nullptr,    true,  fileUse::written},
  {"Rewrite",   {"rewrite"},               &S::Rewrite,   nullptr,    false, fileUse::read},
  {"Ignore",    {"ignore"},                &S::Ignore,    nullptr,    false, fileUse::read},
  {"Aliases",   {"aliases"},               &S::Aliases,   nullptr,    false, fileUse::read},
  // The message has always named this setting "Expired".
  {"Expired",   {"expire"},                nullptr,       &S::Expire, true,  fileUse::none},
  // Optional: without them every player is shown on the pages.
  {"MinKills",      {"minkills"},          nullptr, &S::MinKills,      false, fileUse::none},
  {"DailyMinKills", {"dailyminkills"},     nullptr, &S::DailyMinKills, false, fileUse::none},
  // Optional: JSON documents written after the pages, and how the pages
  // show names that are not UTF-8.
  {"JsonList",      {"jsonlist"},          &S::JsonList,     nullptr, false, fileUse::written},
  {"JsonDaily",     {"jsondaily"},         &S::JsonDaily,    nullptr, false, fileUse::written},
  {"NameEncoding",  {"nameencoding"},      &S::NameEncoding, nullptr, false, fileUse::none},
  // Optional: the skill ratings, and whether they order the lists.
  {"Rating",        {"rating"},            &S::Rating,       nullptr, false, fileUse::written},
  {"RankBy",        {"rankby"},            &S::RankBy,       nullptr, false, fileUse::none},
  // Accepted and dropped: the sleep comes from the command line.
  {"Sleep",     {"sleep"},                 nullptr,       nullptr,    false, fileUse::none},
};
// clang-format on
constexpr size_t kRowCount = std::size(kSettingRows);

// Several servers may feed one ladder: these files may be named by several
// sections in the same role. A status file belongs to its log alone.
constexpr std::string_view kSharedRoles[] = {
    "List", "Daily", "HtmList", "HtmDaily", "JsonList", "JsonDaily", "Rating"};

// What a path names, worked out once: its absolute, lexically normal form
// and, when it exists, its device and inode (links followed). Two paths
// name the same file when their normal forms are equal, or when both exist
// as the same file.
struct fileIdentity {
  std::string normal;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

fileIdentity identify(const std::string& path,
                      const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  fileIdentity identity;
  fs::path given(path);
  // Without a current directory a relative path has no absolute form.
  if (given.is_absolute()) {
    identity.normal = given.lexically_normal().string();
  } else if (!directory.empty()) {
    identity.normal = (directory / given).lexically_normal().string();
  }
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
  }
  return identity;
}

// The file "path" names, held open (O_PATH) until the result goes.
ownedFd held(const std::string& path) {
  return ownedFd(::open(path.c_str(), O_PATH | O_CLOEXEC));
}

// The device and inode of the file "file" holds; false when it holds none.
bool identifyHeld(const ownedFd& file, struct stat& info) {
  return file.isOpen() && ::fstat(file.get(), &info) == 0;
}

// True when "a" and "b" name one file now. Both are held open while they
// are compared: a file's inode is not given to another while it is open,
// so a file replaced between two looks (another run committing its lists
// and pages) cannot pass for the file that took its freed inode.
bool heldAsOneFile(const std::string& a, const std::string& b) {
  const ownedFd first = held(a);
  const ownedFd second = held(b);
  struct stat firstInfo;
  struct stat secondInfo;
  return identifyHeld(first, firstInfo) && identifyHeld(second, secondInfo) &&
         firstInfo.st_dev == secondInfo.st_dev &&
         firstInfo.st_ino == secondInfo.st_ino;
}

// Whether the paths "a" and "b", identified as "aIdentity" and "bIdentity",
// name the same file: the same normal form, or the same inode, still shared
// when both are held open.
bool sameFile(const std::string& a, const fileIdentity& aIdentity,
              const std::string& b, const fileIdentity& bIdentity) {
  if (aIdentity.normal == bIdentity.normal) return true;
  return aIdentity.exists && bIdentity.exists &&
         aIdentity.device == bIdentity.device &&
         aIdentity.inode == bIdentity.inode && heldAsOneFile(a, b);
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

void configFile::validateSection() {
  for (size_t i = 0; i < kRowCount; ++i) {
    if (kSettingRows[i].required && !isSet[i]) {
      throw fatalError{errorKind::missingSetting, "config.ini",
                       "config.ini ==> '" + std::string(kSettingRows[i].name) +
                           "' required before line " +
                           std::to_string(lineCount)};
    }
  }
  const std::string& encoding = current.NameEncoding;
  if (!encoding.empty() && !equalsFolded(encoding, "utf-8") &&
      !equalsFolded(encoding, "windows-1252") &&
      !equalsFolded(encoding, "cp1252")) {
    throw fatalError{errorKind::unknownEncoding, "config.ini",
                     "config.ini ==> Unknown NameEncoding '" + encoding +
                         "' before line " + std::to_string(lineCount)};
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

void configFile::indexEarlierFiles() {
  namespace fs = std::filesystem;
  std::error_code failed;
  fs::path directory = fs::current_path(failed);
  if (failed) directory.clear();
  for (; indexedFiles < earlierFiles.size(); ++indexedFiles) {
    const earlierFile& file = earlierFiles[indexedFiles];
    const fileIdentity identity = identify(file.path, directory);
    auto note = [&](firstUses& uses) {
      if (uses.empty()) uses.assign(kRowCount, std::string::npos);
      if (uses[file.row] == std::string::npos) uses[file.row] = indexedFiles;
    };
    note(byName[identity.normal]);
    if (identity.exists) {
      note(byInode[{static_cast<uint64_t>(identity.device),
                    static_cast<uint64_t>(identity.inode)}]);
    }
  }
}

void configFile::checkSameFiles() {
  namespace fs = std::filesystem;
  // Each path is made absolute and examined once here, and the earlier
  // sections' files are found through their indexes: a configuration of a
  // thousand sections costs a thousand times one section.
  indexEarlierFiles();
  std::error_code failed;
  fs::path directory = fs::current_path(failed);
  if (failed) directory.clear();
  std::vector<fileIdentity> identities(kRowCount);
  for (size_t i = 0; i < kRowCount; ++i) {
    if (kSettingRows[i].use != fileUse::none && isSet[i]) {
      identities[i] = identify(current.*kSettingRows[i].text, directory);
    }
  }
  // Overlapping files would destroy data: a status file over the server's
  // log, a page over its own template, the daily list over the master list.
  // A path that a section leaves out names no file.
  for (size_t i = 0; i < kRowCount; ++i) {
    const settingRow& first = kSettingRows[i];
    if (first.use == fileUse::none || !isSet[i]) continue;
    for (size_t j = i + 1; j < kRowCount; ++j) {
      const settingRow& second = kSettingRows[j];
      if (second.use == fileUse::none || !isSet[j]) continue;
      if ((first.use == fileUse::written || second.use == fileUse::written) &&
          sameFile(current.*first.text, identities[i], current.*second.text,
                   identities[j])) {
        reportSameFile(first.name, second.name);
      }
    }
  }
  // The same across the sections of the cycle: one section's page must not
  // be another's master list, nor two logs share a status file. The first
  // earlier file, in section and row order, that clashes is reported.
  for (size_t j = 0; j < kRowCount; ++j) {
    if (kSettingRows[j].use == fileUse::none || !isSet[j]) continue;
    const fileIdentity& identity = identities[j];
    const deviceAndInode inode{static_cast<uint64_t>(identity.device),
                               static_cast<uint64_t>(identity.inode)};
    const size_t clash =
        earlierClash(j, identity.normal, identity.exists ? &inode : nullptr);
    if (clash != std::string::npos) {
      reportSameFile(kSettingRows[earlierFiles[clash].row].name,
                     kSettingRows[j].name);
    }
  }
  for (size_t i = 0; i < kRowCount; ++i) {
    if (kSettingRows[i].use != fileUse::none && isSet[i]) {
      earlierFiles.push_back({i, current.*kSettingRows[i].text});
    }
  }
}

size_t configFile::earlierClash(size_t row, const std::string& normal,
                                const deviceAndInode* inode) const {
  const settingRow& later = kSettingRows[row];
  bool sharable = std::find(std::begin(kSharedRoles), std::end(kSharedRoles),
                            later.name) != std::end(kSharedRoles);
  size_t clash = std::string::npos;
  auto lookAt = [&](const firstUses& uses, bool byItsInode) {
    for (size_t earlier = 0; earlier < uses.size(); ++earlier) {
      size_t use = uses[earlier];
      if (use == std::string::npos || use >= clash) continue;
      if (kSettingRows[earlier].use != fileUse::written &&
          later.use != fileUse::written) {
        continue;
      }
      if (earlier == row && sharable) continue;
      // A file met by its inode must still be that file.
      if (byItsInode &&
          !heldAsOneFile(earlierFiles[use].path, current.*later.text)) {
        continue;
      }
      clash = use;
    }
  };
  auto named = byName.find(normal);
  if (named != byName.end()) lookAt(named->second, false);
  if (inode != nullptr) {
    auto same = byInode.find(*inode);
    if (same != byInode.end()) lookAt(same->second, true);
  }
  return clash;
}

void configFile::reportSameFile(std::string_view first,
                                std::string_view second) const {
  throw fatalError{errorKind::sameFile, "config.ini",
                   "config.ini ==> '" + std::string(first) + "' and '" +
                       std::string(second) +
                       "' name the same file before line " +
                       std::to_string(lineCount)};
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
    if (row.text != nullptr) {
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

namespace {

// The earlier sections that "index" holds under "identity", each once, in
// the order they were read.
template <typename Index>
std::vector<size_t> sectionsNaming(const Index& index,
                                   const fileIdentity& identity) {
  std::vector<size_t> found;
  if (auto named = index.byName.find(identity.normal);
      named != index.byName.end()) {
    found = named->second;
  }
  if (identity.exists) {
    auto same = index.byInode.find({static_cast<uint64_t>(identity.device),
                                    static_cast<uint64_t>(identity.inode)});
    if (same != index.byInode.end()) {
      found.insert(found.end(), same->second.begin(), same->second.end());
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Puts section "section" into "index" under "identity".
template <typename Index>
void noteSection(Index& index, const fileIdentity& identity, size_t section) {
  index.byName[identity.normal].push_back(section);
  if (identity.exists) {
    index
        .byInode[{static_cast<uint64_t>(identity.device),
                  static_cast<uint64_t>(identity.inode)}]
        .push_back(section);
  }
}

}  // namespace

void configFile::checkSharedLog() {
  namespace fs = std::filesystem;
  std::error_code failed;
  fs::path directory = fs::current_path(failed);
  if (failed) directory.clear();
  const fileIdentity log = identify(current.Log, directory);
  const std::pair<std::string_view, const std::string*> mine[] = {
      {"List", &current.List}, {"Daily", &current.Daily}};
  for (size_t reader : sectionsNaming(logReaders, log)) {
    const earlierSection& earlier = earlierSections[reader];
    if (!sameFile(earlier.log, identify(earlier.log, directory), current.Log,
                  log)) {
      continue;
    }
    const std::pair<std::string_view, const std::string*> theirs[] = {
        {"List", &earlier.list}, {"Daily", &earlier.daily}};
    for (const auto& [myRole, myPath] : mine) {
      for (const auto& [theirRole, theirPath] : theirs) {
        if (!sameFile(*myPath, identify(*myPath, directory), *theirPath,
                      identify(*theirPath, directory))) {
          continue;
        }
        throw fatalError{errorKind::sharedLogAndList, "config.ini",
                         "config.ini ==> 'Log' and '" + std::string(myRole) +
                             "' name the 'Log' and the '" +
                             std::string(theirRole) + "' of " +
                             earlier.shownName +
                             ", whose kills would count twice, before line " +
                             std::to_string(lineCount)};
      }
    }
  }
  checkSharedRating(directory);
  const size_t index = earlierSections.size();
  earlierSections.push_back(
      {current.name.empty() ? "section " + std::to_string(sectionsRead)
                            : "[" + current.name + "]",
       current.Log, current.List, current.Daily, current.Rating});
  noteSection(logReaders, log, index);
  if (!current.Rating.empty()) {
    noteSection(ratingWriters, identify(current.Rating, directory), index);
  }
}

void configFile::checkSharedRating(const std::filesystem::path& directory) {
  if (current.Rating.empty()) return;
  const fileIdentity rating = identify(current.Rating, directory);
  const fileIdentity list = identify(current.List, directory);
  for (size_t writer : sectionsNaming(ratingWriters, rating)) {
    const earlierSection& earlier = earlierSections[writer];
    if (!sameFile(earlier.rating, identify(earlier.rating, directory),
                  current.Rating, rating) ||
        sameFile(earlier.list, identify(earlier.list, directory), current.List,
                 list)) {
      continue;
    }
    throw fatalError{errorKind::sharedRating, "config.ini",
                     "config.ini ==> 'Rating' names the 'Rating' of " +
                         earlier.shownName +
                         " with another 'List': each would drop the other's "
                         "players from it, before line " +
                         std::to_string(lineCount)};
  }
}

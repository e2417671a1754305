// The configuration file: one section per game server, read one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "errorlog.h"
#include "textio.h"

// Longest text of a setting.
constexpr size_t kSettingLength = 100;
// Longest text of the Logs setting, which holds several patterns.
constexpr size_t kLogsLength = 1000;

// The settings of one section, and its name.
struct configSettings {
  // The text of the section's header line after its "[", up to a "]" or a
  // comment, with blanks at both ends removed; empty without a header.
  std::string name;
  std::string List;   // master player list file
  std::string Daily;  // daily player list file
  std::string Log;    // the game server's log
  // The patterns of a log set, blank-separated (instead of Log); the whole
  // rest of its line, up to kLogsLength characters.
  std::string Logs;
  std::string Msg;        // kill-message template file
  std::string ListTmpl;   // HTML template of the master page
  std::string DailyTmpl;  // HTML template of the daily page
  std::string HtmList;    // master page written
  std::string HtmDaily;   // daily page written
  std::string Status;     // status file: how far the log was read
  int32_t Expire = 0;     // days after which an unseen player is dropped
  std::string Rewrite;    // rules file for the log's lines; empty: none
  std::string Ignore;     // patterns of names kept off the lists; empty: none
  std::string Aliases;    // names whose credits go to another; empty: none
  // Fewest kills a player needs to be shown on the master page and on the
  // daily page; 0 or less shows every player. Optional.
  int32_t MinKills = 0;
  int32_t DailyMinKills = 0;
  // Rows per page of a long list, the rest on further pages; 0: one page.
  int32_t PageSize = 0;
  // JSON documents of the master and the daily standings; empty: none.
  std::string JsonList;
  std::string JsonDaily;
  // How names whose bytes are no valid UTF-8 are shown on the pages:
  // "windows-1252" (or "cp1252") decodes them; empty or "utf-8" writes the
  // bytes as they stand.
  std::string NameEncoding;
  // How the log's bytes are read: "utf-16le", "utf-16be" or "utf-8"; empty:
  // told from the log's first bytes (see sniffEncoding).
  std::string LogEncoding;
  // The rating file, whose players' skill ratings kills move; empty: no
  // ratings are kept.
  std::string Rating;
  // What orders the pages and the list files: "rating", or "percent" (the
  // same as empty, the order by percent alone).
  std::string RankBy;
  // The folder of the player pages and their template; empty: no player
  // pages. Given together.
  std::string PlayerPages;
  std::string PlayerTmpl;
  // The chat post written with the pages, and the site's address that it
  // links to; empty: none.
  std::string Webhook;
  std::string SiteUrl;
  // The SQLite database of the section's sums, committed with the lists;
  // empty: none.
  std::string Database;
  // The awards page and its template, given together and with Database;
  // empty: none. The fewest kills of a player of the day or the week and
  // of a weapon's award.
  std::string Awards;
  std::string AwardsTmpl;
  int32_t AwardMinKills = 5;
};

// A setting whose line holds more than the value that is read from it: a
// value ends at its first blank, a number at its first character that is no
// digit ("Expire = 30 days" is 30, "Log = /srv/my server.log" is /srv/my).
struct settingNote {
  enum class kind { path, word, number };  // what the setting holds
  int line = 0;        // of the configuration file, counted as errors count
  std::string key;     // as the line spells it
  std::string given;   // the line from the value on, blanks at its end off
  std::string readAs;  // what the section takes
  kind holds = kind::path;
};

// True when "settings" orders its lists by rating.
bool ranksByRating(const configSettings& settings);

// Every spelling of a key that the reader accepts, in small letters, in the
// order of its key table.
std::vector<std::string_view> keySpellings();

// Reads a configuration file section by section. Opened once per cycle.
class configFile {
 public:
  configFile();
  ~configFile();
  configFile(const configFile&) = delete;  // owns its stream
  configFile& operator=(const configFile&) = delete;

  // Opens "path" for reading and returns 1. A file that cannot be opened ends
  // the program with "<path> ==> Cannot open config file!".
  int open(const std::string& path);
  // Reads the next section and checks that it gives every required setting
  // and that no two of its paths name one file, nor one of its paths a file
  // of an earlier section of this opening in another role when either
  // writes it (the same list or page in the same role is allowed, the same
  // status file is not).
  // Returns 1 with the settings filled, or 0 when no section is left. Every
  // error in the file throws a fatalError with its message.
  int readSection();
  // After an error that ended readSection early (a check goes on past it):
  // passes over the rest of that section's lines, so that the next
  // readSection reads the section after it. Empties the settings but the
  // section's name.
  void skipFailedSection();
  // Whether readSection may find another section: false once it met the
  // end of the file.
  bool moreToRead() const { return moreSections; }
  // The settings of the section last read.
  const configSettings& settings() const { return current; }
  // The lines of the section last read (so far, after an error) that give
  // more than the value read, in file order; a run does not show them.
  const std::vector<settingNote>& notes() const { return settingNotes; }
  // Empties the settings and their notes; the file and its position stay.
  void clear();
  // Closes the file; the next section then needs a new open.
  void close();

 private:
  // Checks the section just read: its required settings, its values, and
  // the files it names against each other and the earlier sections'.
  void validateSection();
  // Splits one setting line (white space skipped, comment cut) and stores it.
  void readSetting(const std::string& text);
  // Throws a fatalError: the files shown as "first" and "second" ("'List'")
  // are one file.
  [[noreturn]] void reportSameFile(const std::string& first,
                                   const std::string& second) const;
  // Whether the section just read names a file in "slot": a row of the key
  // table that names a file, or a file that such a setting implies.
  bool namesSlot(size_t slot) const;

  // Checks the paths of the section just read against each other and
  // against those of the earlier sections; throws a fatalError on a clash.
  void checkSameFiles();
  // Puts the paths of the sections read since the last call into the
  // indexes of earlier files, as they stand now: after those sections ran.
  void indexEarlierFiles();
  // Throws a fatalError when an earlier section reads the same log as the
  // section just read into the same list file (master or daily, in either
  // role): each of its kills would be counted twice; or names the same
  // rating file with another master list: each section would drop the
  // other's players' ratings. Then remembers this section's files for the
  // sections after it.
  void checkSharedLog();
  // A file (or folder) that sections may share only with one master list.
  struct sharedByList;
  // The part of checkSharedLog for such a file: throws when an earlier
  // section names it with another master list, else notes this section.
  void checkSharedWithList(const std::filesystem::path& directory,
                           const sharedByList& shared);

  // A path of an earlier section: its row of the key table (or the slot of
  // a file implied by one) and its text.
  struct earlierFile {
    size_t row;
    std::string path;
  };
  // Per file, the first of "earlierFiles" that names it in each row of the
  // key table (npos: none).
  using firstUses = std::vector<size_t>;
  struct deviceAndInode {
    uint64_t device;
    uint64_t inode;
    bool operator==(const deviceAndInode&) const = default;
  };
  struct hashDeviceAndInode {
    size_t operator()(const deviceAndInode& key) const {
      return std::hash<uint64_t>()(key.inode * 0x9e3779b97f4a7c15ull ^
                                   key.device);
    }
  };

  // The first of "earlierFiles" that may not share a file with row "row" of
  // the section just read, whose file has the normal form "normal" and, when
  // it exists, the device and inode "inode"; npos when none clashes.
  size_t earlierClash(size_t row, const std::string& normal,
                      const deviceAndInode* inode) const;

  // A section read since open, for checkSharedLog.
  struct earlierSection {
    std::string shownName;  // "[name]", or "section N" when it has none
    std::string log;
    std::string list;
    std::string daily;
    std::string rating;
    std::string pages;
  };

  configSettings current;
  std::vector<settingNote> settingNotes;
  std::vector<bool> isSet;  // one flag per row of the key table
  pieceReader stream;
  bool moreSections;
  bool headerPending;       // the header that ended the last section is in hand
  std::string pendingName;  // and the name it gives
  int lineCount;
  std::vector<earlierFile> earlierFiles;  // of the sections read since open
  size_t indexedFiles;  // the first ones of "earlierFiles", indexed below
  // The earlier files by absolute, normal form; and by device and inode
  // when they existed (such a use is looked at again before it counts: the
  // file may have been replaced since, and its inode given to another).
  std::unordered_map<std::string, firstUses> byName;
  std::unordered_map<deviceAndInode, firstUses, hashDeviceAndInode> byInode;
  // The sections read since open, and the indexes of their logs by normal
  // form and by device and inode: a section is compared with those that
  // read its log only.
  std::vector<earlierSection> earlierSections;
  int sectionsRead;
  // Earlier sections by a file they name, by its normal form and by its
  // device and inode when it existed.
  struct sectionsByFile {
    std::unordered_map<std::string, std::vector<size_t>> byName;
    std::unordered_map<deviceAndInode, std::vector<size_t>, hashDeviceAndInode>
        byInode;
    void clear() {
      byName.clear();
      byInode.clear();
    }
  };
  sectionsByFile logReaders;
  sectionsByFile ratingWriters;
  sectionsByFile pageFolders;  // the PlayerPages folders
  struct sharedByList {
    std::string_view role;  // its key
    std::string configSettings::*mine;
    std::string earlierSection::*theirs;
    sectionsByFile configFile::*index;
    errorKind kind;
    std::string_view consequence;  // of sharing it, for the message
  };
};

// The file that lists each player page written and the digest of what it
// shows, and the index of names, both in the PlayerPages folder; named here,
// where they are checked against the section's other files.
constexpr std::string_view kPageDigests = "pages.sum";
constexpr std::string_view kPlayerIndex = "index.json";

// Where the extension of the file "path" begins (its last dot after the last
// slash, not the name's first character), or its end.
size_t extensionAt(const std::string& path);
// The JSON document's path beside the awards page "pagePath": its extension
// replaced by ".json", or ".json" added. Worked out here, where the files a
// section writes are checked against each other.
std::string awardsJsonPath(const std::string& pagePath);

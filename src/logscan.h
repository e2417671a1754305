// Server log processing: kill-message templates, the memory of how far the
// log was read, and the scan that credits kills.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textio.h"

class playerList;

// Longest wording of a template; a longer one is cut to this length.
constexpr size_t kTemplateTextLength = 80;
// Characters of a log line that take part in matching and in the status file.
constexpr size_t kLogLineLength = 100;

// One kill-message template, parsed from one line of the kill-message file.
struct killTemplate {
  int kind = 2;                 // 1: killer named first; 2: victim first
  std::string firstText;        // wording after the first name
  char firstDelimiter = '\0';   // between the first name and firstText
  std::string secondText;       // wording after the second name's delimiter
  char secondDelimiter = '\0';  // ends the second name; NUL: name ends line
  killTemplate* next = nullptr;
};

// The templates of one kill-message file, in file order.
class killMsg {
 public:
  // Reads every template of "path". A file that cannot be opened ends the
  // program with "Cannot open <path>".
  explicit killMsg(const std::string& path);
  virtual ~killMsg();
  killMsg(const killMsg&) = delete;  // owns its templates
  killMsg& operator=(const killMsg&) = delete;

  // Puts the cursor on the first template; a pass always begins here.
  void rewind() { cursor = head; }
  // The template under the cursor, or none at the end; moves the cursor on.
  const killTemplate* nextTemplate() {
    const killTemplate* current = cursor;
    if (cursor != nullptr) cursor = cursor->next;
    return current;
  }

  // Parses one line (without its newline) into "parsed"; false when the line
  // has not the template shape. Texts longer than kTemplateTextLength are cut.
  static bool parseLine(std::string_view line, killTemplate& parsed);

 private:
  void readFile(const std::string& path);
  void append(const killTemplate& parsed);

  killTemplate* head;
  killTemplate* tail;
  killTemplate* cursor;
};

// The status file: how many log lines were processed, the log's modification
// time then, and the last processed line.
class myLog {
 public:
  myLog();
  virtual ~myLog();
  myLog(const myLog&) = delete;
  myLog& operator=(const myLog&) = delete;

  // Remembers "logPath", reads "statusPath" (created empty when missing) and
  // sets "previousCount" to the stored count, 0 when none is stored. A status
  // file that can be neither opened nor created ends the program with
  // "Cannot open <path>".
  void open(const std::string& logPath, const std::string& statusPath,
            int32_t& previousCount);
  // True when the stored time is earlier than the log's modification time.
  bool logChanged();
  // True when "line" begins with the stored last line.
  bool isLastLine(std::string_view line) const;
  // Renders the status file with "count", the log's current modification
  // time and "lastLine" into "status", to be written when the section
  // commits. Nothing is written to disk here.
  void save(int64_t count, std::string_view lastLine, stagedFile& status);
  // The log's modification time. A log that cannot be opened or examined
  // ends the program with "No server log file in current directory!".
  int32_t logModificationTime();

  int32_t storedTime() const { return storedLogTime; }
  const std::string& storedLine() const { return storedLastLine; }

 private:
  std::string logPath;
  std::string statusPath;
  std::string storedLastLine;
  int32_t storedLogTime;
};

// One scan of the server log per section.
class serverLog {
 public:
  // Opens the log. A log that cannot be opened ends the program with
  // "Error opening <path>", recorded and printed on standard output.
  serverLog(const std::string& logPath, const std::string& statusPath);
  ~serverLog();
  serverLog(const serverLog&) = delete;  // owns the open log
  serverLog& operator=(const serverLog&) = delete;

  // Credits every kill in the new lines of the log to "master" and then
  // "daily", and stages the new status file (see pendingStatus). An
  // unchanged log is not read, and nothing is staged.
  void process(killMsg& templates, playerList& master, playerList& daily);
  // The status file to write when the section commits.
  stagedFile& pendingStatus() { return status; }

  // Tries the templates in file order on the current line; true at the first
  // match, whose kind and names are then at hand.
  bool matchAny(killMsg& templates);
  // Matches the current line against one template's texts and delimiters.
  bool matchTemplate(std::string_view firstText, std::string_view secondText,
                     char firstDelimiter, char secondDelimiter);
  // The names of the last match; none when the match gave none.
  std::optional<std::string_view> firstName() const;
  std::optional<std::string_view> secondName() const;
  int kind() const { return matchKind; }

  // Test seam: makes the first kLogLineLength characters of "text" the
  // current line, as if it had just been read.
  void setLineForTesting(std::string_view text);

 private:
  // Reads the next complete line into "line"; false at the end of the log
  // or at a last line that has no newline yet.
  bool readLine();
  // Credits the names of the matched line to "master" and then "daily".
  void attribute(playerList& master, playerList& daily);
  // The places one past each "delimiter" in the current line, in order,
  // ended by kNoPlace.
  const uint8_t* delimiterPlaces(char delimiter);

  // True when "c" stands at one of the places for the delimiter last asked.
  bool mayBegin(char c) const {
    auto index = static_cast<uint8_t>(c);
    return (beginnings[index / 64] >> (index % 64)) & 1;
  }

  // Ends the list of places; no place of a line is this far.
  static constexpr uint8_t kNoPlace = 255;
  static_assert(kLogLineLength < kNoPlace);
  // Marks the places as not found yet for the current line.
  static constexpr int kNoDelimiter = 256;

  std::string logPath;
  std::string statusPath;
  pieceReader logFile;
  // The current line: the first "lineLength" characters of "lineText". The
  // array runs on in whole blocks of 16 past the longest line, so that
  // delimiters are looked for a block at a time without minding the line's
  // end; what lies past it is masked off.
  static constexpr size_t kLineBlocks = kLogLineLength / 16 + 1;
  char lineText[kLineBlocks * 16] = {};
  size_t lineLength = 0;
  std::string_view line() const { return {lineText, lineLength}; }
  int firstNamePos;
  int firstNameLength;
  int secondNamePos;
  int secondNameLength;
  int matchKind;
  int64_t lineCount;
  int32_t previousCount;
  uint8_t places[kLogLineLength + 1];
  int placesFor;  // the delimiter "places" were found for, or kNoDelimiter
  uint64_t beginnings[4];  // the characters at those places, as a set
  stagedFile status;
};

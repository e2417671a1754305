// Server log processing: kill-message templates, the memory of how far the
// log was read, and the scan that credits kills.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textio.h"

class playerList;

// One kill-message template, parsed from one line of the kill-message file.
struct killTemplate {
  int kind = 2;                // 1: killer named first; 2: victim first
  std::string firstText;       // wording after the first name
  char firstDelimiter = '\0';  // between the first name and firstText
  std::string secondText;      // wording after the second name's delimiter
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

  void rewind();
  // The template under the cursor, or none at the end; moves the cursor on.
  const killTemplate* nextTemplate();

  // Parses one line (without its newline) into "parsed"; false when the line
  // has not the template shape.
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
  myLog(const myLog&) = delete;  // owns the status file
  myLog& operator=(const myLog&) = delete;

  // Remembers "logPath", reads "statusPath" (created empty when missing) and
  // sets "previousCount" to the stored count. A status file that can be
  // neither opened nor created ends the program with "Cannot open <path>".
  void open(const std::string& logPath, const std::string& statusPath,
            int32_t& previousCount);
  // True when the log was modified after the stored time.
  bool logChanged();
  // True when "line" begins with the stored last line.
  bool isLastLine(std::string_view line) const;
  // Renders the status file with "count", the log's current modification
  // time and "lastLine" into "status", to be written when the section
  // commits.
  void save(int64_t count, std::string_view lastLine, stagedFile& status);
  // The log's modification time. A log that cannot be opened or examined
  // ends the program with "No server log file in current directory!".
  int32_t logModificationTime();

 private:
  // Private state is the implementer's.
  std::string logPath;
  std::string statusPath;
  std::string storedLastLine;
  int32_t storedLogTime;
};

// One scan of the server log per section.
class serverLog {
 public:
  // Opens the log. A log that cannot be opened ends the program with
  // "Error opening <path>".
  serverLog(const std::string& logPath, const std::string& statusPath);
  ~serverLog();
  serverLog(const serverLog&) = delete;  // owns the open log
  serverLog& operator=(const serverLog&) = delete;

  // Credits every kill in the new lines of the log to "master" and then
  // "daily", and stages the new status file (see pendingStatus).
  void process(killMsg& templates, playerList& master, playerList& daily);
  // The status file to write when the section commits; not staged when the
  // log was unchanged.
  stagedFile& pendingStatus() { return status; }

 private:
  std::string logPath;
  std::string statusPath;
  stagedFile status;
};

// The status file: how far the server log was read, and whether the log
// changed since.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

class stagedFile;

// The status file: how many log lines were processed, the log's modification
// time then, and the last processed line.
class myLog {
 public:
  myLog();
  myLog(const myLog&) = delete;
  myLog& operator=(const myLog&) = delete;

  // What open does with a status file that is missing.
  enum class missingStatus {
    create,     // creates it empty
    readAsNew,  // reads it as an empty one, and creates nothing (a check)
  };
  // Remembers "logPath", reads "statusPath" (created empty when missing,
  // unless "missing" says otherwise) and sets "previousCount" to the stored
  // count (64-bit), 0 when none is stored. A status file that can be
  // neither opened nor created throws a fatalError with "Cannot open <path>";
  // a read error with "Error reading <path>: <reason>".
  void open(const std::string& logPath, const std::string& statusPath,
            int64_t& previousCount,
            missingStatus missing = missingStatus::create);
  // True when the log's modification time differs from the stored one,
  // in either direction: a log restored from a copy or dated by a corrected
  // clock is read again, and the resume check decides what is new.
  bool logChanged();
  // True when "line" begins with the stored last line.
  bool isLastLine(std::string_view line) const;
  // Renders the status file with "count", the log's current modification
  // time and "lastLine" into "status", to be written when the section
  // commits. A log modified in the second "scanStart" or later is stored
  // one second earlier, so that the next run reads it again: lines written
  // in that second may have come after the scan passed them. Nothing is
  // written to disk here.
  void save(int64_t count, std::string_view lastLine, std::time_t scanStart,
            stagedFile& status);
  // Whether open could create, and save stage, a status file at
  // "statusPath", found without creating or changing anything (see
  // couldStage): throws what they would throw when not.
  static void checkWritable(const std::string& statusPath);
  // The log's modification time. A log that cannot be opened or examined
  // throws a fatalError with "No server log file in current directory!".
  int64_t logModificationTime();

  int64_t storedTime() const { return storedLogTime; }
  const std::string& storedLine() const { return storedLastLine; }

 private:
  std::string logPath;
  std::string statusPath;
  std::string storedLastLine;
  int64_t storedLogTime;
};

// The status file: how far the server log was read.
//
// Three lines: the number of log lines processed, the log's modification
// time when they were saved (seconds since the epoch), and the first 100
// characters of the last processed line, with no line end after it:
//
//   1742
//   1765781234
//   Ann defeated Bob
//
// Each line is read as one piece of at most 99 characters; numbers follow
// the number rule (over 64 bits), and a line the file lacks reads
// as 0 or empty, so an empty status file reads like a new one.
#include "statusfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "errorlog.h"
#include "safepath.h"
#include "stagedfile.h"
#include "textio.h"

myLog::myLog() : storedLogTime(0) {}

namespace {

fatalError unwritableStatus(const std::string& statusPath) {
  return {errorKind::cannotWrite, statusPath, "Cannot open " + statusPath};
}

// What a scan says of any log that cannot be examined.
fatalError noLogFile(const std::string& logPath) {
  return {errorKind::noLog, logPath,
          "No server log file in current directory!"};
}

}  // namespace

void myLog::open(const std::string& log, const std::string& statusFile,
                 int64_t& previousCount, missingStatus missing) {
  logPath = log;
  statusPath = statusFile;
  previousCount = 0;
  storedLastLine.clear();
  storedLogTime = 0;

  // A missing status file is created empty and reads like a new one. One
  // that can be neither opened nor created would make every run credit the
  // whole log again, so it ends the program.
  if (missing == missingStatus::readAsNew) {
    // A check writes nothing: a missing status file (or a link to a missing
    // one) reads as a new one.
    struct stat info;
    if (::stat(statusPath.c_str(), &info) != 0 && errno == ENOENT) return;
  } else if (!createIfMissing(statusPath)) {
    throw unwritableStatus(statusPath);
  }

  pieceReader reader;
  if (!reader.open(statusPath)) {
    throw fatalError{errorKind::cannotRead, statusPath,
                     "Cannot open " + statusPath};
  }
  std::string_view piece;
  if (!reader.next(kPieceLength, piece)) return;
  // The count is read over 64 bits: a log of more than 2^31 lines must not
  // look replaced.
  previousCount = parseWideNumber(piece);
  if (!reader.next(kPieceLength, piece)) return;
  storedLogTime = parseWideNumber(piece);
  // The last line is taken as read, a line end included; it never holds one
  // as written.
  if (reader.next(kPieceLength, piece)) storedLastLine = piece;
}

int64_t myLog::logModificationTime() {
  // Only examined: a FIFO without a writer must not hold the run here.
  const ownedFd log = openToRead(logPath, O_RDONLY | O_NONBLOCK);
  if (!log.isOpen()) throw noLogFile(logPath);
  struct stat info;
  if (::fstat(log.get(), &info) != 0) throw noLogFile(logPath);
  return static_cast<int64_t>(info.st_mtime);
}

bool myLog::logChanged() { return storedLogTime != logModificationTime(); }

bool myLog::isLastLine(std::string_view line) const {
  return line.starts_with(storedLastLine);
}

void myLog::save(int64_t count, std::string_view lastLine,
                 std::time_t scanStart, stagedFile& status) {
  // The time is taken first: a log that vanished ends the run here, before
  // any file of the section is replaced.
  int64_t logTime = logModificationTime();
  // The scan may have passed the end of the log before a line written in
  // the same second arrived; a stored time that differs from the log's
  // makes the next run look again. The clock of scanStart runs in whole
  // seconds like the file system's time stamps, never ahead of them.
  if (logTime >= static_cast<int64_t>(scanStart)) --logTime;
  char numbers[48];
  int length = std::snprintf(numbers, sizeof numbers, "%lld\n%lld\n",
                             static_cast<long long>(count),
                             static_cast<long long>(logTime));
  std::string content(numbers, static_cast<size_t>(length));
  content.append(lastLine.substr(0, kLogLineLength));
  if (!status.stage(statusPath, std::move(content))) {
    throw unwritableStatus(statusPath);
  }
}

void myLog::checkWritable(const std::string& statusPath) {
  if (!couldStage(statusPath)) throw unwritableStatus(statusPath);
}

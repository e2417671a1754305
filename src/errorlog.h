// The bottom layer that every module shares: the error log and the one error
// type that a fatal condition is thrown as, the date stamp, the clock and the
// progress line.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Appends "[date] message" to ERROR.txt in the current directory and writes
// the same line on standard error. Only records: the caller goes on or ends.
// When ERROR.txt cannot be opened the line still goes to standard error.
void reportError(std::string_view message);
// Whether reportError appends to ERROR.txt (the default). A run that must
// write nothing (one that only explains) turns it off: its errors then go to
// standard error alone.
void setErrorFileWritten(bool written);

// Whether a fatal message is also printed as a line on standard output.
enum class echoToOutput { no, yes };

// What went wrong, for those that report errors per section and give advice
// by it (a check): never by the message's text.
enum class errorKind {
  configMissing,      // the configuration file cannot be opened
  unknownKey,         // a key the configuration does not know
  missingValue,       // a key without a value
  missingSetting,     // a required key that the section does not give
  unknownEncoding,    // a NameEncoding that is neither utf-8 nor windows-1252
  badLogEncoding,     // a LogEncoding that names no encoding of a log
  unknownRankBy,      // a RankBy that is neither rating nor percent
  rankByNeedsRating,  // RankBy = rating without a Rating file
  sameFile,           // two settings of a section name one file
  sharedLogAndList,   // two sections read one log into one list
  sharedRating,       // two sections with other lists share a rating file
  sharedPlayerPages,  // two sections with other lists share a pages folder
  noSection,          // no section of the configuration, or none by that name
  sharedList,         // a recount of one section whose master list others share
  cannotRead,         // an input file cannot be opened
  readFailed,         // reading a file failed part of the way
  noLog,              // the server log cannot be opened
  cannotWrite,        // a file the run writes cannot be opened for writing
  writeFailed,        // writing or committing a data file failed
  noTemplate,         // a kill-message file that gives no template
  badTemplate,        // a template that misplaces [weapon] or [headshot]
  badRewriteRule,     // a rewrite rule that cannot be read
  badNameRule,        // an ignore pattern or an alias that cannot be read
  badRating,          // a malformed line of a rating file
  refusedLink,        // a link that a run as root may not follow
  untrustedConfig,    // a configuration that a run as root may not obey
  lockFailed,         // a folder that can be written but not locked
  commitRecord,       // a commit record that cannot be trusted or completed
  database,           // a database that cannot be opened, read or written
  cpuPath,            // a FRAGLADDER_CPU that names no path this processor has
  outOfMemory,
  stopped,  // a stop signal ended a wait for another run
};

// A fatal condition, thrown where it is met: the run ends on it once it
// reaches the driver, which records it (see reportFatal) and exits with
// status 1; a check reports it for its section and goes on. "path" names the
// file concerned (empty when none); "message" is the line recorded, already
// whole.
struct fatalError {
  errorKind kind;
  std::string path;
  std::string message;
  // Whether the message is also a line of standard output.
  echoToOutput echo = echoToOutput::no;
};

// "Error reading PATH: " and the system's text for "error" (an errno).
fatalError readFailure(const std::string& path, int error);
// "Error reading PATH: it was cut back while it was read": a scan whose
// parts read side by side cannot count one without those before it.
fatalError cutBackWhileRead(const std::string& path);
// "Error writing PATH": a data file that could not be written or committed.
fatalError writeFailure(const std::string& path);

// Records "error" as the run ends on it: through reportError, and on
// standard output too when it is echoed there. The caller then exits with
// status 1.
void reportFatal(const fatalError& error);

// Today's local date as 11 characters, "Mmm dd yyyy", the day padded with a
// space ("Jan  7 2026").
std::string dateStamp();
// "when" in local time to the minute as 17 characters, "Mmm dd yyyy hh:mm",
// the day padded as in dateStamp ("Jan  7 2026 09:05").
std::string minuteStamp(std::time_t when);

// The current time in seconds since the epoch. Tests may replace the source.
std::time_t currentTime();
void setTimeSourceForTesting(std::time_t (*source)());

// Whether a stop signal came (the driver's handler calls askStop): a read
// that waits for more (a FIFO log whose writer is quiet) ends there as at
// the log's end, and a wait for another run's lock ends the run. askStop
// only sets a flag: a signal handler may call it.
bool stopAsked();
void askStop();

// Writes "line" and a newline on standard output and flushes it at once.
void printLine(std::string_view line);

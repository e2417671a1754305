// The bottom layer that every module shares: the error log and the one way
// the program ends on a fatal error, the date stamp, the clock and the
// progress line.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Appends "[date] message" to ERROR.txt in the current directory and writes
// the same line on standard error. Only records: fatalError ends the program.
// When ERROR.txt cannot be opened the line still goes to standard error.
void reportError(std::string_view message);
// Whether reportError appends to ERROR.txt (the default). A run that must
// write nothing (one that only explains) turns it off: its errors then go to
// standard error alone.
void setErrorFileWritten(bool written);

// Whether a fatal message is also printed as a line on standard output.
enum class echoToOutput { no, yes };

// The one way the program ends on a fatal error: records "message" through
// reportError (and prints it on standard output when "echo" asks for it),
// then ends the program with status 1, without clean-up.
[[noreturn]] void fatalError(std::string_view message,
                             echoToOutput echo = echoToOutput::no);
// What fatalError throws while a check runs: the message, recorded
// nowhere.
struct fatalErrorRaised {
  std::string message;
};
// While "raise" is true, fatalError neither records nor ends the program:
// it throws a fatalErrorRaised, so that a check can report the error and go
// on with the next section. Nothing is caught on the way up; objects are
// destroyed as they unwind.
void raiseFatalErrors(bool raise);

// Fuzzers replace the fatal ending by "handler", which must not return (it
// throws); the message is then not recorded. nullptr restores the default.
void setFatalHandlerForTesting(void (*handler)(std::string_view message));

// Today's local date as 11 characters, "Mmm dd yyyy", the day padded with a
// space ("Jan  7 2026").
std::string dateStamp();
// "when" in local time to the minute as 17 characters, "Mmm dd yyyy hh:mm",
// the day padded as in dateStamp ("Jan  7 2026 09:05").
std::string minuteStamp(std::time_t when);

// The current time in seconds since the epoch. Tests may replace the source.
std::time_t currentTime();
void setTimeSourceForTesting(std::time_t (*source)());

// Writes "line" and a newline on standard output and flushes it at once.
void printLine(std::string_view line);

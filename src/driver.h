// The program driver: command line, the cycle over configuration sections,
// and the error log and date stamp that every module shares.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Longest configuration path taken from the command line.
constexpr size_t kPathLength = 100;

// Runs the whole program with the given command line and returns its exit
// status (0 after "ALL DONE"; 1 after a usage error). Fatal errors end the
// process inside the stages.
int runProgram(int argc, char** argv);

// Appends "[date] message" to ERROR.txt in the current directory and writes
// the same line on standard error. Only records: the caller ends the program.
// When ERROR.txt cannot be opened the line still goes to standard error.
void reportError(std::string_view message);

// Records "message" through reportError and ends the program with status 1.
[[noreturn]] void fatalError(std::string_view message);
// Fuzzers replace the fatal ending by "handler", which must not return (it
// throws); the message is then not recorded. nullptr restores the default.
void setFatalHandlerForTesting(void (*handler)(std::string_view message));

// Today's local date as 11 characters, "Mmm dd yyyy", the day padded with a
// space ("Jan  7 2026").
std::string dateStamp();

// The current time in seconds since the epoch. Tests may replace the source.
std::time_t currentTime();
void setTimeSourceForTesting(std::time_t (*source)());

// Writes "line" and a newline on standard output and flushes it at once.
void printLine(std::string_view line);

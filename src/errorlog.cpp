// The error log, the date stamp and the clock that every module shares.
#include "errorlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "safepath.h"

namespace {

std::time_t (*timeSource)() = nullptr;
bool errorFileWritten = true;

// "when" in local time as "Mmm dd yyyy", followed by " hh:mm" when
// "withTime" asks for it.
std::string localStamp(std::time_t when, bool withTime) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&when, &local);
  char text[48];
  int length = std::snprintf(text, sizeof text, "%s %2d %04d",
                             kMonths[local.tm_mon % 12], local.tm_mday,
                             local.tm_year + 1900);
  if (withTime) {
    std::snprintf(text + length, sizeof text - static_cast<size_t>(length),
                  " %02d:%02d", local.tm_hour, local.tm_min);
  }
  return text;
}

}  // namespace

std::time_t currentTime() {
  return timeSource != nullptr ? timeSource() : std::time(nullptr);
}

void setTimeSourceForTesting(std::time_t (*source)()) { timeSource = source; }

std::string dateStamp() { return localStamp(currentTime(), false); }

std::string minuteStamp(std::time_t when) { return localStamp(when, true); }

namespace {

// "[date] message" and a newline: an error line as the file and standard
// error show it. Built in a string of its final size, which g++ 12's
// optimiser does not take for an overlapping copy.
std::string datedLine(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 16);
  line += '[';
  line += dateStamp();
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

}  // namespace

void setErrorFileWritten(bool written) { errorFileWritten = written; }

void reportError(std::string_view message) {
  const std::string line = datedLine(message);
  if (!errorFileWritten) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  // The file is opened and closed for every report, so each line is on disk
  // before the caller ends the program. A run as root appends only through
  // links that root made; a pipe without a reader is passed over at once.
  pathInFolder errorLog;
  std::string refused;
  walkResult walked = errorLog.walk("ERROR.txt");
  if (walked == walkResult::refusedLink) {
    refused = datedLine(refusedLinkMessage(errorLog.refusedLink()));
  } else if (walked == walkResult::found) {
    const ownedFd file(::openat(
        errorLog.folder(), errorLog.name().c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
        0666));
    if (file.isOpen()) (void)!::write(file.get(), line.data(), line.size());
  }
  // Standard error gets the line even when ERROR.txt cannot be written: under
  // a service manager that is where the admin looks.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fwrite(refused.data(), 1, refused.size(), stderr);
  std::fflush(stderr);
}

fatalError readFailure(const std::string& path, int error) {
  return {errorKind::readFailed, path,
          "Error reading " + path + ": " + std::strerror(error)};
}

fatalError cutBackWhileRead(const std::string& path) {
  return {errorKind::readFailed, path,
          "Error reading " + path + ": it was cut back while it was read"};
}

fatalError writeFailure(const std::string& path) {
  return {errorKind::writeFailed, path, "Error writing " + path};
}

void reportFatal(const fatalError& error) {
  reportError(error.message);
  if (error.echo == echoToOutput::yes) printLine(error.message);
}

namespace {

volatile sig_atomic_t stopping = 0;

}  // namespace

bool stopAsked() { return stopping != 0; }

void askStop() { stopping = 1; }

void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

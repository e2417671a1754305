// Test helpers shared by the unit and the end-to-end tests: a fresh
// temporary directory per test, file access, text shown in a trace, and
// name rules made from text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "errorlog.h"
#include "namerules.h"

// Makes a fresh directory under the test temp dir and changes into it; on
// destruction changes back and removes it, unless the test failed (then its
// path is printed and it stays for a look).
class scopedTempDir {
 public:
  scopedTempDir();
  ~scopedTempDir();
  scopedTempDir(const scopedTempDir&) = delete;
  scopedTempDir& operator=(const scopedTempDir&) = delete;
  const std::string& path() const { return dir; }

 private:
  std::string dir;
  std::string previous;
};

// A test fixture that runs every test in its own temporary directory.
class tempDirTest : public testing::Test {
 protected:
  scopedTempDir tempDir;
};

void writeFile(const std::string& path, const std::string& content);
// Adds "text" at the end of "path", creating it when missing.
void appendFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// "prefix" and then "number" in decimal: numbered("P", 7) is "P7".
std::string numbered(const char* prefix, int number);

// "text" with each carriage return and line feed shown as "\r" and "\n",
// for a trace that must show where a line ends.
std::string printable(std::string_view text);

// "text" as saved with Windows line ends: a carriage return before every
// newline, and one at its end when its last line has no newline.
std::string withWindowsLineEnds(std::string_view text);

// Name rules compiled from the ignore patterns "ignore" and the aliases
// "aliases"; a faulty text fails the test.
nameRules rulesOf(std::string_view ignore, std::string_view aliases = "");

// Dates "path" (access and modification) "seconds" after the epoch.
testing::AssertionResult setModificationTime(const std::string& path,
                                             int64_t seconds);

// While it lives, no file of this process may grow past "bytes" (as on a
// full disk): a write past that fails with EFBIG instead of a signal.
class fileSizeLimit {
 public:
  explicit fileSizeLimit(uint64_t bytes);
  ~fileSizeLimit();
  fileSizeLimit(const fileSizeLimit&) = delete;
  fileSizeLimit& operator=(const fileSizeLimit&) = delete;

 private:
  uint64_t softBefore;
  uint64_t hardBefore;
  void (*handlerBefore)(int);
};

// The fatalError that "action" throws. A test failure when it throws none;
// the error returned then has an empty message.
template <typename Action>
fatalError thrownFatal(Action&& action) {
  try {
    action();
  } catch (const fatalError& error) {
    return error;
  }
  ADD_FAILURE() << "no fatal error was thrown";
  return {errorKind::outOfMemory, "", ""};
}

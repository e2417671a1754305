// Test helpers shared by the unit and the end-to-end tests: a fresh
// temporary directory per test, and file access.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

// Dates "path" (access and modification) "seconds" after the epoch.
testing::AssertionResult setModificationTime(const std::string& path,
                                             int64_t seconds);

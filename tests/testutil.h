// Test helpers: a fresh temporary directory per test, file access, and a
// runner for the built program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// The progress lines of one section, in order, each with its newline.
extern const char kSectionLines[];

// The usage text of "program", as it prints it.
std::string usageText(const std::string& program);

struct runResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs "program" with "arguments" in the current directory and collects its
// exit status and both output streams. "timeoutSeconds" > 0 sends "stop"
// (then SIGKILL five seconds later) to a program that runs longer.
runResult runBinary(const std::string& program,
                    const std::vector<std::string>& arguments,
                    double timeoutSeconds = 0, int stop = 15 /* SIGTERM */);

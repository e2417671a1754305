// Test helpers: temporary directories, files, traces and name rules.
#include "testutil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

// Gives the tests a private directory, plain file access and a file size limit. The directory
// guard and the limit change state of the whole process, its current directory, resource limit and
// signal handler, and each destructor puts back what its constructor saved. The file helpers take
// paths as given, so relative names fall inside the guard's directory while it lives. mkdtemp()
// fills in the X's of the pattern in place, which is why the path is read from it afterwards.
scopedTempDir::scopedTempDir() {
  std::string pattern = testing::TempDir() + "fragladder-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  dir = pattern;
  previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
}

scopedTempDir::~scopedTempDir() {
  // Leaves the directory first, so that the process never stands in one that is being removed.
  std::filesystem::current_path(previous);
  if (testing::Test::HasFailure()) {
    std::fprintf(stderr, "test files kept in %s\n", dir.c_str());
    return;
  }
  std::error_code ignored;
  // Tests may take permissions away; give them back before removing.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // The iterator enters a folder only when it advances, after the body has restored that folder's
  // permissions, so locked folders can be walked too.
  for (auto& entry :
       std::filesystem::recursive_directory_iterator(dir, ignored)) {
    std::filesystem::permissions(entry.path(),
                                 std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(dir, ignored);
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void appendFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// A missing file reads as "", just like an empty one; use fileExists() to tell them apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Appended rather than "P" + std::to_string(...): on that, an optimised
// build by GCC 12 reports a -Wrestrict overlap that cannot happen.
std::string numbered(const char* prefix, int number) {
  std::string text = prefix;
  text += std::to_string(number);
  return text;
}

// Other characters pass unchanged, so a backslash followed by an n in the text looks the same as a
// newline.
std::string printable(std::string_view text) {
  std::string shown;
  for (char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string withWindowsLineEnds(std::string_view text) {
  std::string saved;
  for (char c : text) {
    if (c == '\n') saved += '\r';
    saved += c;
  }
  // "a\nb" becomes "a\r\nb\r", while an empty text stays empty.
  if (!text.empty() && text.back() != '\n') saved += '\r';
  return saved;
}

nameRules rulesOf(std::string_view ignore, std::string_view aliases) {
  nameRules rules;
  std::string error;
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the rules
  // are returned even after a failure.
  EXPECT_TRUE(rules.compileIgnore(ignore, error)) << error;
  EXPECT_TRUE(rules.compileAliases(aliases, error)) << error;
  return rules;
}

bool fileExists(const std::string& path) {
  // access() follows symbolic links, so a link whose target is missing counts as absent.
  return access(path.c_str(), F_OK) == 0;
}

testing::AssertionResult setModificationTime(const std::string& path,
                                             int64_t seconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), 0},
                       {static_cast<time_t>(seconds), 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return testing::AssertionFailure()
           << "cannot date " << path << ": " << std::strerror(errno);
  }
  return testing::AssertionSuccess();
}

fileSizeLimit::fileSizeLimit(uint64_t bytes) {
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  softBefore = before.rlim_cur;
  hardBefore = before.rlim_max;
  // The signal's default action ends the process, so it is ignored before the limit drops.
  handlerBefore = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit moves, so that it can be raised again.
  rlimit limit{bytes, before.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limit);
}

fileSizeLimit::~fileSizeLimit() {
  rlimit before{softBefore, hardBefore};
  // The limit goes back up before the old handler returns, so no write can meet the low limit with
  // the signal active.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, handlerBefore);
}

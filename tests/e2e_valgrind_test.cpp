// The built program under valgrind's memcheck on the bundled example: whole
// cycles leak nothing and touch no memory they should not.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_scores.h"
#include "testutil.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The first "name" on the PATH that can be run, or "".
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

class valgrindTest : public tempDirTest {};

TEST_F(valgrindTest, ExampleCyclesLeakNothingAndTouchNoInvalidMemory) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "valgrind cannot run a program built with "
                    "AddressSanitizer; the sanitizers watch this build instead";
  }
  const std::string valgrind = onPath("valgrind");
  ASSERT_NE("", valgrind) << "valgrind is needed for this test";
  std::filesystem::copy(EXAMPLES_DIR, ".",
                        std::filesystem::copy_options::recursive);
  // The regular-expression JIT's compiled code scans a few bytes past the
  // end of a line for speed and ignores them; memcheck sees it branch on
  // the unread part of the log buffer. Such reports come from code that
  // belongs to no object file, unlike any of ours, and are suppressed.
  writeFile("jit.supp",
            "{\n  jit-reads-past-the-line\n  Memcheck:Cond\n  obj:???\n}\n");
  // Every error, any leak (still reachable included) fails the run with 99;
  // quiet, so that a clean run writes nothing on standard error.
  const std::vector<std::string> memcheck = {"--quiet",
                                             "--suppressions=jit.supp",
                                             "--leak-check=full",
                                             "--show-leak-kinds=all",
                                             "--errors-for-leak-kinds=all",
                                             "--error-exitcode=99",
                                             PROGRAM_PATH,
                                             "-c",
                                             "config.ini"};

  struct Run {
    const char* what;
    std::string logText;  // appended to alpha/server.log before the run
    std::vector<std::string> options;
    double stopAfter;  // seconds until SIGTERM; 0: runs to its end
  };
  const Run runs[] = {
      {"first run: no lists, no status files", "", {}, 0},
      {"lists and status files read back, an unfinished line",
       "Ann killed Bob\nBob was killed by Ann\nCy fragged D",
       {},
       0},
      {"sleep mode: cycles until SIGTERM",
       "ee with a rocket launcher\n",
       {"-s", "1"},
       5},
  };
  int64_t logTime = 1765000000;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    std::ofstream("alpha/server.log", std::ios::binary | std::ios::app)
        << run.logText;
    ASSERT_TRUE(scores::setModificationTime("alpha/server.log", ++logTime));
    std::vector<std::string> arguments = memcheck;
    arguments.insert(arguments.end(), run.options.begin(), run.options.end());
    runResult result = runBinary(valgrind, arguments, run.stopAfter, SIGTERM);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(result.out.ends_with("ALL DONE\n")) << result.out;
    if (run.stopAfter > 0) {
      EXPECT_NE(std::string::npos, result.out.find("Sleeping for 1 seconds"))
          << result.out;
    }
  }
  EXPECT_TRUE(fileExists("alpha/master.html"));
  EXPECT_TRUE(fileExists("bravo/daily.html"));
}

}  // namespace

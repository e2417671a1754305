// The built program under valgrind's memcheck on the bundled example: whole
// cycles leak nothing and touch no memory they should not.
#include <signal.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

const char kSleeping[] = "Sleeping for 1 seconds...\n";

class valgrindTest : public tempDirTest {};

TEST_F(valgrindTest, ExampleCyclesLeakNothingAndTouchNoInvalidMemory) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "valgrind cannot run a program built with "
                    "AddressSanitizer; the sanitizers watch this build instead";
  }
  const std::string valgrind = requireTool({"valgrind"}, "valgrind");
  if (valgrind.empty()) return;  // skipped, or failed under CI
  // Every error, any leak (still reachable included) fails the run with 99;
  // quiet, so that a clean run writes nothing on standard error.
  const std::vector<std::string> memcheck = {"--quiet",
                                             "--leak-check=full",
                                             "--show-leak-kinds=all",
                                             "--errors-for-leak-kinds=all",
                                             "--error-exitcode=99",
                                             PROGRAM_PATH,
                                             "-c",
                                             "config.ini"};

  // Each run starts from a fresh copy of the example. A run that reads
  // lists and status files back gets them from a run outside valgrind over
  // the log as it stands before "logText" is appended.
  struct Run {
    const char* what;
    bool primed;            // a plain run leaves lists and status files
    std::string primedLog;  // appended to alpha/server.log before it
    std::string logText;    // appended before the run under valgrind
    bool sleep;             // "-s 1", stopped once two cycles are over
  };
  const Run runs[] = {
      {"first run: no lists, no status files", false, "", "", false},
      {"lists and status files read back, an unfinished line", true, "",
       "Ann killed Bob\nBob was killed by Ann\nCy fragged D", false},
      {"sleep mode: cycles until SIGTERM, the unfinished line completed", true,
       "Cy fragged D", "ee with a rocket launcher\n", true},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    scopedTempDir dir;
    copyExample();
    datedLog alphaLog("alpha/server.log");
    if (run.primed) {
      alphaLog.append(run.primedLog);
      runResult primed = runBinary(PROGRAM_PATH, {"-c", "config.ini"});
      ASSERT_EQ(0, primed.status) << primed.err;
      ASSERT_TRUE(fileExists("alpha/status.txt"));
    }
    alphaLog.append(run.logText);

    std::vector<std::string> arguments = memcheck;
    if (run.sleep) arguments.insert(arguments.end(), {"-s", "1"});
    runningProgram program(valgrind, arguments);
    if (run.sleep) {
      ASSERT_TRUE(program.waitForOutput(kSleeping, 2, 300)) << program.out();
      program.signal(SIGTERM);
    }
    runResult result = program.finish();
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(result.out.ends_with("ALL DONE\n")) << result.out;
    if (run.sleep) {
      EXPECT_NE(std::string::npos, result.out.find(kSleeping)) << result.out;
    }
    EXPECT_TRUE(fileExists("alpha/master.html"));
    EXPECT_TRUE(fileExists("bravo/daily.html"));
  }
}

}  // namespace

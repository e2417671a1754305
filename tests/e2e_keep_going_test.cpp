// End to end: -k, one server's trouble does not stop the others; and two
// sections that would count one log into one list twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

class keepGoingTest : public tempDirTest {
 protected:
  static runResult run(const std::vector<std::string>& arguments) {
    return runBinary(PROGRAM_PATH, arguments, 30);
  }
};

TEST_F(keepGoingTest, AFailingSectionIsRecordedAndTheOthersRun) {
  struct Case {
    const char* trouble;
    std::string middle;  // the failing section's configuration
    std::string error;   // its line in ERROR.txt and on standard error
  };
  const Case cases[] = {
      {"a log that does not exist yet", sectionConfig("Two", "Two-"),
       "Error opening Two-server.log"},
      {"a mistyped key", serverSection("Two") + "Lgo = elsewhere.log\n",
       "config.ini ==> Unknown variable 'Lgo' on line 23"},
      {"a key missing", "[Two]\nList = Two-master.txt\n",
       "config.ini ==> 'Daily' required before line 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trouble);
    scopedTempDir dir;
    writeSection(
        {.config = serverSection("One") + c.middle + serverSection("Three")});
    ::unlink("Two-server.log");
    const runResult result = run({"-k"});
    EXPECT_EQ(1, result.status);
    // The failing section stops where its error is met; the others run
    // whole, and no "ALL DONE" claims the cycle went well.
    EXPECT_EQ(2u, countOf(result.out, "   delete config\n"));
    EXPECT_EQ(std::string::npos, result.out.find("ALL DONE"));
    EXPECT_NE(std::string::npos, result.err.find("] " + c.error + "\n"));
    EXPECT_NE(std::string::npos,
              readFile("ERROR.txt").find("] " + c.error + "\n"));
    EXPECT_TRUE(scores::listHolds("One-master.txt",
                                  {{"ann", {1, 0}}, {"bob", {0, 1}}}));
    EXPECT_TRUE(scores::listHolds("Three-master.txt",
                                  {{"ann", {1, 0}}, {"bob", {0, 1}}}));
    EXPECT_FALSE(fileExists("Two-master.txt"));
    EXPECT_FALSE(fileExists("Two-status.txt"));
    EXPECT_TRUE(noStagedFileLeft());

    // Without -k the run ends at the failing section, as it always did.
    const runResult stopped = run({});
    EXPECT_EQ(1, stopped.status);
    EXPECT_EQ(1u, countOf(stopped.out, "   delete config\n"));
  }
}

// With -s the cycle goes on, and the section that failed is tried again:
// a server that starts later is counted once its log is there.
TEST_F(keepGoingTest, UnderSleepTheCyclesGoOnAndTryTheSectionAgain) {
  writeSection({.config = sectionConfig("One", "One-") + serverSection("Two")});
  // The log appears while the program is held at its first "Sleeping"
  // line, however slow the machine.
  runningProgram program(PROGRAM_PATH, {"-k", "-s", "1"}, {.traced = true});
  ASSERT_TRUE(program.holdAtOutput("Sleeping for 1 seconds...\n"));
  datedLog("One-server.log").write("Cy killed Dee\n");
  program.release();
  ASSERT_TRUE(program.waitForOutput("Sleeping for 1 seconds...\n", 2))
      << program.out();
  program.signal(SIGTERM);
  const runResult result = program.finish(5);
  // Stopped by SIGTERM between cycles, after a cycle that went well.
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(1u, countOf(result.err, "] Error opening One-server.log\n"));
  EXPECT_TRUE(
      scores::listHolds("One-master.txt", {{"cy", {1, 0}}, {"dee", {0, 1}}}));
  EXPECT_TRUE(
      scores::listHolds("Two-master.txt", {{"ann", {1, 0}}, {"bob", {0, 1}}}));
}

// A copy of a section that changes only its status file would count every
// kill of the log twice: it is refused, writes nothing, and the others run.
TEST_F(keepGoingTest, ACopyOfASectionOnTheSameLogAndListIsRefused) {
  std::string copy = sectionConfig("Copy");
  copy.replace(copy.find("Status = status.txt"), 19, "Status = copy.txt");
  writeSection({.config = sectionConfig() + copy + serverSection("Other")});
  datedLog log;
  log.write("Ann killed Bob\nBob killed Ann Lee\n");
  const runResult result = run({"-k"});
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("] config.ini ==> 'Log' and 'List' name the 'Log' "
                            "and the 'List' of [Arena], whose kills would "
                            "count twice, before line 23\n"));
  EXPECT_TRUE(scores::listHolds(
      "master.txt", {{"ann", {1, 0}}, {"bob", {1, 1}}, {"ann lee", {0, 1}}}));
  EXPECT_FALSE(fileExists("copy.txt"));
  EXPECT_TRUE(scores::listHolds("Other-master.txt",
                                {{"ann", {1, 0}}, {"bob", {0, 1}}}));
  // --check says so before anything runs.
  const runResult checked = run({"--check"});
  EXPECT_EQ(1, checked.status);
  EXPECT_NE(std::string::npos,
            checked.out.find("  error: config.ini ==> 'Log' and 'List' name "
                             "the 'Log' and the 'List' of [Arena]"));
}

// A rating file holds the players of one master list: a section with
// another list that names it is refused, so the first section's ratings
// stand from one cycle to the next.
TEST_F(keepGoingTest, ARatingFileOfAnotherMasterListIsRefused) {
  std::string other = serverSection("Other");
  other += "Rating = rating.txt\n";
  writeSection({.config = sectionConfig() + "Rating = rating.txt\n" + other});
  datedLog log;
  log.write("Ann killed Bob\n");
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    const runResult result = run({"-k"});
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos,
              result.err.find("] config.ini ==> 'Rating' names the 'Rating' "
                              "of [Arena] with another 'List': each would "
                              "drop the other's players from it"))
        << result.err;
    EXPECT_EQ("Ann:1012.00\nBob:988.00\n", readFile("rating.txt"));
    EXPECT_FALSE(fileExists("Other-master.txt"));
    log.touch();
  }
}

}  // namespace

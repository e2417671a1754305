// End-to-end tests of the player lists: both lists of a section are read,
// ordered and written back by the built program.
#include <sys/stat.h>

#include <ctime>

#include "e2e_fixture.h"
#include "errorlog.h"

namespace {

class e2ePlayersTest : public tempDirTest {
 protected:
  void SetUp() override {
    // No log line: the lists change only by standings.
    writeSection({.masterTemplate = "<loop>\n<name>\n</loop>\n",
                  .dailyTemplate = "<loop>\n<name>\n</loop>\n"});
    writeFile("server.log", "");
    recent = std::to_string(std::time(nullptr) - 100);
  }
  runResult run() { return runBinary(PROGRAM_PATH, {"-c", "config.ini"}); }

  std::string recent;  // a last-seen time within the expiry
};

TEST_F(e2ePlayersTest, BothListsAreOrderedAndWrittenBack) {
  writeFile("master.txt", "Jan  1 2020\nBob:1:3:" + recent +
                              "\nAnn:3:1:" + recent + "\nGone:9:0:1000\n");
  writeFile("daily.txt",
            "Jan  1 2020\nCy:0:2:" + recent + "\nDee:2:0:" + recent + "\n");
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  std::string today = dateStamp();
  EXPECT_EQ(today + "\nAnn:3:1:" + recent + "\nBob:1:3:" + recent + "\n",
            readFile("master.txt"));
  EXPECT_EQ(today + "\nDee:2:0:" + recent + "\nCy:0:2:" + recent + "\n",
            readFile("daily.txt"));
  EXPECT_FALSE(fileExists(".master.txt.new"));
}

TEST_F(e2ePlayersTest, AnUnwritableListLeavesBothFilesAsTheyWere) {
  const std::string master = "Jan  1 2020\nBob:1:3:" + recent + "\n";
  writeFile("master.txt", master);
  mkdir("daily.txt", 0755);
  runResult result = run();
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos, result.err.find("] Error opening daily.txt\n"))
      << result.err;
  EXPECT_EQ(master, readFile("master.txt"));
}

}  // namespace

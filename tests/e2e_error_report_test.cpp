// End-to-end tests of the report of a fatal error: a dated line appended to
// ERROR.txt and echoed on standard error, the built program in a fresh
// directory.
#include <sys/stat.h>

#include <regex>
#include <string>

#include "e2e_fixture.h"

namespace {

class errorReportTest : public tempDirTest {};

TEST_F(errorReportTest, ErrorsAreDatedAppendedAndEchoed) {
  runResult first = runBinary(PROGRAM_PATH, {"-c", "gone%s.ini"});
  runResult second = runBinary(PROGRAM_PATH, {"-c", "other.ini"});
  EXPECT_EQ(1, first.status);
  EXPECT_EQ(1, second.status);
  EXPECT_EQ("", first.out);
  const std::regex dated(
      R"(\[(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}\] )");
  const std::string firstLine = first.err;
  EXPECT_TRUE(std::regex_search(firstLine, dated)) << firstLine;
  EXPECT_EQ(
      firstLine.substr(0, 14) + "gone%s.ini ==> Cannot open config file!\n",
      firstLine);
  // The older line stays first; nothing is lost.
  EXPECT_EQ(first.err + second.err, readFile("ERROR.txt"));
}

TEST_F(errorReportTest, AnErrorLogThatCannotBeOpenedStillReachesStandardError) {
  mkdir("ERROR.txt", 0755);
  runResult result = runBinary(PROGRAM_PATH, {"-c", "none.ini"});
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("] none.ini ==> Cannot open config file!\n"));
}

}  // namespace

// End to end: a section whose log passes rewrite rules before matching.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// A log in a made-up server's shape: a time stamp, then the kill.
const char kRules[] =
    "# only kills count\n"
    "/^\\[\\d\\d:\\d\\d\\] KILL /!d\n"
    "s/^\\[\\d\\d:\\d\\d\\] KILL (.*?) -> (.*)$/$1 killed $2/\n";

class rewriteRunTest : public tempDirTest {
 protected:
  // Writes the section with "rules" as its rules file.
  void writeRewriteSection(const std::string& rules) {
    writeSection({.config = sectionConfig() + "Rewrite = rules.txt\n"});
    writeFile("rules.txt", rules);
  }
  runResult run() { return runBinary(PROGRAM_PATH, {}); }
};

TEST_F(rewriteRunTest, RulesShapeNewLinesAndTheStatusKeepsTheLogsOwn) {
  writeRewriteSection(kRules);
  datedLog log;
  log.write(
      "[20:15] KILL Ann Lee -> Bob\n"
      "[20:15] CHAT Ann Lee: Bob killed Cy\n"  // chat quoting the wording
      "Cy killed Dee\n"                        // no stamp: dropped
      "[20:16] KILL Bob -> Ann Lee\n");
  ASSERT_EQ(0, run().status);
  EXPECT_TRUE(
      scores::listHolds("master.txt", {{"ann lee", {1, 1}}, {"bob", {1, 1}}}));
  // The status file counts the log's lines and keeps its last line as the
  // log holds it, so that a changed profile counts nothing twice.
  EXPECT_EQ(statusText(4, log.time(), "[20:16] KILL Bob -> Ann Lee"),
            readFile("status.txt"));

  // A changed profile reads the new lines only.
  writeFile("rules.txt",
            std::string(kRules) + "s/ killed Ann Lee$/ killed Ann/\n");
  log.append("[20:17] KILL Bob -> Ann Lee\n");
  ASSERT_EQ(0, run().status);
  EXPECT_TRUE(scores::listHolds(
      "master.txt", {{"ann lee", {1, 1}}, {"bob", {2, 1}}, {"ann", {0, 1}}}));
  EXPECT_TRUE(scores::listHolds(
      "daily.txt", {{"ann lee", {1, 1}}, {"bob", {2, 1}}, {"ann", {0, 1}}}));
}

TEST_F(rewriteRunTest, TheTemplatesSeeTheFirstHundredCharactersOfTheRewrite) {
  // The raw line is long, the rewritten one short: its names are found.
  writeRewriteSection("s/^x+ //\n");
  datedLog log;
  log.write(std::string(300, 'x') + " Ann killed Bob\n");
  ASSERT_EQ(0, run().status);
  EXPECT_TRUE(
      scores::listHolds("master.txt", {{"ann", {1, 0}}, {"bob", {0, 1}}}));
}

TEST_F(rewriteRunTest, AFaultyRulesFileStopsTheSectionBeforeItsFiles) {
  struct Case {
    std::string rules;  // none: no rules file at all
    std::string message;
  };
  const Case cases[] = {
      {"", "Cannot open rules.txt"},
      {"s/a/b/\n\nsx", "rules.txt line 3: unterminated s command"},
      {"s/(a/b/", "rules.txt line 1: missing closing parenthesis at offset 2"},
      {"/a/p", "rules.txt line 1: expected d or !d after the address"},
      {"s/a/b/q", "rules.txt line 1: unknown flag 'q' in s command"},
      {"y/a/b/",
       "rules.txt line 1: unknown command: a rule is "
       "s/REGEX/REPLACEMENT/FLAGS, /REGEX/d or /REGEX/!d"},
      {"s/(a)/$2/", "rules.txt line 1: replacement: no group 2 in the regex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    scopedTempDir dir;
    writeSection({.config = sectionConfig() + "Rewrite = rules.txt\n"});
    if (!c.rules.empty()) writeFile("rules.txt", c.rules);
    datedLog log;
    log.write("Ann killed Bob\n");
    runResult result = run();
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(std::string(kSectionLines)
                  .substr(0, std::string(kSectionLines).find('\n') + 1),
              result.out);
    EXPECT_NE(std::string::npos, result.err.find("] " + c.message + "\n"))
        << result.err;
    EXPECT_NE(std::string::npos,
              readFile("ERROR.txt").find("] " + c.message + "\n"));
    // Nothing of the section was written: no status, no list, no page.
    for (const char* written : {"status.txt", "master.txt", "daily.txt",
                                "master.html", "daily.html"}) {
      EXPECT_FALSE(fileExists(written)) << written;
    }
  }
}

TEST_F(rewriteRunTest, ARulesFileMayNotBeAFileTheSectionWrites) {
  writeSection({.config = sectionConfig() + "Rewrite = status.txt\n"});
  datedLog log;
  log.write("Ann killed Bob\n");
  runResult result = run();
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("config.ini ==> 'Status' and 'Rewrite' name the "
                            "same file before line 12"))
      << result.err;
}

}  // namespace

namespace {

// Rules that only write their memory (the map, names, a flag) read a long
// log's halves side by side: what the lists and the memory file hold is
// what a reading in order gives, which a rule that tests a flag forces.
TEST_F(rewriteRunTest, RulesThatOnlyStoreRememberWhatAReadingInOrderDoes) {
  const std::string rules =
      "/^map / forget name\n"
      "/^map (\\S+)$/ store game[map] = $1\n"
      "/^name ([0-9]+) (.*)$/ store name[$1] = $2\n"
      "/^warmup$/ set warmup\n"
      "/^live$/ clear warmup\n"
      "/^(?:map|name|warmup|live)/d\n";
  std::string log;
  // Well over the size from which a first scan reads two halves.
  for (int n = 0; log.size() < 3 * 1024 * 1024 / 2; ++n) {
    log += "map q3dm" + std::to_string(n % 19) + "\n";
    log += "name " + std::to_string(n % 7) + " Ann \"" + std::to_string(n) +
           "\"\n";
    log += n % 5 == 0 ? "warmup\n" : "live\n";
    for (int k = 0; k < 40; ++k) {
      log += scores::killLine(k, "Ann Lee " + std::to_string(k % 3),
                              "Bob " + std::to_string(n % 11)) +
             "\n";
    }
  }
  const std::string orderForcing = "/^never$/ set never\nwhen never /x/d\n";
  for (const char* folder : {"halves", "inOrder"}) {
    ASSERT_EQ(0, ::mkdir(folder, 0755));
    ASSERT_EQ(0, ::chdir(folder));
    writeRewriteSection(rules + (folder[0] == 'h' ? "" : orderForcing));
    datedLog(std::string("server.log")).write(log);
    runResult result = run();
    ASSERT_EQ(0, ::chdir(".."));
    ASSERT_EQ(0, result.status) << result.out << result.err;
  }
  const auto halves = scores::readTable("halves/master.txt");
  const auto inOrder = scores::readTable("inOrder/master.txt");
  ASSERT_TRUE(halves.has_value());
  ASSERT_TRUE(inOrder.has_value());
  EXPECT_EQ(*inOrder, *halves);
  EXPECT_EQ(readFile("inOrder/status.txt.memory"),
            readFile("halves/status.txt.memory"));
  EXPECT_NE(std::string::npos,
            readFile("halves/status.txt.memory").find("entry game map\t"));
}

}  // namespace

// End to end: a player is one row of each list file and one line of the
// rating file, whatever line ends or NUL bytes the log and the rewrite rules
// put in the name, and what one run writes the next run reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// A name that a rule making "|" a line end would turn into three lines:
// the middle one a player with 999,999 kills, seen last in 2100.
const std::string kForging = "X|Forged:999999:0:4102444800|Y";
const std::string kForgingKept = "X Forged:999999:0:4102444800 Y";

// Reads a JSON document strictly (valid UTF-8, no raw control character in
// a string) and prints its players' names, one a line, each as a JSON
// string of ASCII: whatever a name holds shows.
const char kReadNames[] = R"(
import json, sys
with open(sys.argv[1], 'rb') as f:
    d = json.loads(f.read().decode('utf-8'), strict=True)
for p in d['players']:
    print(json.dumps(p['name']))
)";

// The lines of "text", each without its newline; the last one must end
// with one.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(text.size(), start) << "a last line without a newline";
  return lines;
}

class oneRowTest : public tempDirTest {
 protected:
  runResult run() { return runBinary(PROGRAM_PATH, {}); }

  // Passes when the rating file holds one "name:rating" line for each
  // player of the master list, in its order, and nothing else.
  testing::AssertionResult ratingsFollowTheList() {
    std::string problem;
    const std::optional<listFile> master =
        parseList(readFile("master.txt"), &problem);
    if (!master) return testing::AssertionFailure() << problem;
    const std::vector<std::string> lines = linesOf(readFile("rating.txt"));
    if (lines.size() != master->players.size()) {
      return testing::AssertionFailure()
             << lines.size() << " rating lines for " << master->players.size()
             << " players";
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      const size_t colon = lines[i].rfind(':');
      if (colon == std::string::npos ||
          lines[i].substr(0, colon) != master->players[i].name) {
        return testing::AssertionFailure()
               << "line " << i + 1 << " is \"" << lines[i] << "\" for \""
               << master->players[i].name << "\"";
      }
    }
    return testing::AssertionSuccess();
  }
};

TEST_F(oneRowTest, ARuleThatWritesLineEndsForgesNoRow) {
  const std::string python = requireTool({"python3"}, "python3");
  if (python.empty()) return;
  writeSection({.config = sectionConfig() +
                          "Rewrite = rules.txt\nRating = rating.txt\n"
                          "JsonList = master.json\nJsonDaily = daily.json\n"});
  writeFile("rules.txt", "s/\\|/\\n/g\n");
  datedLog log;
  log.write(scores::killLine(0, kForging, "Bob") + "\n" +
            scores::killLine(1, "Ann", kForging) + "\n");
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  const std::string kept = scores::folded(kForgingKept);
  for (const char* list : {"master.txt", "daily.txt"}) {
    EXPECT_TRUE(scores::listHolds(
        list, {{kept, {1, 1}}, {"ann", {1, 0}}, {"bob", {0, 1}}}))
        << list;
  }
  EXPECT_TRUE(ratingsFollowTheList());
  // Each row of a page is one line of it.
  EXPECT_EQ("<ol>\n<li>Ann 1/0</li>\n<li>" + kForgingKept +
                " 1/1</li>\n<li>Bob 0/1</li>\n</ol>\n",
            readFile("master.html"));
  for (const char* document : {"master.json", "daily.json"}) {
    runResult names = runBinary(python, {"-c", kReadNames, document});
    EXPECT_EQ(0, names.status) << document << ": " << names.err;
    EXPECT_EQ("\"Ann\"\n\"" + kForgingKept + "\"\n\"Bob\"\n", names.out)
        << document;
  }

  // The next run reads every file back and credits the same rows.
  log.append(scores::killLine(2, kForging, "Ann") + "\n");
  result = run();
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);
  EXPECT_TRUE(scores::listHolds(
      "master.txt", {{kept, {2, 1}}, {"ann", {1, 1}}, {"bob", {0, 1}}}));
  EXPECT_TRUE(ratingsFollowTheList());
}

TEST_F(oneRowTest, NameRulesSeeTheNameAsTheListsKeepIt) {
  writeSection({.config = sectionConfig() +
                          "Ignore = ignore.txt\nAliases = aliases.txt\n"});
  // Written with the blanks and without the NULs that the lists keep.
  writeFile("ignore.txt", "bot\n");
  writeFile("aliases.txt", "Nell\tN l\n");
  datedLog log;
  log.write(std::string("N\0l killed Bob\n", 15) +
            std::string("Bot\0\0 killed Cy\n", 16) + "Ann Lee killed Cy\n" +
            "Ann\rLee killed Dee\n");
  const runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_TRUE(scores::listHolds("master.txt", {{"nell", {1, 0}},
                                               {"bob", {0, 1}},
                                               {"ann lee", {2, 0}},
                                               {"cy", {0, 1}},
                                               {"dee", {0, 1}}}));
}

}  // namespace

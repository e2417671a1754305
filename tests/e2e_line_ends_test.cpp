// End to end: files saved with Windows line ends. A kill-message file and a
// rules file with a carriage return before every newline credit exactly
// what the same files with Unix line ends credit, on logs with either line
// end; no credited name ends in a carriage return, and the status file
// keeps the log's last line as the log holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// One way a section reads its log, written with Unix line ends: the files
// and two parts of a log, read in two runs, with what both lists hold after
// them.
struct profile {
  const char* what;
  std::string messages;
  std::string rules;  // none: no rules file
  std::string firstPart;
  std::string secondPart;
  scores::scoreTable expected;
};

// A made-up server that stamps its lines; rules turn its kills into the
// templates' shapes and drop its chat, which quotes kill lines.
const profile kStamped = {
    "rules",
    "[name1] killed [name2]\n[name2] fell to their death\n",
    "# kills and falls only\n"
    "/^\\[\\d\\d:\\d\\d\\] (KILL|FALL) /!d\n"
    "\n"
    "# colour codes\n"
    "s/\\^[0-9]//g\n"
    "s/^\\[\\d\\d:\\d\\d\\] KILL (.*?) -> (.*)$/$1 killed $2/\n"
    "s/^\\[\\d\\d:\\d\\d\\] FALL (.*)$/$1 fell to their death/",
    "[20:15] KILL ^1Ann ^7Lee -> Bob Smith\n"
    "[20:15] CHAT Ann Lee: Bob killed Cy\n"
    "[20:16] CHAT Bob: [20:16] KILL Bob -> Ann Lee\n"
    "[20:16] FALL Mr \"Q\"\n",
    "[20:17] KILL Ren\xe9 -> ^2Bob Smith\n"
    "[20:18] KILL Bob Smith -> Ann Lee\n",
    {{"ann lee", {1, 1}},
     {"bob smith", {1, 2}},
     {"mr \"q\"", {0, 1}},
     {"ren\xe9", {1, 0}}}};

// A server whose lines the templates read as they are: the scan's filter
// passes the lines to the matcher.
const profile kPlain = {
    "templates alone",
    "[name1] killed [name2]\n[name2] fell to their death\n",
    "",
    "Ann Lee killed Bob Smith\n"
    "^1Cy^7 killed Ann Lee\n"
    "chat: gg\n"
    "Bob Smith fell to their death\n",
    "Ann Lee killed ^1Cy^7\n",
    {{"ann lee", {2, 1}}, {"bob smith", {0, 2}}, {"^1cy^7", {1, 1}}}};

class lineEndsTest : public tempDirTest {};

// The four combinations of Unix and Windows line ends in the section's
// files and in its log, each in a folder of its own.
TEST_F(lineEndsTest, WindowsFilesCreditWhatUnixFilesCreditOnEitherLog) {
  for (const profile* p : {&kStamped, &kPlain}) {
    for (int variant = 0; variant < 4; ++variant) {
      const bool windowsFiles = (variant & 1) != 0;
      const bool windowsLog = (variant & 2) != 0;
      SCOPED_TRACE(testing::Message()
                   << p->what << ": files with "
                   << (windowsFiles ? "Windows" : "Unix") << " line ends, log "
                   << (windowsLog ? "with Windows" : "with Unix") << " ones");
      scopedTempDir folder;
      auto files = [&](const std::string& text) {
        return windowsFiles ? withWindowsLineEnds(text) : text;
      };
      auto logged = [&](const std::string& text) {
        return windowsLog ? withWindowsLineEnds(text) : text;
      };
      const bool rules = !p->rules.empty();
      writeSection(
          {.config = sectionConfig() + (rules ? "Rewrite = rules.txt\n" : ""),
           .messages = files(p->messages)});
      if (rules) writeFile("rules.txt", files(p->rules));
      datedLog log;
      log.write(logged(p->firstPart));
      runResult first = runBinary(PROGRAM_PATH, {}, 60);
      ASSERT_EQ(0, first.status) << first.err;
      // The second run reads on after the lines the first counted.
      log.append(logged(p->secondPart));
      runResult second = runBinary(PROGRAM_PATH, {}, 60);
      ASSERT_EQ(0, second.status) << second.err;

      EXPECT_TRUE(scores::listHolds("master.txt", p->expected));
      EXPECT_TRUE(scores::listHolds("daily.txt", p->expected));
      EXPECT_EQ(std::string::npos, readFile("master.txt").find('\r'));
      const std::string whole = p->firstPart + p->secondPart;
      const std::string body = whole.substr(0, whole.size() - 1);
      const std::string lastLine = body.substr(body.rfind('\n') + 1);
      EXPECT_EQ(statusText(std::count(whole.begin(), whole.end(), '\n'),
                           log.time(), lastLine + (windowsLog ? "\r" : "")),
                readFile("status.txt"));
    }
  }
}

// --explain reads its lines as the scan does: a line copied from a log with
// Windows line ends, its carriage return kept, is explained as the scan
// matches it; a carriage return that ends a piece cut from a longer line is
// a character of the line.
TEST_F(lineEndsTest, ExplainSeesTheLineAsTheScanMatchesIt) {
  writeSection({.config = sectionConfig() + "Rewrite = rules.txt\n",
                .messages = withWindowsLineEnds(kStamped.messages)});
  writeFile("rules.txt", withWindowsLineEnds(kStamped.rules));
  runResult explained = runBinary(
      PROGRAM_PATH, {"--explain", "[20:15] KILL ^1Ann ^7Lee -> Bob Smith\r"});
  ASSERT_EQ(0, explained.status) << explained.err;
  EXPECT_NE(
      std::string::npos,
      explained.out.find("Line: \"[20:15] KILL ^1Ann ^7Lee -> Bob Smith\"\n"))
      << explained.out;
  EXPECT_NE(std::string::npos,
            explained.out.find("Template at line 1 matched: "
                               "\"[name1] killed [name2]\"\n"))
      << explained.out;
  EXPECT_NE(std::string::npos,
            explained.out.find("Credited: a kill to \"Ann Lee\", a death to "
                               "\"Bob Smith\".\n"))
      << explained.out;

  writeFile("input.txt", std::string(9998, 'x') + "\r\n[20:16] FALL Cy\r\n");
  runResult piped = runBinary(
      "/bin/sh", {"-c", std::string(PROGRAM_PATH) + " --explain < input.txt"});
  ASSERT_EQ(0, piped.status) << piped.err;
  EXPECT_NE(std::string::npos,
            piped.out.find("Line: \"" + std::string(9998, 'x') + "\\r\"\n"))
      << piped.out.substr(0, 200);
  EXPECT_EQ(3u, countOf(piped.out, "\nLine: "));
  EXPECT_NE(std::string::npos, piped.out.find("Credited: a death to \"Cy\".\n"))
      << piped.out.substr(piped.out.size() - 400);
}

}  // namespace

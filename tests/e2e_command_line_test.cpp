// End-to-end tests of the command line: the options, their values and the
// usage text, the built program in a fresh directory.
#include <signal.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// Runs the built program with a list of arguments and compares its exit status, standard output
// and standard error with what is expected. The first test walks a table of command lines that end
// by themselves, all over one configuration in one directory, so ERROR.txt gathers the messages of
// every case. The second needs a program that stays in its sleep, so it starts one, waits for its
// output and ends it with a signal.
class commandLineTest : public tempDirTest {};

// Each list of arguments: the exit status, the whole standard output and
// what standard error holds.
TEST_F(commandLineTest, ArgumentsGiveTheirStatusAndOutput) {
  writeSection({.config = serverSection("one")});
  const std::string sections = std::string(kSectionLines) + "ALL DONE\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // whole standard output; "" for a config error
    std::string err;  // part of standard error
  };
  const std::string usage = usageText(PROGRAM_PATH);
  // Longer than a message shows: of these 150 characters the expected error holds the first 100,
  // then " ==> ".
  const std::string longPath(150, 'p');
  // A repeated option takes its last value: "-s 5 -s 0" must not sleep, since a "Sleeping" line
  // would break the exact match of the output.
  const Case cases[] = {
      {{}, 0, sections, ""},
      {{"-c", "config.ini"}, 0, sections, ""},
      {{"--config", "a.ini"}, 1, "", "a.ini ==> Cannot open config file!\n"},
      {{"-c", "a.ini", "-c", "b.ini"}, 1, "", "] b.ini ==> Cannot open"},
      {{"-c", "-s"}, 1, "", "] -s ==> Cannot open config file!"},
      {{"-c", longPath},
       1,
       "",
       "] " + longPath.substr(0, 100) + " ==> Cannot open config file!"},
      {{"-s", "0"}, 0, sections, ""},
      {{"-s", "-5"}, 0, sections, ""},
      {{"--sleep", "abc"}, 0, sections, ""},
      {{"-s", "5", "-s", "0"}, 0, sections, ""},
      {{"--config=a.ini"}, 1, usage, ""},
      {{"-ca.ini"}, 1, usage, ""},
      {{"a.ini"}, 1, usage, ""},
      {{"-x"}, 1, usage, ""},
      {{"--CONFIG", "a.ini"}, 1, usage, ""},
      {{"-"}, 1, usage, ""},
      {{""}, 1, usage, ""},
      {{"-c"}, 1, usage, ""},
      {{"-s", "1", "--sleep"}, 1, usage, ""},
      {{"-k"}, 0, sections, ""},
      {{"--keep-going", "-c", "config.ini"}, 0, sections, ""},
      {{"-K"}, 1, usage, ""},
      {{"--recount", "-s", "5"}, 1, usage, ""},
      {{"--recount", "--check"}, 1, usage, ""},
      {{"--recount", "--explain"}, 1, usage, ""},
      {{"--recount", "a.ini"}, 1, usage, ""},
      {{"--recount", "--"}, 1, usage, ""},
      {{"--recount", "--section"}, 1, usage, ""},
      {{"--recount", "-c", "a.ini"},
       1,
       "",
       "] a.ini ==> Cannot open config file!\n"},
      {{"--recount", "--section", "Nope"},
       1,
       "",
       "] No section \"Nope\" in config.ini\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The brackets keep an empty argument visible: {""} shows as "[] ", no arguments as nothing.
    for (const std::string& a : c.arguments) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    runResult result = runBinary(PROGRAM_PATH, c.arguments);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.out, result.out);
    // An empty string is found in any text, so a case that expects no error needs an exact
    // comparison.
    if (c.err.empty()) {
      EXPECT_EQ("", result.err);
    } else {
      EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
    }
  }
  // Usage mistakes leave ERROR.txt alone; the config errors above wrote it.
  EXPECT_EQ(5u, countOf(readFile("ERROR.txt"), "Cannot open config file!"));
}

TEST_F(commandLineTest, SleepValueFollowsTheNumberRule) {
  writeSection({.config = serverSection("one")});
  // The leading digits count, so "10x" sleeps 10 seconds, while "abc" in the table above gives no
  // sleep.
  runningProgram program(PROGRAM_PATH, {"-s", "10x"});
  ASSERT_TRUE(program.waitForOutput("Sleeping for 10 seconds...\n"))
      << program.out();
  // Sent only after the "Sleeping" line has appeared, or the output compared below might lack it.
  program.signal(SIGTERM);
  runResult result = program.finish();
  EXPECT_EQ(std::string(kSectionLines) + "Sleeping for 10 seconds...\n" +
                "ALL DONE\n",
            result.out);
}

}  // namespace

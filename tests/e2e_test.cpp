// End-to-end tests of the command line, the cycle and the error log: the
// built program in a fresh directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "e2e_fixture.h"

namespace {

const char kSleepingOneSecond[] = "Sleeping for 1 seconds...\n";

class driverTest : public tempDirTest {
 protected:
  runResult run(const std::vector<std::string>& arguments, double timeout = 0) {
    return runBinary(PROGRAM_PATH, arguments, timeout);
  }

  // Writes the log of one server, named after "prefix", and returns its
  // configuration section.
  std::string section(const std::string& prefix) {
    writeFile(prefix + "-server.log", "Ann killed Bob\n");
    return sectionConfig(prefix, prefix + "-");
  }
};

// A cycle over an unchanged log writes nothing: the lists hold what they held
// and keep their times; the next kill line rewrites them.
TEST_F(driverTest, AQuietCycleWritesNoFile) {
  writeSection({.config = section("one")});
  // A log written in the second of a run is stored a second early, so that
  // the next run reads it again; dated back, it is quiet from the first run.
  timespec earlier[2] = {{time(nullptr) - 100, 0}, {time(nullptr) - 100, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, "one-server.log", earlier, 0));
  ASSERT_EQ(0, run({}).status);
  const char* const files[] = {"one-master.txt", "one-daily.txt",
                               "one-status.txt"};
  auto age = [&] {
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* file : files) {
      ASSERT_EQ(0, utimensat(AT_FDCWD, file, old, 0));
    }
  };
  auto modified = [](const char* file) {
    struct stat info;
    stat(file, &info);
    return info.st_mtim.tv_sec;
  };
  age();
  const std::string master = readFile("one-master.txt");
  ASSERT_EQ(0, run({}).status);
  for (const char* file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(1000000000, modified(file));
  }
  EXPECT_EQ(master, readFile("one-master.txt"));

  writeFile("one-server.log", "Ann killed Bob\nAnn killed Cy\n");
  // Later than the time the status file holds, even within the same second.
  timespec later[2] = {{time(nullptr) + 10, 0}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, "one-server.log", later, 0));
  ASSERT_EQ(0, run({}).status);
  for (const char* file : files) {
    SCOPED_TRACE(file);
    EXPECT_NE(1000000000, modified(file));
  }
  EXPECT_NE(std::string::npos, readFile("one-master.txt").find("\nAnn:2:0:"));
}

TEST_F(driverTest, CommandLine) {
  writeSection({.config = section("one")});
  const std::string sections = std::string(kSectionLines) + "ALL DONE\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // whole standard output; "" for a config error
    std::string err;  // part of standard error
  };
  const std::string usage = usageText(PROGRAM_PATH);
  const std::string longPath(150, 'p');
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
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    runResult result = run(c.arguments);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.out, result.out);
    if (c.err.empty()) {
      EXPECT_EQ("", result.err);
    } else {
      EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
    }
  }
  // Usage mistakes leave ERROR.txt alone; the config errors above wrote it.
  EXPECT_EQ(4u, countOf(readFile("ERROR.txt"), "Cannot open config file!"));
}

TEST_F(driverTest, SleepValueFollowsTheNumberRule) {
  writeSection({.config = section("one")});
  runningProgram program(PROGRAM_PATH, {"-s", "10x"});
  ASSERT_TRUE(program.waitForOutput("Sleeping for 10 seconds...\n"))
      << program.out();
  program.signal(SIGTERM);
  runResult result = program.finish();
  EXPECT_EQ(std::string(kSectionLines) + "Sleeping for 10 seconds...\n" +
                "ALL DONE\n",
            result.out);
}

TEST_F(driverTest, AStopSignalEndsTheSleepAtOnce) {
  writeSection({.config = section("one")});
  for (int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop);
    runningProgram program(PROGRAM_PATH, {"-s", "60"});
    ASSERT_TRUE(program.waitForOutput("Sleeping for 60 seconds...\n"))
        << program.out();
    auto start = std::chrono::steady_clock::now();
    program.signal(stop);
    runResult result = program.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(std::string(kSectionLines) + "Sleeping for 60 seconds...\n" +
                  "ALL DONE\n",
              result.out);
  }
}

TEST_F(driverTest, ThreeSectionsRunInOrder) {
  writeSection({.config = section("a") + section("b") + section("c")});
  runResult result = run({});
  EXPECT_EQ(0, result.status);
  const std::string lines = kSectionLines;
  EXPECT_EQ(lines + lines + lines + "ALL DONE\n", result.out);
  EXPECT_EQ("", result.err);
  EXPECT_FALSE(fileExists("ERROR.txt"));
}

TEST_F(driverTest, ErrorsAreDatedAppendedAndEchoed) {
  runResult first = run({"-c", "gone%s.ini"});
  runResult second = run({"-c", "other.ini"});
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

TEST_F(driverTest, AnErrorLogThatCannotBeOpenedStillReachesStandardError) {
  mkdir("ERROR.txt", 0755);
  runResult result = run({"-c", "none.ini"});
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("] none.ini ==> Cannot open config file!\n"));
}

// The edits below land while the program sleeps: its progress line says
// when the first cycle is over, and the sleep leaves a second before the
// next one reads the configuration again.
TEST_F(driverTest, SleepModeRereadsTheConfigurationEachCycle) {
  writeSection({.config = section("a")});
  const std::string edited = section("a") + section("b");
  runningProgram program(PROGRAM_PATH, {"-s", "1"});
  ASSERT_TRUE(program.waitForOutput(kSleepingOneSecond)) << program.out();
  writeFile("config.ini", edited);
  ASSERT_TRUE(program.waitForOutput(kSleepingOneSecond, 2)) << program.out();
  program.signal(SIGTERM);
  runResult result = program.finish();
  const std::string lines = kSectionLines;
  EXPECT_EQ(lines + kSleepingOneSecond + lines + lines,
            result.out.substr(
                0, 3 * lines.size() + std::string(kSleepingOneSecond).size()));
}

TEST_F(driverTest, AConfigurationRemovedBetweenCyclesEndsTheProgram) {
  writeSection({.config = section("a")});
  runningProgram program(PROGRAM_PATH, {"-s", "1"});
  ASSERT_TRUE(program.waitForOutput(kSleepingOneSecond)) << program.out();
  ASSERT_EQ(0, unlink("config.ini"));
  runResult result = program.finish(5);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(std::string(kSectionLines) + kSleepingOneSecond, result.out);
  EXPECT_NE(std::string::npos,
            result.err.find("] config.ini ==> Cannot open config file!\n"));
}

}  // namespace

// End-to-end tests of the cycle: the sections in order, a cycle that has
// nothing to write, and the sleep mode, which reads the configuration anew
// each cycle and ends at a stop signal; the built program in a fresh
// directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

#include "e2e_fixture.h"

namespace {

const char kSleepingOneSecond[] = "Sleeping for 1 seconds...\n";

class cycleTest : public tempDirTest {};

TEST_F(cycleTest, ThreeSectionsRunInOrder) {
  writeSection(
      {.config = serverSection("a") + serverSection("b") + serverSection("c")});
  runResult result = runBinary(PROGRAM_PATH, {});
  EXPECT_EQ(0, result.status);
  const std::string lines = kSectionLines;
  EXPECT_EQ(lines + lines + lines + "ALL DONE\n", result.out);
  EXPECT_EQ("", result.err);
  EXPECT_FALSE(fileExists("ERROR.txt"));
}

// A cycle over an unchanged log writes nothing: the lists hold what they held
// and keep their times; the next kill line rewrites them.
TEST_F(cycleTest, AQuietCycleWritesNoFile) {
  writeSection({.config = serverSection("one")});
  // A log written in the second of a run is stored a second early, so that
  // the next run reads it again; dated back, it is quiet from the first run.
  timespec earlier[2] = {{time(nullptr) - 100, 0}, {time(nullptr) - 100, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, "one-server.log", earlier, 0));
  ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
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
  ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
  for (const char* file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(1000000000, modified(file));
  }
  EXPECT_EQ(master, readFile("one-master.txt"));

  writeFile("one-server.log", "Ann killed Bob\nAnn killed Cy\n");
  // Later than the time the status file holds, even within the same second.
  timespec later[2] = {{time(nullptr) + 10, 0}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, "one-server.log", later, 0));
  ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
  for (const char* file : files) {
    SCOPED_TRACE(file);
    EXPECT_NE(1000000000, modified(file));
  }
  EXPECT_NE(std::string::npos, readFile("one-master.txt").find("\nAnn:2:0:"));
}

TEST_F(cycleTest, AStopSignalEndsTheSleepAtOnce) {
  writeSection({.config = serverSection("one")});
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

// The edit lands while the program is held at its first "Sleeping" line,
// before the sleep begins, however slow the machine: the next cycle must
// read the configuration as edited.
TEST_F(cycleTest, SleepModeRereadsTheConfigurationEachCycle) {
  writeSection({.config = serverSection("a")});
  const std::string edited = serverSection("a") + serverSection("b");
  runningProgram program(PROGRAM_PATH, {"-s", "1"}, {.traced = true});
  ASSERT_TRUE(program.holdAtOutput(kSleepingOneSecond));
  writeFile("config.ini", edited);
  program.release();
  ASSERT_TRUE(program.waitForOutput(kSleepingOneSecond, 2)) << program.out();
  program.signal(SIGTERM);
  runResult result = program.finish();
  const std::string lines = kSectionLines;
  EXPECT_EQ(lines + kSleepingOneSecond + lines + lines,
            result.out.substr(
                0, 3 * lines.size() + std::string(kSleepingOneSecond).size()));
}

// Removed while the program is held at its first "Sleeping" line, the
// configuration is missing when the next cycle begins.
TEST_F(cycleTest, AConfigurationRemovedBetweenCyclesEndsTheProgram) {
  writeSection({.config = serverSection("a")});
  runningProgram program(PROGRAM_PATH, {"-s", "1"}, {.traced = true});
  ASSERT_TRUE(program.holdAtOutput(kSleepingOneSecond));
  ASSERT_EQ(0, unlink("config.ini"));
  program.release();
  runResult result = program.finish(5);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(std::string(kSectionLines) + kSleepingOneSecond, result.out);
  EXPECT_NE(std::string::npos,
            result.err.find("] config.ini ==> Cannot open config file!\n"));
}

}  // namespace

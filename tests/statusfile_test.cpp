// The status file: the count, the log's time and the last line read back,
// what tells a changed log, and the three lines staged for the commit.
#include "statusfile.h"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "commit.h"
#include "errorlog.h"
#include "testutil.h"

namespace {

// Checks how myLog carries its state from one run to the next through the status file. Each test
// starts in a fresh directory that already holds a log.txt, and open() reads the count, the stored
// time and the last line from status.txt. The tests then ask logChanged() or isLastLine() what
// that state means, or call save() to render the next one. Since save() only fills a stagedFile,
// status.txt changes when commitFiles() runs and not before.
class statusFileTest : public tempDirTest {
 protected:
  // The base fixture's directory member is built before this body runs, so the relative path lands
  // in the temporary directory.
  statusFileTest() { writeFile("log.txt", "Ann defeated Bob\n"); }
};

TEST_F(statusFileTest, ReadsCountTimeAndLastLine) {
  struct Case {
    std::string content;
    int64_t count;
    int64_t time;
    std::string lastLine;
  };
  // In the row of 98 spaces, the first piece of 99 characters ends after the "1", so the count is
  // 1. The rest of that line, "2345\n", is then taken as the time, and the "77\n" meant as the
  // time becomes the last line.
  const Case cases[] = {
      {"", 0, 0, ""},
      {"12\n34\nAnn defeated Bob", 12, 34, "Ann defeated Bob"},
      {"12\n34\n", 12, 34, ""},
      {"12", 12, 0, ""},
      {"  +7abc\n-5\n", 7, -5, ""},
      {"x\ny\nz", 0, 0, "z"},
      // Both numbers are read over 64 bits: a log of more than 2^31 lines
      // must not look replaced.
      {"99999999999\n4294967295\nx", 99999999999LL, 4294967295LL, "x"},
      {"2147483651\n1\n", 2147483651LL, 1, ""},
      {"99999999999999999999\n1\n", INT64_MAX, 1, ""},
      {"1\n99999999999999999999\n", 1, INT64_MAX, ""},
      // A line end in the last line is kept as read.
      {"5\n6\nline\nmore", 5, 6, "line\n"},
      // Every line is one piece of at most 99 characters.
      {std::string(98, ' ') + "12345\n77\nlast", 1, 2345, "77\n"},
      {"1\n2\n" + std::string(120, 'z'), 1, 2, std::string(99, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.content));
    writeFile("status.txt", c.content);
    myLog memory;
    // Starting at -1, which no case expects, shows that open() sets the count even when the file
    // is empty.
    int64_t count = -1;
    memory.open("log.txt", "status.txt", count);
    EXPECT_EQ(c.count, count);
    EXPECT_EQ(c.time, memory.storedTime());
    EXPECT_EQ(c.lastLine, memory.storedLine());
  }
}

TEST_F(statusFileTest, MissingStatusFileIsCreatedEmpty) {
  myLog memory;
  int64_t count = -1;
  memory.open("log.txt", "status.txt", count);
  EXPECT_EQ(0, count);
  EXPECT_TRUE(fileExists("status.txt"));
  EXPECT_EQ("", readFile("status.txt"));
  // An empty status file gives a stored time of 0, which the new log's time differs from, so a
  // first run sees a changed log.
  EXPECT_TRUE(memory.logChanged());
}

TEST_F(statusFileTest, LogChangedWhenTheTimeDiffersEitherWay) {
  struct Case {
    std::string storedTime;
    int64_t logTime;
    bool changed;
  };
  // The rows past 2147483647 catch a time squeezed into 32 bits: clamped there, 3000000000 and
  // 3000000001 would look equal and the change would be missed.
  const Case cases[] = {
      {"1000", 1001, true},
      {"1000", 1000, false},
      // A log restored from a copy, or dated by a corrected clock.
      {"1000", 999, true},
      {"2000000000", 1765781234, true},
      {"-5", 0, true},
      {"0", 1765781234, true},
      // Times after January 2038 are compared whole.
      {"0", 3000000000LL, true},
      {"3000000000", 3000000000LL, false},
      {"3000000000", 3000000001LL, true},
      {"2147483647", 2147483648LL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedTime + " vs " + std::to_string(c.logTime));
    writeFile("status.txt", "1\n" + c.storedTime + "\nx");
    ASSERT_TRUE(setModificationTime("log.txt", c.logTime));
    myLog memory;
    int64_t count = 0;
    memory.open("log.txt", "status.txt", count);
    EXPECT_EQ(c.changed, memory.logChanged());
  }
}

// The stored line must begin the line asked about, not the other way round, because a long line
// comes back cut to 99 characters. An empty stored line therefore matches every line.
TEST_F(statusFileTest, LastLineIsAPrefixTest) {
  struct Case {
    std::string stored;
    std::string line;
    bool matches;
  };
  const Case cases[] = {
      {"", "anything", true},
      {"", "", true},
      {"Ann defeated Bob", "Ann defeated Bob", true},
      {"Ann defeated Bo", "Ann defeated Bob", true},
      {"Ann defeated Bob", "Ann defeated Bo", false},
      {"ann defeated bob", "Ann defeated Bob", false},
      {"Ann defeated Bob\n", "Ann defeated Bob", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.stored) + " | " + c.line);
    writeFile("status.txt", "1\n2\n" + c.stored);
    myLog memory;
    int64_t count = 0;
    memory.open("log.txt", "status.txt", count);
    EXPECT_EQ(c.matches, memory.isLastLine(c.line));
  }
}

TEST_F(statusFileTest, SaveRendersThreeLinesAndTouchesNoFileUntilCommitted) {
  ASSERT_TRUE(setModificationTime("log.txt", 1765781234));
  const std::string longLine(100, 'L');
  struct Case {
    int64_t count;
    std::string lastLine;
    std::string content;
  };
  const Case cases[] = {
      {12345, "Ann defeated Bob", "12345\n1765781234\nAnn defeated Bob"},
      {0, "", "0\n1765781234\n"},
      {3, longLine + "tail", "3\n1765781234\n" + longLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // These 108 bytes are longer than what the first two cases write (33 and 13 bytes), so an old
    // tail left behind by the commit would show.
    writeFile("status.txt", "999999\n2000000000\n" + std::string(90, 'o'));
    myLog memory;
    int64_t count = 0;
    memory.open("log.txt", "status.txt", count);
    stagedFile status;
    // The scan began long after the log's last change.
    memory.save(c.count, c.lastLine, 1765781234 + 60, status);
    EXPECT_EQ(c.content, status.content());
    // Finding the old count at position 0 proves that save() left the file on disk as it was.
    EXPECT_EQ(0, readFile("status.txt").find("999999\n"));
    commitFiles({&status});
    EXPECT_EQ(c.content, readFile("status.txt"));
  }
  // A 100-character last line reads back as its first 99, which still
  // begin the line.
  myLog memory;
  // Reads what the loop's last round committed, so the longLine case has to stay last in the
  // table.
  int64_t count = 0;
  memory.open("log.txt", "status.txt", count);
  EXPECT_EQ(std::string(99, 'L'), memory.storedLine());
  EXPECT_TRUE(memory.isLastLine(longLine));
}

// Times are compared in whole seconds, so a line added in the second the scan began could leave
// the log's time unchanged. Storing one second less makes the next logChanged() true: a log dated
// 1765781234 is stored as 1765781233.
TEST_F(statusFileTest,
       ALogChangedNoEarlierThanTheScanBeganIsStoredASecondEarlier) {
  constexpr int64_t kLogTime = 1765781234;
  setModificationTime("log.txt", kLogTime);
  struct Case {
    std::time_t scanStart;
    int64_t stored;
  };
  const Case cases[] = {
      {kLogTime + 1, kLogTime},
      {kLogTime, kLogTime - 1},
      // A log dated ahead of the clock.
      {kLogTime - 3600, kLogTime - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scanStart);
    myLog memory;
    int64_t count = 0;
    memory.open("log.txt", "status.txt", count);
    stagedFile status;
    // The stored time comes from the log's date and not from scanStart: with a scan 3600 seconds
    // before that date, the result is still only one second below it.
    memory.save(1, "x", c.scanStart, status);
    EXPECT_EQ("1\n" + std::to_string(c.stored) + "\nx", status.content());
  }
}

TEST_F(statusFileTest, FatalConditions) {
  ASSERT_EQ(0, mkdir("folder", 0755));
  struct Case {
    std::string log;
    std::string status;
    std::string message;
    errorKind kind;
  };
  const Case cases[] = {
      {"log.txt", "missing/status.txt", "Cannot open missing/status.txt",
       errorKind::cannotWrite},
      {"log.txt", "folder", "Cannot open folder", errorKind::cannotWrite},
      {"gone.txt", "status.txt", "No server log file in current directory!",
       errorKind::noLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Both calls sit in one action, so a case passes whichever of them throws, and myLog is
    // destroyed as the error leaves the lambda.
    const fatalError error = thrownFatal([&] {
      myLog memory;
      int64_t count = 0;
      memory.open(c.log, c.status, count);
      memory.logChanged();
    });
    EXPECT_EQ(c.kind, error.kind);
    EXPECT_EQ(c.message, error.message);
  }
}

}  // namespace

// Tests of the date stamp and the error log.
#include "errorlog.h"

#include <stdlib.h>

#include <ctime>

#include "testutil.h"

namespace {

// The time that fixedClock() hands to the code under test. It is shared by the tests, so a test
// that depends on the current date sets it first.
std::time_t fixedTime = 0;
std::time_t fixedClock() { return fixedTime; }

class errorLogTest : public tempDirTest {
 protected:
  void SetUp() override {
    // The expected stamps are UTC dates. tzset() makes the C library take up the new TZ, which
    // localtime_r() need not do itself.
    setenv("TZ", "UTC", 1);
    tzset();
    setTimeSourceForTesting(fixedClock);
  }
  void TearDown() override { setTimeSourceForTesting(nullptr); }
};

TEST_F(errorLogTest, DateStampPadsTheDayWithASpace) {
  struct Case {
    std::time_t time;
    const char* stamp;
  };
  // The first two times are the first and the last second of their days, so a zone offset either
  // way would show a wrong date.
  const Case cases[] = {
      {1767744000, "Jan  7 2026"},  // 2026-01-07 00:00:00 UTC
      {1797292799, "Dec 14 2026"},  // 2026-12-14 23:59:59 UTC
      {951782400, "Feb 29 2000"},
      {0, "Jan  1 1970"},
  };
  for (const Case& c : cases) {
    fixedTime = c.time;
    EXPECT_EQ(c.stamp, dateStamp());
  }
}

TEST_F(errorLogTest, MinuteStampAddsTheLocalTimeOfDay) {
  struct Case {
    const char* zone;
    std::time_t time;
    const char* stamp;
  };
  // 1797365759 is 72959 seconds into its day, 20:15:59. In POSIX zone strings the sign is
  // reversed: "CET-1" is one hour ahead of UTC.
  const Case cases[] = {
      {"UTC", 1797365759, "Dec 15 2026 20:15"},  // seconds are dropped
      {"UTC", 1767776700, "Jan  7 2026 09:05"},
      {"UTC", 0, "Jan  1 1970 00:00"},
      // Local time: an hour east of UTC it is a day later.
      {"CET-1", 1797292799, "Dec 15 2026 00:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(c.stamp, minuteStamp(c.time));
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST_F(errorLogTest, ReportsAppendDatedLinesAndKeepPercentSigns) {
  fixedTime = 1767744000;
  // Text already in the file shows that reports are added after it.
  writeFile("ERROR.txt", "earlier\n");
  testing::internal::CaptureStderr();
  reportError("Cannot open 100%s %d");
  reportError("second");
  EXPECT_EQ("[Jan  7 2026] Cannot open 100%s %d\n[Jan  7 2026] second\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(
      "earlier\n[Jan  7 2026] Cannot open 100%s %d\n"
      "[Jan  7 2026] second\n",
      readFile("ERROR.txt"));
}

}  // namespace

// Tests of the progress line's text: bytes done of the total, the rate and
// the time left.
#include "progress.h"

#include <gtest/gtest.h>

namespace {

TEST(progressTest, SaysBytesRateAndTimeLeft) {
  constexpr int64_t kMiB = 1024 * 1024;
  struct Case {
    int64_t done;
    int64_t total;
    double seconds;
    const char* expected;
  };
  const Case cases[] = {
      {512, 2048, 0, "512 B of 2.0 KiB"},
      {100 * kMiB, 400 * kMiB, 2, "100 MiB of 400 MiB, 50 MiB/s, 6 s left"},
      {3 * kMiB / 2, 1024 * kMiB, 1.5,
       "1.5 MiB of 1.0 GiB, 1.0 MiB/s, "
       "17 min 03 s left"},
      {kMiB, 8192 * kMiB, 1, "1.0 MiB of 8.0 GiB, 1.0 MiB/s, 2 h 16 min left"},
      // A FIFO: no total, no time left.
      {20 * 1024, -1, 2, "20 KiB, 10 KiB/s"},
      // A log that grew past the size it had: no time left to tell.
      {5 * kMiB, 4 * kMiB, 1, "5.0 MiB of 4.0 MiB, 5.0 MiB/s"},
      {0, kMiB, 1, "0 B of 1.0 MiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, progressText(c.done, c.total, c.seconds))
        << c.done << " of " << c.total << " in " << c.seconds;
  }
}

// A read of several files names the file begun before the bytes.
TEST(progressTest, NamesTheFileOfSeveral) {
  constexpr int64_t kMiB = 1024 * 1024;
  EXPECT_EQ("file 3 of 100: 100 MiB of 400 MiB, 50 MiB/s, 6 s left",
            progressText(100 * kMiB, 400 * kMiB, 2, 3, 100));
  EXPECT_EQ("100 MiB of 400 MiB, 50 MiB/s, 6 s left",
            progressText(100 * kMiB, 400 * kMiB, 2, 0, 0));
}

}  // namespace

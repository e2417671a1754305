// Tests of the commit of several files: a failure before any target changed
// undoes it.
#include "commit.h"

#include <string>

#include "testutil.h"

namespace {

TEST(commitErrorTest, AFailedWriteKeepsTheOldFile) {
  scopedTempDir dir;
  writeFile("keep.txt", "old");
  writeFile("big.txt", "old big");
  auto commitWithSmallFileLimit = [] {
    stagedFile keep;
    stagedFile big;
    keep.stage("keep.txt", "new");
    big.stage("big.txt", std::string(4096, 'x'));
    // Files may not grow past 100 bytes: the second write fails.
    fileSizeLimit limit(100);
    commitFiles({&keep, &big});
  };
  const fatalError error = thrownFatal(commitWithSmallFileLimit);
  EXPECT_EQ(errorKind::writeFailed, error.kind);
  EXPECT_EQ("Error writing big.txt", error.message);
  EXPECT_EQ("old", readFile("keep.txt"));
  EXPECT_EQ("old big", readFile("big.txt"));
  EXPECT_FALSE(fileExists(".keep.txt.new"));
  EXPECT_FALSE(fileExists(".big.txt.new"));
}
}  // namespace

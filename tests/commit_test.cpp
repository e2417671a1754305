// Tests of the commit of several files: a failure before any target changed
// undoes it, one after leaves what the next run completes.
#include "commit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "folderlock.h"
#include "recover.h"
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
// The names in the current folder that begin with "prefix".
std::vector<std::string> namesStartingWith(const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// Locks the folders of "paths" and recovers what a killed run left there,
// as the next run does before it reads anything.
void recoverAsTheNextRun(const std::vector<std::string>& paths) {
  folderLock lock;
  lock.acquire(paths);
  recoverKilledCommits(lock, paths);
}

// The second rename fails after the first target was replaced: the commit
// cannot be undone, so its record and the temporary file of the target
// still to replace must outlive the run, for the next run to complete.
TEST(commitErrorTest, AFailureAfterTheFirstRenameIsCompletedByTheNextRun) {
  scopedTempDir dir;
  const std::vector<std::string> paths = {"first.txt", "second.txt"};
  writeFile("first.txt", "old first");
  writeFile("second.txt", "old second");
  const fatalError error = thrownFatal([] {
    stagedFile first;
    stagedFile second;
    ASSERT_TRUE(first.stage("first.txt", "new first"));
    ASSERT_TRUE(second.stage("second.txt", "new second"));
    // Staged, the second target becomes a folder that holds a file: no
    // file can be renamed over it.
    ASSERT_EQ(0, unlink("second.txt"));
    ASSERT_EQ(0, mkdir("second.txt", 0755));
    writeFile("second.txt/inside", "x");
    commitFiles({&first, &second});
  });
  EXPECT_EQ(errorKind::writeFailed, error.kind);
  EXPECT_EQ("Error writing second.txt", error.message);
  EXPECT_EQ("new first", readFile("first.txt"));
  EXPECT_EQ(1u, commitRecordsBeside(paths).size());
  EXPECT_EQ(1u, namesStartingWith(".second.txt.").size());

  // While the folder stands in the way, the next run cannot complete the
  // commit either, and keeps what it needs for a later one.
  const fatalError blocked = thrownFatal([&] { recoverAsTheNextRun(paths); });
  EXPECT_EQ(errorKind::writeFailed, blocked.kind);
  EXPECT_EQ("Error writing " + std::filesystem::current_path().string() +
                "/second.txt",
            blocked.message);
  EXPECT_EQ(1u, commitRecordsBeside(paths).size());

  std::filesystem::remove_all("second.txt");
  recoverAsTheNextRun(paths);
  EXPECT_EQ("new first", readFile("first.txt"));
  EXPECT_EQ("new second", readFile("second.txt"));
  EXPECT_TRUE(commitRecordsBeside(paths).empty());
  EXPECT_TRUE(namesStartingWith(".first.txt.").empty());
  EXPECT_TRUE(namesStartingWith(".second.txt.").empty());
}

}  // namespace

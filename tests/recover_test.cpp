// Tests of the recovery of a killed run's commits and temporary files, as
// the next run makes it under the folder lock.
#include "recover.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commitrecord.h"
#include "errorlog.h"
#include "folderlock.h"
#include "testutil.h"

namespace {

const std::string kId = "1-0123456789abcdef";
const std::string kRecord = ".fragladder-commit-" + kId;

// The temporary file a killed run wrote for "name".
std::string temporaryOf(const std::string& name) {
  return "." + name + "." + kId + ".new";
}

class recoverTest : public tempDirTest {
 protected:
  recoverTest() : here(std::filesystem::current_path().string()) {
    std::filesystem::create_directories("a");
    std::filesystem::create_directories("b");
    writeFile("a/m.txt", "old m");
    writeFile("b/d.txt", "old d");
  }

  // Leaves in "folder" the temporary file of "name" with "content".
  void leaveTemporary(const std::string& folder, const std::string& name,
                      const std::string& content) {
    writeFile(folder + "/" + temporaryOf(name), content);
  }
  // Leaves in "folder" the record of a commit over "folders" (all, or
  // empty for one folder) that renames "name" there.
  void leaveRecord(const std::string& folder,
                   const std::vector<std::string>& folders,
                   const std::string& name) {
    commitRecord record{kId, {}, {{temporaryOf(name), name}}};
    for (const std::string& each : folders) {
      record.folders.push_back(here + "/" + each);
    }
    writeFile(folder + "/" + kRecord, record.render());
  }
  // Locks the folders of "paths" and recovers there.
  void recover(const std::vector<std::string>& paths) {
    folderLock lock;
    lock.acquire(paths);
    recoverKilledCommits(lock, paths);
  }

  const std::string here;
  const std::vector<std::string> written = {"a/m.txt", "b/d.txt"};
};

// A commit over two folders is made once both records stand: it is then
// completed, and undone when the run died while writing them.
TEST_F(recoverTest, ACommitIsCompletedWhenEveryRecordStoodElseUndone) {
  struct Case {
    const char* what;
    bool recordInB;    // the run wrote b's record too
    bool movedInA;     // and had moved a's file into place
    std::string m, d;  // what the targets hold after
  };
  const Case cases[] = {
      {"both records", true, false, "new m", "new d"},
      {"a's file moved already", true, true, "new m", "new d"},
      {"b's record missing", false, false, "old m", "old d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("a/m.txt", c.movedInA ? "new m" : "old m");
    writeFile("b/d.txt", "old d");
    if (!c.movedInA) leaveTemporary("a", "m.txt", "new m");
    leaveTemporary("b", "d.txt", "new d");
    leaveRecord("a", {"a", "b"}, "m.txt");
    if (c.recordInB) leaveRecord("b", {"a", "b"}, "d.txt");
    recover(written);
    EXPECT_EQ(c.m, readFile("a/m.txt"));
    EXPECT_EQ(c.d, readFile("b/d.txt"));
    EXPECT_TRUE(commitRecordsBeside(written).empty());
    EXPECT_FALSE(fileExists("a/" + temporaryOf("m.txt")));
    EXPECT_FALSE(fileExists("b/" + temporaryOf("d.txt")));
  }
}

// No other run writes the section's files while it holds the lock: their
// temporary files, and records cut short, are what a killed run left.
// Another file's temporary file may be another run's.
TEST_F(recoverTest, LeftoversOfTheSectionsFilesAreRemoved) {
  const std::vector<std::string> gone = {"a/" + temporaryOf("m.txt"),
                                         "a/.m.txt.4711.new",
                                         "a/" + kRecord + ".new"};
  const std::string kept = "a/" + temporaryOf("other.txt");
  for (const std::string& path : gone) writeFile(path, "x");
  writeFile(kept, "x");
  recover(written);
  for (const std::string& path : gone) EXPECT_FALSE(fileExists(path)) << path;
  EXPECT_TRUE(fileExists(kept));
  EXPECT_EQ("old m", readFile("a/m.txt"));
}

// A commit that spans a folder this section does not lock is settled by a
// run that locks them all; one that would replace a file of this section
// stops it instead, for reading that file now would lose the commit.
TEST_F(recoverTest, ACommitSpanningAnUnlockedFolderWaitsForItsRun) {
  leaveTemporary("a", "m.txt", "new m");
  leaveRecord("a", {"a", "b"}, "m.txt");
  const std::vector<std::string> elsewhere = {"a/other.txt"};
  recover(elsewhere);
  EXPECT_TRUE(fileExists("a/" + kRecord));
  const fatalError error = thrownFatal([&] { recover({"a/m.txt"}); });
  EXPECT_EQ(errorKind::commitRecord, error.kind);
  EXPECT_EQ("Commit record " + here + "/a/" + kRecord +
                " waits for a run that writes in " + here + "/b",
            error.message);
  EXPECT_EQ("old m", readFile("a/m.txt"));
  EXPECT_EQ("new m", readFile("a/" + temporaryOf("m.txt")));
  recover(written);
  EXPECT_EQ("old m", readFile("a/m.txt"));  // b's record never stood
  EXPECT_FALSE(fileExists("a/" + kRecord));
}

}  // namespace

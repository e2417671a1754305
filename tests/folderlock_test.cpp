// Tests of the folder lock: which folders it takes, that another process
// must wait for them, and that locking changes nothing in them.
#include "folderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Whether a process of its own could take the lock on "path" now: 0 when
// it could, 1 when the lock is held, 2 when the path cannot be opened.
int lockInAnotherProcess(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) _exit(2);
    _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno == EWOULDBLOCK ? 1 : 2);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

class folderLockTest : public tempDirTest {
 protected:
  folderLockTest() : here(std::filesystem::current_path().string()) {}
  const std::string here;
};

TEST_F(folderLockTest, AnotherProcessWaitsUntilTheLockIsReleased) {
  ASSERT_EQ(0, mkdir("data", 0755));
  folderLock lock;
  lock.acquire({"data/master.txt"});
  EXPECT_EQ(1, lockInAnotherProcess("data"));
  lock.release();
  EXPECT_EQ(0, lockInAnotherProcess("data"));
}

// A folder that some writer may not list is locked by the lock file inside,
// which every writer can open.
TEST_F(folderLockTest, ADropBoxIsLockedByItsLockFile) {
  ASSERT_EQ(0, mkdir("drop", 0755));
  ASSERT_EQ(0, chmod("drop", 0733));
  folderLock lock;
  lock.acquire({"drop/master.txt"});
  ASSERT_TRUE(fileExists("drop/.fragladder-lock"));
  EXPECT_EQ(1, lockInAnotherProcess("drop/.fragladder-lock"));
  EXPECT_EQ(0, lockInAnotherProcess("drop"));
}

// Each folder is locked once however it is named (two locks of one process
// on one folder would wait for each other); a missing folder and a folder
// whose only file is a pipe take none.
TEST_F(folderLockTest, EachFolderIsLockedOnceAndOnlyWhereFilesAreRenamed) {
  ASSERT_EQ(0, mkdir("data", 0755));
  ASSERT_EQ(0, mkdir("pipes", 0755));
  ASSERT_EQ(0, mkfifo("pipes/status", 0644));
  ASSERT_EQ(0, symlink("data", "link"));
  folderLock lock;
  lock.acquire({"data/master.txt", "data/daily.txt", "link/page.html",
                "missing/list.txt", "pipes/status"});
  ASSERT_EQ(1u, lock.folders().size());
  EXPECT_EQ(here + "/data", lock.folders()[0].where.folderPath());
  EXPECT_NE(nullptr, lock.find(here + "/data"));
  EXPECT_EQ(nullptr, lock.find(here + "/pipes"));
  EXPECT_EQ(0, lockInAnotherProcess("pipes"));
}

// What a killed run left is for the recovery, which the caller runs next:
// the lock alone touches none of it.
TEST_F(folderLockTest, LockingLeavesWhatAKilledRunLeft) {
  const std::string temporary = ".master.txt.1-0123456789abcdef.new";
  const std::string record = ".fragladder-commit-1-0123456789abcdef";
  writeFile("master.txt", "old");
  writeFile(temporary, "new");
  writeFile(record, "fragladder commit record\n");
  folderLock lock;
  lock.acquire({"master.txt"});
  EXPECT_EQ("old", readFile("master.txt"));
  EXPECT_EQ("new", readFile(temporary));
  EXPECT_TRUE(fileExists(record));
}

}  // namespace

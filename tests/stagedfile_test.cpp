// Tests of staged files: what a commit writes and leaves alone, targets
// written in place, and the temporary files' names.
#include "stagedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commit.h"
#include "testutil.h"

namespace {

class stagedFileTest : public tempDirTest {};

TEST_F(stagedFileTest, CommitReplacesTargetsAndLeavesNoTemporaryFile) {
  writeFile("a.txt", "old a");
  chmod("a.txt", 0640);
  symlink("real.txt", "link.txt");
  writeFile("real.txt", "old real");
  stagedFile a, link, unstaged;
  ASSERT_TRUE(a.stage("a.txt", "new a\n"));
  ASSERT_TRUE(link.stage("link.txt", "new real\n"));
  EXPECT_EQ("old a", readFile("a.txt"));  // nothing written before the commit
  commitFiles({&a, &link, &unstaged});
  EXPECT_EQ("new a\n", readFile("a.txt"));
  EXPECT_EQ("new real\n", readFile("real.txt"));
  struct stat info;
  ASSERT_EQ(0, lstat("link.txt", &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(0, stat("a.txt", &info));
  EXPECT_EQ(0640u, info.st_mode & 0777);
  EXPECT_FALSE(fileExists(".a.txt.new"));
  EXPECT_FALSE(fileExists(".real.txt.new"));
}

// Stages "content" for "path" and commits it at once.
bool stageAndCommit(const std::string& path, const std::string& content) {
  stagedFile file;
  if (!file.stage(path, content)) return false;
  commitFiles({&file});
  return true;
}

// A list or page sent to /dev/null, or to a pipe, is written into it: renaming
// a regular file over it would replace the device or the pipe itself.
// A pipe in a written file's place would hold the run until a reader came,
// for ever if none does, with the section's folders locked: it is refused,
// with a reader or without, and nothing goes through it.
TEST_F(stagedFileTest, AFifoIsNoFileToWrite) {
  ASSERT_EQ(0, mkfifo("pipe", 0644));
  for (const bool withReader : {false, true}) {
    SCOPED_TRACE(withReader ? "a reader" : "no reader");
    const int reader = withReader ? open("pipe", O_RDONLY | O_NONBLOCK) : -1;
    for (const bool checkOnly : {false, true}) {
      const fatalError error = thrownFatal([&] {
        if (checkOnly) {
          couldStage("pipe");
        } else {
          stagedFile file;
          file.stage("pipe", "through the pipe\n");
        }
      });
      EXPECT_EQ(errorKind::cannotWrite, error.kind);
      EXPECT_EQ("Not writing pipe: it is a FIFO (named pipe), not a file",
                error.message);
    }
    if (reader >= 0) {
      // Nothing went through: no byte, the pipe empty or its end seen.
      char got[64];
      EXPECT_GE(0, read(reader, got, sizeof got));
      close(reader);
    }
  }
  EXPECT_EQ("Not writing pipe: it is a FIFO (named pipe), not a file",
            thrownFatal([] { createIfMissing("pipe"); }).message);
}

TEST_F(stagedFileTest, ADeviceNodeIsWrittenInPlace) {
  // A node of its own rather than /dev/null: a fault would replace it.
  if (mknod("null", S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "this system lets no test make a device node: "
                 << std::strerror(errno);
  }
  ASSERT_TRUE(stageAndCommit("null", "gone\n"));
  struct stat info;
  ASSERT_EQ(0, lstat("null", &info));
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A target that already holds the new content, byte for byte, is neither
// replaced nor touched; one that differs anywhere, even at the same size, is.
TEST_F(stagedFileTest, ATargetThatHoldsTheContentAlreadyIsLeftAlone) {
  const std::string big(200000, 'x');  // more than one chunk compared
  struct Case {
    const char* path;
    std::string old;  // none: the target is missing
    std::string content;
    bool replaced;
  };
  const Case cases[] = {
      {"same.txt", "Jan  1 2026\nAnn:1:0:5\n", "Jan  1 2026\nAnn:1:0:5\n",
       false},
      {"big.txt", big, big, false},
      {"empty.txt", "", "", false},
      {"other day.txt", "Jan  1 2026\nAnn:1:0:5\n", "Jan  2 2026\nAnn:1:0:5\n",
       true},
      {"late.txt", big + "a", big + "b", true},
      {"longer.txt", "Ann:1:0:5\n", "Ann:1:0:5\nBob:0:1:5\n", true},
      {"shorter.txt", "Ann:1:0:5\nBob:0:1:5\n", "Ann:1:0:5\n", true},
      {"missing.txt", "", "Ann:1:0:5\n", true},
  };
  struct stat before[std::size(cases)];
  std::vector<std::unique_ptr<stagedFile>> files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (std::string(c.path) != "missing.txt") {
      writeFile(c.path, c.old);
      // An old time stamp, so that a rewrite shows.
      timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(0, utimensat(AT_FDCWD, c.path, old, 0));
    }
    files.push_back(std::make_unique<stagedFile>());
    ASSERT_TRUE(files.back()->stage(c.path, c.content));
    ASSERT_EQ(0, stat(c.path, &before[i]));
  }
  commitFiles({files[0].get(), files[1].get(), files[2].get(), files[3].get(),
               files[4].get(), files[5].get(), files[6].get(), files[7].get()});
  static_assert(std::size(cases) == 8);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.content, readFile(c.path));
    struct stat after;
    ASSERT_EQ(0, stat(c.path, &after));
    // A renamed file is a new inode; a file left alone keeps its time.
    EXPECT_EQ(c.replaced, after.st_ino != before[i].st_ino);
    if (!c.replaced) {
      EXPECT_EQ(1000000000, after.st_mtim.tv_sec);
    }
    EXPECT_FALSE(fileExists(std::string(".") + c.path + ".new"));
  }
}

TEST_F(stagedFileTest, StageFailsWhenTheTargetCannotBeOpened) {
  mkdir("dir", 0755);
  stagedFile file;
  EXPECT_FALSE(file.stage("dir", "x"));
  EXPECT_FALSE(file.stage("missing/x.txt", "x"));
  EXPECT_FALSE(file.isStaged());
}

// The names the recovery removes as leftovers of a target, and the names a
// commit record may give as that target's temporary file.
TEST(temporaryNameTest, KnowsTheTemporaryFilesOfATarget) {
  struct Case {
    const char* name;
    bool leftover;  // isTemporaryOf(name, "m.txt")
    bool own;       // isOwnTemporaryOf(name, "m.txt")
  };
  const Case cases[] = {
      {".m.txt.4711-0123456789abcdef.new", true, true},
      {".m.txt.4711.new", true, false},
      {".m.txt.4711-0123456789ABCDEF.new", false, false},
      {".m.txt.4711-0123456789abcde.new", true, false},  // 15 digits
      {".m.txt.-0123456789abcdef.new", true, false},
      {".m.txt..new", false, false},
      {".m.txt.4711-0123456789abcdef", false, false},
      {"m.txt.4711-0123456789abcdef.new", false, false},
      {".n.txt.4711-0123456789abcdef.new", false, false},
      {".m.txtx.new", false, false},
      {".m.txt.x-0123456789abcdef.new", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.leftover, isTemporaryOf(c.name, "m.txt"));
    EXPECT_EQ(c.own, isOwnTemporaryOf(c.name, "m.txt"));
  }
  const std::string unique = uniquePart();
  EXPECT_TRUE(isUniquePart(unique));
  EXPECT_TRUE(isOwnTemporaryOf(".m.txt." + unique + ".new", "m.txt"));
  EXPECT_NE(unique, uniquePart());
}

}  // namespace

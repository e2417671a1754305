// Paths walked name by name: the folder found, its absolute path, the last
// name, and the links followed or refused on the way.
#include "safepath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "testutil.h"

namespace {

class pathInFolderTest : public tempDirTest {
 protected:
  pathInFolderTest() {
    here = std::filesystem::canonical(".").string();
    std::filesystem::create_directories("a/b");
    writeFile("a/b/file.txt", "x");
  }

  // Walks "path"; "folder name" when found, else "refused LINK" or the
  // error's name.
  std::string walked(const std::string& path) {
    pathInFolder where;
    switch (where.walk(path)) {
      case walkResult::found:
        return where.folderPath() + " " + where.name();
      case walkResult::refusedLink:
        return "refused " + where.refusedLink();
      case walkResult::failed:
        break;
    }
    switch (errno) {
      case ENOENT:
        return "ENOENT";
      case ENOTDIR:
        return "ENOTDIR";
      case ELOOP:
        return "ELOOP";
      case EISDIR:
        return "EISDIR";
    }
    return "errno " + std::to_string(errno);
  }

  std::string here;
};

TEST_F(pathInFolderTest, WalksEveryNameAndFollowsLinksAsTheKernelWould) {
  ASSERT_EQ(0, symlink("a/b", "tob"));
  ASSERT_EQ(0, symlink((here + "/a").c_str(), "absolute"));
  ASSERT_EQ(0, symlink("../b/file.txt", "a/b/up"));
  ASSERT_EQ(0, symlink("missing/x", "dangling"));
  ASSERT_EQ(0, symlink("b/new.txt", "a/tonew"));
  ASSERT_EQ(0, symlink("loop", "loop"));
  ASSERT_EQ(0, symlink("a", "toa"));
  struct Case {
    std::string path, result;
  };
  const Case cases[] = {
      {"a/b/file.txt", here + "/a/b file.txt"},
      {"./a//b/./file.txt", here + "/a/b file.txt"},
      {"a/b/../b/new.txt", here + "/a/b new.txt"},
      {here + "/a/b/file.txt", here + "/a/b file.txt"},
      {"tob/file.txt", here + "/a/b file.txt"},
      {"absolute/b/file.txt", here + "/a/b file.txt"},
      // A link's ".." is taken from where the link leads.
      {"tob/up", here + "/a/b file.txt"},
      {"a/tonew", here + "/a/b new.txt"},
      {"toa/../a/b/file.txt", here + "/a/b file.txt"},
      {"dangling", "ENOENT"},
      {"missing/file.txt", "ENOENT"},
      {"a/b/file.txt/x", "ENOTDIR"},
      {"loop", "ELOOP"},
      {"a/b/..", "EISDIR"},
      {"", "ENOENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.result, walked(c.path));
  }
}

// As root, a link is followed only when root owns it, wherever it lies on
// the path.
TEST_F(pathInFolderTest, ARootWalkRefusesALinkOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(0, symlink("a", "mine"));
  ASSERT_EQ(0, symlink("b", "a/theirs"));
  ASSERT_EQ(0, lchown("a/theirs", 4242, 4343));
  ASSERT_EQ(0, symlink("theirs/file.txt", "a/chain"));
  EXPECT_EQ(here + "/a/b file.txt", walked("mine/b/file.txt"));
  EXPECT_EQ("refused " + here + "/a/theirs", walked("mine/theirs/file.txt"));
  EXPECT_EQ("refused " + here + "/a/theirs", walked("a/theirs"));
  EXPECT_EQ("refused " + here + "/a/theirs", walked("a/chain"));
  pathInFolder folder;
  EXPECT_EQ(walkResult::refusedLink, folder.walkFolder("a/theirs"));
  EXPECT_EQ(walkResult::found, folder.walkFolder("mine/b"));
  EXPECT_EQ(here + "/a/b", folder.folderPath());
}

bool isOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A descriptor is closed once, by its last owner, and closing it leaves
// errno as the failure before set it; one released is the caller's.
TEST(ownedFdTest, TheLastOwnerClosesItAndErrnoStays) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_LE(0, fd);
  {
    ownedFd first(fd);
    ownedFd second(std::move(first));
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(fd, second.get());
    first = std::move(second);
    EXPECT_TRUE(isOpenDescriptor(fd));
    errno = ENOSPC;
  }
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_FALSE(isOpenDescriptor(fd));

  ownedFd held(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int raw = held.release();
  EXPECT_FALSE(held.isOpen());
  EXPECT_TRUE(held.close());  // none held
  EXPECT_TRUE(isOpenDescriptor(raw));
  held.reset(raw);
  EXPECT_TRUE(held.close());
  EXPECT_FALSE(isOpenDescriptor(raw));
}

}  // namespace

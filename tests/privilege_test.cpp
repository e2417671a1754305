// Who controls a path: the owners of its folders and of its file, folders
// and files that a group or every user may write, sticky folders, links and
// ".." on the way.
#include "privilege.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testutil.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 4242;
constexpr gid_t kGroup = 4343;
constexpr uid_t kOtherUser = 4545;

class whoControlsTest : public tempDirTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    here = fs::canonical(".").string();
    const std::string above = controlOf(here + "/x");
    if (!above.empty())
      GTEST_SKIP() << here << " is not root's alone: " << above;
  }

  // What whoControls tells of "path": "owners UID PATH, ...", "open PATH"
  // and "link PATH" as they apply, the paths relative to the test's folder.
  std::string controlOf(const std::string& path) {
    const pathControl control = whoControls(path);
    std::string text;
    const auto shown = [&](const std::string& full) {
      return full.starts_with(here + "/") ? full.substr(here.size() + 1) : full;
    };
    for (const pathControl::owner& owner : control.owners) {
      text += (text.empty() ? "owners " : ", ") + std::to_string(owner.uid) +
              " " + shown(owner.path);
    }
    if (!control.openToOthers.empty()) {
      text +=
          (text.empty() ? "" : "; ") + ("open " + shown(control.openToOthers));
    }
    if (!control.refusedLink.empty()) {
      text +=
          (text.empty() ? "" : "; ") + ("link " + shown(control.refusedLink));
    }
    return text;
  }

  std::string here;
};

// Makes the folder "path" with "mode", owned by "user".
void folder(const std::string& path, mode_t mode, uid_t user = 0) {
  ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
  ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
  ASSERT_EQ(0, chown(path.c_str(), user, kGroup)) << path;
}

// Makes the file "path" with "mode", owned by "user".
void file(const std::string& path, mode_t mode, uid_t user = 0) {
  writeFile(path, "[a]\n");
  ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
  ASSERT_EQ(0, chown(path.c_str(), user, kGroup)) << path;
}

TEST_F(whoControlsTest, CountsEveryOwnerAndEveryFolderOthersMayWrite) {
  folder("root", 0755);
  file("root/f", 0644);
  folder("theirs", 0755, kUser);
  file("theirs/f", 0644);
  file("root/mine", 0644, kOtherUser);
  file("root/open", 0646);
  folder("shared", 0775);
  file("shared/f", 0644);
  folder("sticky", 01777);
  folder("sticky/root", 0755);
  file("sticky/root/f", 0644);
  file("sticky/theirs", 0644, kUser);
  ASSERT_EQ(0, symlink("theirs", "rootlink"));
  ASSERT_EQ(0, symlink("root", "userlink"));
  ASSERT_EQ(0, lchown("userlink", kUser, kGroup));
  struct Case {
    std::string path, control;
  };
  const Case cases[] = {
      {"root/f", ""},
      {"root/missing", ""},
      {"missing/f", ""},
      {"theirs/f", "owners 4242 theirs"},
      {"root/mine", "owners 4545 root/mine"},
      {"root/open", "open root/open"},
      {"shared/f", "open shared"},
      // A sticky folder lets nobody replace another's names, but anyone
      // who may write it may create a missing one.
      {"sticky/root/f", ""},
      {"sticky/theirs", "owners 4242 sticky/theirs"},
      {"sticky/missing", "open sticky"},
      // The folders before a link count, and those it leads through.
      {"rootlink/f", "owners 4242 theirs"},
      {"theirs/../root/f", "owners 4242 theirs"},
      {"userlink/f", "link userlink"},
      {"root", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.control, controlOf(c.path));
    EXPECT_EQ(c.control, controlOf(here + "/" + c.path));
  }
}

}  // namespace

// The data folder in the hands of another user: a run as root over a folder
// whose owner plants commit records and symbolic links writes nothing that
// owner could not write, nor reads anything for it; a configuration that
// another user controls is run as that user, or not at all; and a folder
// that its user may write but not list is still locked.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

// The owner of the data folder, and a user who is neither that owner nor
// root.
constexpr uid_t kUser = 4242;
constexpr gid_t kGroup = 4343;
constexpr uid_t kOtherUser = 4545;

// A "prepare" for childSetup: the program runs as kUser.
void becomeUser() {
  if (setgroups(0, nullptr) != 0 || setgid(kGroup) != 0 || setuid(kUser) != 0) {
    _exit(77);
  }
}

// The first folder on the way to "path" (an absolute path) that users other
// than its owner may not enter, or "" when every one may be entered.
std::string closedFolderAbove(const fs::path& path) {
  for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
      return folder.string();
    }
    if (folder == folder.root_path()) return "";
  }
}

// A copy of the built program, and nothing else, in a fresh folder under
// /tmp that every user may enter: another user cannot run the built one when
// the build lies below a folder that only its owner may enter (a clone in a
// home of mode 0700). The folder goes with the copy.
class programCopy {
 public:
  programCopy() {
    std::string pattern = "/tmp/fragladder-program-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder = pattern;
    std::error_code error;
    fs::copy_file(PROGRAM_PATH, folder + "/fragladder", error);
    if (!error && chmod(folder.c_str(), 0755) == 0 &&
        chmod((folder + "/fragladder").c_str(), 0755) == 0) {
      copy = folder + "/fragladder";
    }
  }
  ~programCopy() {
    if (!folder.empty()) fs::remove_all(folder);
  }
  programCopy(const programCopy&) = delete;
  programCopy& operator=(const programCopy&) = delete;

  // The copy's path; "" when it could not be made.
  const std::string& path() const { return copy; }

 private:
  std::string folder;
  std::string copy;
};

// The text of a commit record made of "fields", each ended by a NUL byte.
std::string recordText(const std::vector<std::string>& fields) {
  std::string text = "fragladder commit record\n";
  for (const std::string& field : fields) {
    text += field;
    text += '\0';
  }
  return text;
}

// Every file under the current folder but ERROR.txt, by path: the content
// of a regular file, "-> target" of a link, "<folder>" and "<other>".
// "withRecords" false leaves out what is named like a commit record, or
// moved aside as one.
std::map<std::string, std::string> tree(bool withRecords = true) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    const std::string path = entry.path().string();
    if (path == "./ERROR.txt") continue;
    if (!withRecords && path.starts_with("./.fragladder-")) continue;
    if (entry.is_symlink()) {
      files[path] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[path] = readFile(path);
    } else {
      files[path] = entry.is_directory() ? "<folder>" : "<other>";
    }
  }
  return files;
}

// The names in the current folder that begin with "prefix".
std::vector<std::string> namesStartingWith(const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// A folder of root's alone, made under the tests' temporary folder, for a
// configuration that root controls; it goes with the object.
class rootFolder {
 public:
  rootFolder() {
    std::string pattern = testing::TempDir() + "fragladder-root-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
  }
  ~rootFolder() { fs::remove_all(folder); }
  rootFolder(const rootFolder&) = delete;
  rootFolder& operator=(const rootFolder&) = delete;

  // The path of "name" in the folder.
  std::string path(const std::string& name) const {
    return folder + "/" + name;
  }

 private:
  std::string folder;
};

// A data folder owned by kUser, with one section that has run once, its
// files kUser's; beside the data, the folder "rootonly" (mode 0700, root's)
// holds passwd and shadow, which no run may touch. The configuration is
// root's, in a folder of root's: a run as root over the folder of another
// user, which stays root.
class trustTest : public tempDirTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    here = fs::canonical(".").string();
    writeSection();
    fs::rename("config.ini", config);
    log.write("Ann killed Bob\n");
    ASSERT_EQ(0, run().status);
    for (const auto& entry : fs::directory_iterator(".")) {
      ASSERT_EQ(0, lchown(entry.path().c_str(), kUser, kGroup));
    }
    ASSERT_EQ(0, chown(".", kUser, kGroup));
    ASSERT_EQ(0, mkdir("rootonly", 0700));
    writeFile("rootonly/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    writeFile("rootonly/shadow", "root:*:20000:0:99999:7:::\n");
    log.append("Cy killed Dee\n");
  }

  // Runs the program as root; a run that blocks is ended after 20 seconds.
  runResult run() { return runBinary(PROGRAM_PATH, {"-c", config}, 20); }

  // Files that a failed run must leave as they were: the section's data
  // files and the root-only folder.
  std::map<std::string, std::string> guarded() { return tree(false); }

  std::string here;  // the data folder's absolute path
  rootFolder admin;
  const std::string config = admin.path("config.ini");
  datedLog log;
};

// A record that the owner of the data folder plants, or anything else named
// like a record, is moved aside before any of it is acted on: the run ends
// naming it and why, and no file changes. The next run, with it gone,
// credits the new kill as usual.
TEST_F(trustTest, ARecordThatIsNotOurOwnIsMovedAsideAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& record)> plant;
    std::string reason;
  };
  const std::string rootonly = "/rootonly";
  const Case cases[] = {
      {"a record of the earlier kind over root's files",
       [&](const std::string& record) {
         writeFile("evil", "evil::0:0:::\n");
         writeFile(record, recordText({"copy", here + rootonly + "/shadow",
                                       "rename", here + "/evil",
                                       here + rootonly + "/passwd", "end"}));
       },
       "names a file outside its folder"},
      {"a record of the earlier kind naming a missing folder",
       [&](const std::string& record) {
         writeFile(record, recordText({"copy", "/nonexistent/x", "rename",
                                       here + "/.x.1-0123456789abcdef.new",
                                       "/nonexistent/x", "end"}));
       },
       "names a file outside its folder"},
      {"a rename out of the folder",
       [&](const std::string& record) {
         writeFile(".passwd.1-0123456789abcdef.new", "evil\n");
         writeFile(record, recordText({"commit", "1-0123456789abcdef", "rename",
                                       ".passwd.1-0123456789abcdef.new",
                                       "rootonly/passwd", "end"}));
       },
       "names a file outside its folder"},
      {"a pipe",
       [](const std::string& record) { mkfifo(record.c_str(), 0644); },
       "not a regular file"},
      {"a link to /dev/zero",
       [](const std::string& record) { symlink("/dev/zero", record.c_str()); },
       "not a regular file"},
      {"a folder",
       [](const std::string& record) { mkdir(record.c_str(), 0755); },
       "not a regular file"},
      {"a huge sparse file",
       [](const std::string& record) {
         writeFile(record, recordText({"commit"}));
         truncate(record.c_str(), off_t{1} << 32);
       },
       "larger than 64 KiB"},
      {"text that is no record",
       [](const std::string& record) { writeFile(record, "rm -rf /\n"); },
       "not a commit record"},
      {"a record cut short",
       [](const std::string& record) {
         writeFile(record,
                   recordText({"commit", "1-0123456789abcdef", "rename"}));
       },
       "not a commit record"},
      {"a file of the owner's renamed over a list",
       [](const std::string& record) {
         writeFile("mine.txt", "Jan  1 2020\nEve:999:0:1765000000\n");
         writeFile(record, recordText({"commit", "1-0123456789abcdef", "rename",
                                       "mine.txt", "master.txt", "end"}));
       },
       "names a temporary file that is not its own"},
      {"a temporary file of another user over the owner's list",
       [](const std::string& record) {
         const char* temporary = ".master.txt.1-0123456789abcdef.new";
         writeFile(temporary, "Jan  1 2020\nEve:999:0:1765000000\n");
         lchown(temporary, kOtherUser, kGroup);
         writeFile(record, recordText({"commit", "1-0123456789abcdef", "rename",
                                       temporary, "master.txt", "end"}));
       },
       "names a temporary file that is not its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string record = ".fragladder-commit-1-0123456789abcdef";
    c.plant(record);
    for (const std::string& name : namesStartingWith(".")) {
      lchown(name.c_str(), kUser, kGroup);
    }
    if (std::string(c.name).find("another user") != std::string::npos) {
      lchown(".master.txt.1-0123456789abcdef.new", kOtherUser, kGroup);
    }
    const auto before = guarded();

    runResult result = run();
    EXPECT_EQ(1, result.status) << result.out << result.err;
    const std::string prefix = "] Untrusted commit record " + here + "/" +
                               record + " (" + c.reason + ") moved to " + here +
                               "/.fragladder-refused-";
    EXPECT_NE(std::string::npos, result.err.find(prefix)) << result.err;
    EXPECT_EQ(before, guarded());
    EXPECT_TRUE(namesStartingWith(".fragladder-commit-").empty());
    const auto aside = namesStartingWith(".fragladder-refused-");
    ASSERT_EQ(1u, aside.size());

    // Gone, the next run works again; the kill is credited once.
    fs::remove_all(aside.front());
    for (const char* planted :
         {"evil", "mine.txt", ".passwd.1-0123456789abcdef.new",
          ".master.txt.1-0123456789abcdef.new"}) {
      fs::remove(planted);
    }
    log.touch();
    result = run();
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_EQ(0u, readFile("status.txt").find("2\n"));
    scores::scoreTable truth;
    scores::credit(truth, "Ann", "Bob");
    scores::credit(truth, "Cy", "Dee");
    EXPECT_TRUE(scores::listHolds("master.txt", truth));
  }
  EXPECT_EQ("root:x:0:0:root:/root:/bin/sh\n", readFile("rootonly/passwd"));
  EXPECT_EQ("root:*:20000:0:99999:7:::\n", readFile("rootonly/shadow"));
}

// A record of a commit over several folders is settled only by a run that
// locks them all. One that renames a file of this section but spans a
// folder the section does not write (a missing one here) stops the run with
// a message that names the record; it is neither followed nor locked.
TEST_F(trustTest, ARecordSpanningAFolderTheSectionDoesNotWriteNamesItself) {
  const std::string record = ".fragladder-commit-1-0123456789abcdef";
  const char* temporary = ".master.txt.1-0123456789abcdef.new";
  writeFile(temporary, "Jan  1 2020\nEve:999:0:1765000000\n");
  writeFile(record, recordText({"commit", "1-0123456789abcdef", "folder",
                                "/nonexistent", "folder", here, "rename",
                                temporary, "master.txt", "end"}));
  const auto before = tree();
  runResult result = run();
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("] Commit record " + here + "/" + record +
                            " waits for a run that writes in /nonexistent\n"))
      << result.err;
  EXPECT_EQ(before, tree());
}

// A root run follows no link that the data folder's owner made, wherever it
// lies on the path of a file the run writes, creates or appends to, or
// reads: the run ends naming the link, and nothing is written (but the
// data files, committed before a template is read), so no file holds what
// the link led to. A link root made is followed.
TEST_F(trustTest, ARootRunFollowsNoLinkOfAnotherUser) {
  struct Case {
    const char* name;
    std::string link;         // made by kUser
    std::string target;       // where it points
    std::string config;       // the configuration, when not the usual one
    bool failingRun = false;  // the run fails for another reason first
    bool pagesOnly = false;   // met after the data files' commit
  };
  const std::string usual = sectionConfig();
  std::string pages = usual;
  pages.replace(pages.find("= master.html"), 13, "= web/master.html");
  std::string templates = usual;
  templates.replace(templates.find("= master.tmpl"), 13, "= tmpl/shadow");
  const Case cases[] = {
      {"a list", "daily.txt", "rootonly/passwd", usual},
      {"the status file, dangling", "status.txt", "rootonly/new.txt", usual},
      {"a page", "master.html", "rootonly/passwd", usual},
      {"a folder on a page's path", "web", "rootonly", pages},
      {"ERROR.txt", "ERROR.txt", "rootonly/passwd", usual, true},
      // Read, root's secret would be copied into a page or the status file.
      {"a page template", "master.tmpl", "rootonly/shadow", usual, false, true},
      {"a folder on a template's path", "tmpl", "rootonly", templates, false,
       true},
      {"the server log", "server.log", "rootonly/shadow", usual},
      {"the kill messages", "messages.txt", "rootonly/shadow", usual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(config, c.config);
    const std::string kept = c.link + ".kept";
    if (fs::exists(c.link)) fs::rename(c.link, kept);
    ASSERT_EQ(0, symlink((here + "/" + c.target).c_str(), c.link.c_str()));
    ASSERT_EQ(0, lchown(c.link.c_str(), kUser, kGroup));
    if (c.failingRun) fs::rename("messages.txt", "messages.kept");
    const auto before = tree();

    runResult result = run();
    EXPECT_EQ(1, result.status) << result.out << result.err;
    EXPECT_NE(std::string::npos,
              result.err.find("] Not following another user's link " + here +
                              "/" + c.link + "\n"))
        << result.err;
    const auto after = tree();
    if (c.pagesOnly) {
      EXPECT_EQ(before.at("./master.html"), after.at("./master.html"));
      EXPECT_EQ(before.at("./daily.html"), after.at("./daily.html"));
    } else {
      EXPECT_EQ(before, after);
    }
    for (const auto& [path, content] : after) {
      if (path.starts_with("./rootonly/")) continue;
      EXPECT_EQ(std::string::npos, content.find("root:*:")) << path;
    }
    if (c.failingRun) {
      EXPECT_NE(std::string::npos,
                result.err.find("] Cannot open messages.txt\n"));
      fs::rename("messages.kept", "messages.txt");
    }
    EXPECT_FALSE(fs::exists("rootonly/new.txt"));

    fs::remove(c.link);
    if (fs::exists(kept)) fs::rename(kept, c.link);
  }
  EXPECT_EQ("root:x:0:0:root:/root:/bin/sh\n", readFile("rootonly/passwd"));

  // The admin's own link, made by root, keeps working.
  writeFile(config, usual);
  ASSERT_EQ(0, mkdir("store", 0755));
  fs::rename("daily.txt", "store/daily.txt");
  ASSERT_EQ(0, symlink("store/daily.txt", "daily.txt"));
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_TRUE(fs::is_symlink("daily.txt"));
  scores::scoreTable truth;
  scores::credit(truth, "Ann", "Bob");
  scores::credit(truth, "Cy", "Dee");
  EXPECT_TRUE(scores::listHolds("store/daily.txt", truth));
}

// A folder that its user may write but not list (mode 0300) is locked
// through a lock file inside it: a run of that user waits while another
// holds the lock, and says so, instead of running unlocked.
TEST(dropBoxTest, AFolderThatCannotBeListedIsLockedAllTheSame) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  scopedTempDir dir;
  const programCopy program;
  ASSERT_NE("", program.path()) << "no copy of the program under /tmp";
  // The data folder lies in the tests' temporary folder, which another user
  // may not be able to reach, nor /tmp perhaps.
  for (const fs::path& path :
       {fs::canonical(dir.path()), fs::path(program.path())}) {
    const std::string closed = closedFolderAbove(path);
    if (!closed.empty()) {
      GTEST_SKIP() << closed << " cannot be entered by another user";
    }
  }
  std::string config = sectionConfig();
  config.replace(config.find("= master.txt"), 12, "= drop/master.txt");
  writeSection({.config = config});
  datedLog log;
  log.write("Ann killed Bob\n");
  ASSERT_EQ(0, mkdir("drop", 0300));
  for (const auto& entry : fs::directory_iterator(".")) {
    ASSERT_EQ(0, lchown(entry.path().c_str(), kUser, kGroup));
  }
  ASSERT_EQ(0, chown(".", kUser, kGroup));

  // The lock another run would hold.
  const int lock = open("drop/.fragladder-lock", O_RDONLY | O_CREAT, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(0, flock(lock, LOCK_EX));
  runningProgram run(program.path(), {}, {.prepare = becomeUser});
  const std::string waiting = "Waiting for another run (process " +
                              std::to_string(getpid()) + ") to release " +
                              fs::canonical("drop").string() + " ...\n";
  const bool waited = run.waitForOutput(waiting, 1, 20);
  EXPECT_TRUE(waited) << run.out();
  // Nothing of the section was read or written while it waited.
  if (waited) {
    EXPECT_EQ(waiting, run.out());
  }
  flock(lock, LOCK_UN);
  close(lock);
  runResult result = run.finish(20);
  ASSERT_EQ(0, result.status) << result.out << result.err;
  scores::scoreTable truth;
  scores::credit(truth, "Ann", "Bob");
  EXPECT_TRUE(scores::listHolds("drop/master.txt", truth));
  struct stat info;
  ASSERT_EQ(0, stat("drop/master.txt", &info));
  EXPECT_EQ(kUser, info.st_uid);
}

// The user that the runs of a service's own user run as, from the user
// database: a run as root can only become a user that has an entry there.
// Set before any child starts: the child may not look it up.
uid_t serviceUid;
gid_t serviceGid;

// A "prepare" for childSetup: the program runs as the service's user.
void becomeServiceUser() {
  if (setgroups(0, nullptr) != 0 || setgid(serviceGid) != 0 ||
      setuid(serviceUid) != 0) {
    _exit(77);
  }
}

// Who owns "path" (a link itself, not followed), or -1.
uid_t ownerOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// The layout of the README and the package: a data folder "data" owned by
// the service's user ("nobody" stands in for it), holding config.ini and
// every file of one section, the user's too, in a temporary folder of
// root's that every user may enter. The tests run in "data".
class serviceFolderTest : public tempDirTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) GTEST_SKIP() << "no user \"nobody\" to run as";
    serviceUid = user->pw_uid;
    serviceGid = user->pw_gid;
    top = fs::canonical(".").string();
    ASSERT_EQ(0, chmod(".", 0755));
    const std::string closed = closedFolderAbove(top + "/data");
    if (!closed.empty()) {
      GTEST_SKIP() << closed << " cannot be entered by another user";
    }
    ASSERT_EQ(0, mkdir("data", 0755));
    ASSERT_EQ(0, chown("data", serviceUid, serviceGid));
    fs::current_path("data");
  }

  // Writes the section's files with "config" and gives them to the user.
  void writeServiceSection(const std::string& config) {
    writeSection({.config = config});
    log.write("Ann killed Bob\n");
    for (const auto& entry : fs::directory_iterator(".")) {
      ASSERT_EQ(0, lchown(entry.path().c_str(), serviceUid, serviceGid));
    }
  }

  // The names in the data folder that the service's user does not own.
  std::vector<std::string> notTheUsers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
      if (ownerOf(entry.path()) != serviceUid) {
        names.push_back(entry.path().filename().string());
      }
    }
    return names;
  }

  std::string top;  // root's folder that holds "data"
  datedLog log;
};

// The cron line's run as root (cd into the folder, -k -c config.ini) and
// the service user's own run take turns on one folder: root's runs as the
// folder's user, so every file either run writes stays that user's and the
// other can replace it.
TEST_F(serviceFolderTest, TheReadmeLayoutRunsAsRootAndAsTheServiceUser) {
  writeServiceSection(sectionConfig());
  const programCopy program;
  ASSERT_NE("", program.path()) << "no copy of the program under /tmp";
  const std::vector<std::string> cronLine = {"-k", "-c", "config.ini"};
  scores::scoreTable truth;
  scores::credit(truth, "Ann", "Bob");
  const char* const kills[][2] = {{"Cy", "Dee"}, {"Eve", "Ann"}};
  for (int run = 0; run < 3; ++run) {
    const bool asRoot = run != 1;
    SCOPED_TRACE(asRoot ? "as root" : "as the service's user");
    if (run > 0) {
      log.append(scores::killLine(0, kills[run - 1][0], kills[run - 1][1]) +
                 "\n");
      scores::credit(truth, kills[run - 1][0], kills[run - 1][1]);
    }
    const runResult result =
        asRoot ? runBinary(program.path(), cronLine, 20)
               : runningProgram(program.path(), cronLine,
                                {.prepare = becomeServiceUser})
                     .finish(20);
    ASSERT_EQ(0, result.status) << result.out << result.err;
    EXPECT_TRUE(scores::listHolds("master.txt", truth));
    EXPECT_TRUE(scores::listHolds("daily.txt", truth));
    EXPECT_EQ(std::vector<std::string>{}, notTheUsers());
  }
}

// A configuration in a folder that another user owns is run as that user,
// even when root owns the file: a page named in a folder that only root
// may write is not written there, and what the run writes is the user's.
// The same configuration in a folder of root's writes the page.
TEST_F(serviceFolderTest, AConfigurationOfAnotherUsersFolderRunsAsThatUser) {
  ASSERT_EQ(0, mkdir((top + "/rootonly").c_str(), 0755));
  const std::string page = top + "/rootonly/master.html";
  std::string config = sectionConfig();
  config.replace(config.find("= master.html"), 13, "= " + page);
  writeServiceSection(config);
  ASSERT_EQ(0, chown("config.ini", 0, 0));

  runResult result = runBinary(PROGRAM_PATH, {}, 20);
  EXPECT_EQ(1, result.status) << result.out << result.err;
  EXPECT_NE(std::string::npos,
            result.err.find("] Cannot open " + page + " error=13\n"))
      << result.err;
  EXPECT_FALSE(fs::exists(page));
  for (const char* written : {"master.txt", "daily.txt", "status.txt"}) {
    EXPECT_EQ(serviceUid, ownerOf(written)) << written;
  }

  const rootFolder admin;
  fs::rename("config.ini", admin.path("config.ini"));
  log.touch();
  result = runBinary(PROGRAM_PATH, {"-c", admin.path("config.ini")}, 20);
  ASSERT_EQ(0, result.status) << result.out << result.err;
  EXPECT_EQ(0u, ownerOf(page));
}

// A configuration that more than one user other than root could have put
// where it is, or that only a link of another user leads to, is not run as
// root at all, whatever the task: the run ends with a message that names
// what to change, and writes nothing.
TEST(rootRefusalTest, AConfigurationThatSeveralUsersControlIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  scopedTempDir dir;
  const std::string top = fs::canonical(".").string();
  writeSection();
  datedLog log;
  log.write("Ann killed Bob\n");
  // Makes "folder" with "mode" and owner "user", and in it config.ini of
  // mode 0644 and owner "fileUser".
  const auto place = [](const std::string& folder, mode_t mode, uid_t user,
                        uid_t fileUser) {
    mkdir(folder.c_str(), 0700);
    chmod(folder.c_str(), mode);
    chown(folder.c_str(), user, kGroup);
    fs::copy_file("config.ini", folder + "/config.ini");
    chown((folder + "/config.ini").c_str(), fileUser, kGroup);
  };
  const std::string prefix =
      ": root runs only a configuration that root, or one other user, "
      "controls; ";
  struct Case {
    const char* name;
    std::string config;
    std::function<void()> prepare;
    std::string message;
  };
  const Case cases[] = {
      {"a folder that a group of two users may write", "shared/config.ini",
       [&] { place("shared", 0775, 0, kUser); },
       "shared/config.ini" + prefix + "make " + top +
           "/shared writable by its owner alone"},
      {"a folder that every user may write", "open/config.ini",
       [&] { place("open", 0777, 0, 0); },
       "open/config.ini" + prefix + "make " + top +
           "/open writable by its owner alone"},
      {"a file that a group may write", "grouped/config.ini",
       [&] {
         place("grouped", 0755, 0, 0);
         chmod("grouped/config.ini", 0664);
       },
       "grouped/config.ini" + prefix + "make " + top +
           "/grouped/config.ini writable by its owner alone"},
      {"one user's file in another's folder", top + "/theirs/config.ini",
       [&] { place("theirs", 0755, kUser, kOtherUser); },
       top + "/theirs/config.ini" + prefix + "uid 4242 owns " + top +
           "/theirs and uid 4545 owns " + top +
           "/theirs/config.ini: give both to one user, or to root"},
      {"a link of another user", "link/config.ini",
       [&] {
         place("real", 0755, 0, 0);
         symlink("real", "link");
         lchown("link", kUser, kGroup);
       },
       "Not following another user's link " + top + "/link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    runResult result = runBinary(PROGRAM_PATH, {"-c", c.config}, 20);
    EXPECT_EQ(1, result.status) << result.out << result.err;
    EXPECT_EQ("", result.out);
    EXPECT_TRUE(result.err.ends_with("] " + c.message + "\n")) << result.err;
    EXPECT_FALSE(fs::exists("status.txt"));
  }

  // Every task that reads the configuration is refused alike; an
  // explanation, which writes nothing, leaves ERROR.txt alone.
  struct Task {
    std::vector<std::string> arguments;
    bool errorFile;
  };
  const Task tasks[] = {{{"--check"}, true},
                        {{"--recount"}, true},
                        {{"--explain", "Ann killed Bob"}, false}};
  for (const Task& task : tasks) {
    SCOPED_TRACE(task.arguments.front());
    fs::remove("ERROR.txt");
    std::vector<std::string> arguments = {"-c", "shared/config.ini"};
    arguments.insert(arguments.end(), task.arguments.begin(),
                     task.arguments.end());
    runResult result = runBinary(PROGRAM_PATH, arguments, 20);
    EXPECT_EQ(1, result.status) << result.out << result.err;
    EXPECT_TRUE(result.err.ends_with("] " + cases[0].message + "\n"))
        << result.err;
    EXPECT_EQ(task.errorFile, fs::exists("ERROR.txt"));
    EXPECT_FALSE(fs::exists("status.txt"));
  }
}

}  // namespace

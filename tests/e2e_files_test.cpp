// The files of a section under conditions of ordinary operation: runs that
// overlap while the game server writes its log, a status file that is a
// mount point of its own, a run as root over files of another user, and a
// container that lets the program start no thread.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace {

using scores::scoreTable;

// The game server: appends kill lines to the log in small bursts until told
// to stop, and keeps the score of what it wrote. The log exists once the
// writer is constructed, so that no run finds it missing.
class liveWriter {
 public:
  liveWriter()
      : fd(open("server.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)),
        thread([this] { write(); }) {}
  ~liveWriter() {
    stop();
    if (fd >= 0) close(fd);
  }

  void stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
  }
  const scoreTable& truth() const { return counted; }
  int kills() const { return killCount; }

 private:
  void write() {
    std::mt19937 random(99);
    std::uniform_int_distribution<int> player(0, 199);
    while (!stopping) {
      std::string burst;
      for (int i = 0; i < 20; ++i) {
        std::string killer = numbered("P", player(random));
        std::string victim = numbered("P", player(random));
        burst += scores::killLine(killCount, killer, victim) + "\n";
        scores::credit(counted, killer, victim);
        ++killCount;
      }
      // One write per burst: the program never sees half a line for long.
      if (::write(fd, burst.data(), burst.size()) !=
          static_cast<ssize_t>(burst.size())) {
        ADD_FAILURE() << "the log cannot be written";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }

  std::atomic<bool> stopping{false};
  scoreTable counted;
  int killCount = 0;
  const int fd;  // the log, opened for appending
  std::thread thread;
};

// Runs in the child before the program: no file may grow past 2000 bytes,
// and a write beyond fails instead of ending the program.
void limitFileSize() {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{2000, 2000};
  setrlimit(RLIMIT_FSIZE, &limit);
}

class filesTest : public tempDirTest {
 protected:
  filesTest() { writeSection(); }

  datedLog log;
};

// What overlapping runs did: the score of the lines the writer wrote, and
// how many runs waited for another.
struct overlapResult {
  scoreTable truth;
  int waits = 0;
};

// Starts runs "together" at a time over the section, "rounds" times, while
// the server writes its log, each round's runs finishing before the next
// start; then one more run after the last line takes up what the others
// left. Every run ends well, and one that waited names another of its
// round and this folder, once, first.
overlapResult runOverlapping(int rounds, int together) {
  std::remove("server.log");
  liveWriter writer;
  int waits = 0, runs = 0;
  const std::regex waiting(
      "Waiting for another run \\(process ([0-9]+)\\) to release (.*) ...");
  for (int round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
    std::deque<runningProgram> programs;
    std::set<std::string> others;
    for (int i = 0; i < together; ++i) {
      runningProgram& program =
          programs.emplace_back(PROGRAM_PATH, std::vector<std::string>{});
      others.insert(std::to_string(program.id()));
    }
    for (runningProgram& program : programs) {
      runResult result = program.finish();
      const std::string& out = result.out;
      EXPECT_EQ(0, result.status) << out << result.err;
      ++runs;
      std::smatch found;
      if (!std::regex_search(out, found, waiting)) continue;
      ++waits;
      // The run named is one of the others, and the folder is this one.
      EXPECT_TRUE(others.count(found[1].str()) == 1) << out;
      EXPECT_EQ(std::filesystem::canonical(".").string(), found[2].str());
      // The line comes before the section's first one, once.
      EXPECT_EQ(0u, out.find("Waiting for another run")) << out;
      EXPECT_EQ(out.find("Waiting"), out.rfind("Waiting")) << out;
    }
  }
  writer.stop();
  EXPECT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
  std::printf("%d runs, %d of them waited, %d kills written\n", runs + 1, waits,
              writer.kills());
  return {writer.truth(), waits};
}

// Runs started four at a time over one section while the server writes its
// log: each run waits for the one before, every kill ends up counted once.
TEST_F(filesTest, OverlappingRunsBesideALiveWriterCountEveryKillOnce) {
  const overlapResult result = runOverlapping(25, 4);
  EXPECT_TRUE(scores::listHolds("master.txt", result.truth));
  EXPECT_TRUE(scores::listHolds("daily.txt", result.truth));
  EXPECT_TRUE(noStagedFileLeft());
  EXPECT_GT(result.waits, 0);
}

// The same with a database: it counts every kill once too, as the lists do.
TEST_F(filesTest, OverlappingRunsWithADatabaseCountEveryKillOnceInIt) {
  writeSection({.config = sectionConfig() + "Database = ladder.db\n"});
  const overlapResult result = runOverlapping(10, 4);
  EXPECT_TRUE(scores::listHolds("master.txt", result.truth));
  int64_t kills = 0;
  for (const auto& [name, figures] : result.truth) kills += figures.kills;
  const std::string sqlite = requireTool({"sqlite3"}, "sqlite3");
  if (sqlite.empty()) return;
  const runResult sums =
      runBinary(sqlite, {"ladder.db",
                         "SELECT (SELECT sum(kills) FROM player_victims),"
                         " (SELECT sum(kills) FROM server_days),"
                         " (SELECT sum(kills) FROM players),"
                         " (SELECT sum(deaths) FROM players)"});
  const std::string all = std::to_string(kills);
  EXPECT_EQ(all + "|" + all + "|" + all + "|" + all + "\n", sums.out)
      << sums.err;
  EXPECT_TRUE(noStagedFileLeft());
}

// A container volume can bind one file over the status path: no rename
// replaces it, so it is written in place under the commit record, and the
// next run reads on from there.
TEST_F(filesTest, AStatusFileThatIsAMountPointIsWrittenInPlace) {
  makeStatusVolume();
  // The program runs in a mount namespace of its own, where the volume's
  // file lies over status.txt.
  log.write("Ann killed Bob\nBob killed Cy\n");
  runResult result = runWithStatusVolume();
  if (result.status == 77) {
    GTEST_SKIP() << "no mount namespace here (needs root)";
  }
  ASSERT_EQ(0, result.status) << result.out << result.err;
  EXPECT_EQ(statusText(2, log.time(), "Bob killed Cy"),
            readFile("volume/status.txt"));

  log.append("Cy killed Ann\n");
  result = runWithStatusVolume();
  ASSERT_EQ(0, result.status) << result.out << result.err;
  EXPECT_EQ(statusText(3, log.time(), "Cy killed Ann"),
            readFile("volume/status.txt"));
  scoreTable truth;
  scores::credit(truth, "Ann", "Bob");
  scores::credit(truth, "Bob", "Cy");
  scores::credit(truth, "Cy", "Ann");
  EXPECT_TRUE(scores::listHolds("master.txt", truth));
  EXPECT_TRUE(scores::listHolds("daily.txt", truth));
  // Outside the namespace the mount point's own file was never touched.
  EXPECT_EQ("", readFile("status.txt"));
  EXPECT_TRUE(noStagedFileLeft());
}

// Mounts, in this test's own mount namespace, a file system of six pages on
// volume/ and binds volume/master.txt over master.txt; undoes both when it
// goes. "mounted" is false where this is not allowed (it needs root).
class smallVolumeOverMaster {
 public:
  smallVolumeOverMaster() {
    mounted = unshare(CLONE_NEWNS) == 0 &&
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mkdir("volume", 0755) == 0 &&
              mount("tmpfs", "volume", "tmpfs", 0, "size=24k") == 0;
    if (!mounted) return;
    writeFile("volume/master.txt", "");
    writeFile("master.txt", "");
    bound = mount("volume/master.txt", "master.txt", nullptr, MS_BIND,
                  nullptr) == 0;
    mounted = bound;
  }
  ~smallVolumeOverMaster() {
    if (bound) umount2("master.txt", MNT_DETACH);
    umount2("volume", MNT_DETACH);
  }
  bool mounted = false;

 private:
  bool bound = false;
};

// A list that is a mount point of its own is copied over in place. When the
// volume fills up during that copy, the list is left cut short: the run ends
// with an error, and its commit stays recorded, so that the next run, with
// room again, puts the whole new list in place and counts no line twice.
TEST_F(filesTest, AFullVolumeDuringACopyInPlaceLosesNoKill) {
  smallVolumeOverMaster volume;
  if (!volume.mounted) GTEST_SKIP() << "no mount namespace here (needs root)";
  scoreTable truth;
  log.write("Ann killed Bob\n");
  scores::credit(truth, "Ann", "Bob");
  ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);

  // The list takes one page; the other five are taken now, and the new list
  // needs four.
  writeFile("volume/filler", std::string(5 * 4096, 'f'));
  std::string lines;
  for (int i = 0; i < 300; ++i) {
    const std::string killer = "Killer" + std::to_string(i);
    const std::string victim = "Victim" + std::to_string(i);
    lines += killer + " killed " + victim + "\n";
    scores::credit(truth, killer, victim);
  }
  log.append(lines);
  runResult result = runBinary(PROGRAM_PATH, {});
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos, result.err.find("] Error writing master.txt\n"))
      << result.err;

  std::remove("volume/filler");
  result = runBinary(PROGRAM_PATH, {});
  ASSERT_EQ(0, result.status) << result.out << result.err;
  EXPECT_TRUE(scores::listHolds("master.txt", truth));
  EXPECT_TRUE(scores::listHolds("daily.txt", truth));
  EXPECT_EQ(statusText(301, log.time(), "Killer299 killed Victim299"),
            readFile("status.txt"));
  EXPECT_TRUE(noStagedFileLeft());
}

// An admin runs the program by hand as root over the files of the service's
// user: they stay that user's, so the service's next run can replace them.
TEST_F(filesTest, ARunAsRootKeepsEachFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  log.write("Ann killed Bob\n");
  ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
  const char* const files[] = {"master.txt", "daily.txt", "status.txt",
                               "master.html", "daily.html"};
  constexpr uid_t kUser = 4242;
  constexpr gid_t kGroup = 4343;
  for (const char* file : files) {
    ASSERT_EQ(0, chown(file, kUser, kGroup)) << file;
    ASSERT_EQ(0, chmod(file, 0640)) << file;
  }
  log.append("Bob killed Ann\n");
  ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
  EXPECT_EQ(0, readFile("status.txt").find("2\n"));
  for (const char* file : files) {
    struct stat info;
    ASSERT_EQ(0, stat(file, &info)) << file;
    EXPECT_EQ(kUser, info.st_uid) << file;
    EXPECT_EQ(kGroup, info.st_gid) << file;
    EXPECT_EQ(0640u, info.st_mode & 07777) << file;
  }
}

// The cgroup of processes that the child of the next test joins before the
// program starts, and its file of members; set before the fork.
char processGroupMembers[256];

// A "prepare" for childSetup: the child joins that group.
void joinProcessGroup() {
  const int members = open(processGroupMembers, O_WRONLY | O_CLOEXEC);
  if (members < 0 || write(members, "0", 1) != 1) _exit(77);
  close(members);
}

// A long log counted anew is read in two halves, the second on a thread of
// its own; where no thread can be started (a container's process limit,
// here a cgroup that allows one process), the halves are read one after the
// other, with the same lists and status as a run that had the thread.
TEST_F(filesTest, ALogIsReadWholeWhereNoThreadCanStart) {
  const std::string cgroups = "/sys/fs/cgroup/pids";
  const std::string group =
      cgroups + "/fragladder-test-" + std::to_string(getpid());
  if (geteuid() != 0 || mkdir(group.c_str(), 0755) != 0) {
    GTEST_SKIP() << "needs root and a process cgroup at " << cgroups;
  }
  struct removeGroup {
    std::string path;
    ~removeGroup() { rmdir(path.c_str()); }
  } removed{group};
  writeFile(group + "/pids.max", "1\n");
  std::snprintf(processGroupMembers, sizeof processGroupMembers, "%s",
                (group + "/cgroup.procs").c_str());

  // Over a mebibyte, so that it is read in halves.
  scoreTable expected;
  std::string content;
  for (int line = 0; content.size() < (3u << 20) / 2; ++line) {
    const std::string killer = "Player" + std::to_string(line % 37);
    const std::string victim = "Mr Player" + std::to_string(line % 41);
    content += scores::killLine(line % 3, killer, victim) + "\n";
    scores::credit(expected, killer, victim);
  }
  log.write(content);
  const int64_t lines = std::count(content.begin(), content.end(), '\n');

  ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
  const std::string withThread = readFile("master.txt");
  const std::string statusWithThread = readFile("status.txt");
  for (const char* file : {"master.txt", "daily.txt", "status.txt"}) {
    std::remove(file);
  }

  childSetup setup;
  setup.prepare = joinProcessGroup;
  // A sanitized build's leak check stops the program with a thread of its
  // own at the end, which the group refuses too.
  setup.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  const runResult result = runningProgram(PROGRAM_PATH, {}, setup).finish(60);
  ASSERT_EQ(0, result.status) << result.err;
  // The group refused a process: the thread was not started.
  const std::string events = readFile(group + "/pids.events");
  ASSERT_EQ(0u, events.find("max ")) << events;
  EXPECT_GT(std::stoll(events.substr(4)), 0) << events;
  EXPECT_TRUE(scores::listHolds("master.txt", expected));
  EXPECT_TRUE(scores::listHolds("daily.txt", expected));
  std::optional<listFile> master = parseList(readFile("master.txt"));
  std::optional<listFile> masterWithThread = parseList(withThread);
  ASSERT_TRUE(master && masterWithThread);
  ASSERT_EQ(masterWithThread->players.size(), master->players.size());
  for (size_t i = 0; i < master->players.size(); ++i) {
    EXPECT_EQ(masterWithThread->players[i].name, master->players[i].name);
  }
  EXPECT_EQ(statusWithThread, readFile("status.txt"));
  EXPECT_EQ(0, readFile("status.txt").find(std::to_string(lines) + "\n"));
}

// A page that cannot be written whole (here a file size limit, as a full disk
// does) ends the run with an error after the data files are committed: the
// kills are counted once, and the old page stays.
TEST_F(filesTest, APageThatCannotBeWrittenEndsTheRunAfterTheCommit) {
  // About 730 bytes of page per player; the lists stay far smaller.
  std::string block;
  for (int i = 0; i < 8; ++i) block += std::string(90, 'x') + "\n";
  writeFile("master.tmpl", "<loop>\n" + block + "<name>\n</loop>\n");
  writeFile("master.html", "old page\n");
  log.write("Ann killed Bob\nBob killed Cy\nCy killed Dee\n");
  runResult result =
      runningProgram(PROGRAM_PATH, {}, {.prepare = limitFileSize}).finish();
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("] Error writing master.html\n"));
  EXPECT_EQ("old page\n", readFile("master.html"));
  EXPECT_EQ(statusText(3, log.time(), "Cy killed Dee"), readFile("status.txt"));
  scoreTable truth;
  scores::credit(truth, "Ann", "Bob");
  scores::credit(truth, "Bob", "Cy");
  scores::credit(truth, "Cy", "Dee");
  EXPECT_TRUE(scores::listHolds("master.txt", truth));
  EXPECT_TRUE(noStagedFileLeft());
}

}  // namespace

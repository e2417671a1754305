// Stopping the built program at any moment loses nothing: a stop signal
// during a section lets the section finish and commit, and a SIGKILL at any
// point of the cycle leaves every list and the status file whole, either as
// they were or as the run would have left them.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace {

using scores::scoreTable;

// The server log as the tests write it: its lines and the kill each holds.
// Every append dates it one step later.
class serverLogFile {
 public:
  // Appends "number" lines, one kill each among "players" players named
  // P0, P1, ...; the killers and victims come from "random".
  void append(int number, int players, std::mt19937& random) {
    std::uniform_int_distribution<int> player(0, players - 1);
    std::string text;
    for (int i = 0; i < number; ++i) {
      std::string killer = "P" + std::to_string(player(random));
      std::string victim = "P" + std::to_string(player(random));
      std::string line =
          scores::killLine(static_cast<int>(kills.size()) % 3, killer, victim);
      text += line + "\n";
      kills.emplace_back(killer, victim);
      last = line;
    }
    log.append(text);
  }

  // The score of lines "from" to the end.
  scoreTable scoreFrom(size_t from) const {
    scoreTable table;
    for (size_t i = from; i < kills.size(); ++i) {
      scores::credit(table, kills[i].first, kills[i].second);
    }
    return table;
  }
  size_t lineCount() const { return kills.size(); }
  const std::string& lastLine() const { return last; }
  // The log's time.
  int64_t time() const { return log.time(); }

 private:
  datedLog log;
  std::vector<std::pair<std::string, std::string>> kills;
  std::string last;
};

// --- A stop signal during a section -----------------------------------------

TEST(stopSignalTest, ASectionInHandIsFinishedAndCommittedThenTheProgramEnds) {
  for (int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(stop));
    scopedTempDir dir;
    writeSection(
        {.config = sectionConfig() + sectionConfig("Second", "second-")});
    writeFile("second-server.log", "Ann killed Bob\n");
    std::mt19937 random(7);
    serverLogFile log;

    // A first run leaves a status file; then a long stretch of new lines
    // keeps the next run's scan busy while the signal comes.
    log.append(10, 50, random);
    ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
    std::remove("second-master.txt");
    std::remove("second-daily.txt");
    std::remove("second-status.txt");
    const std::string before = readFile("status.txt");
    log.append(300000, 1000, random);

    runningProgram program(PROGRAM_PATH, {"-s", "60"});
    ASSERT_TRUE(
        program.waitForOutput("Processing the server's log ... \n", 1, 30))
        << program.out();
    program.signal(stop);
    // The signal came before the section committed its files.
    EXPECT_EQ(before, readFile("status.txt"));
    runResult result = program.finish();
    EXPECT_EQ(0, result.status);

    // The section ran to its end; neither the next section nor the sleep
    // began.
    EXPECT_EQ(std::string(kSectionLines) + "ALL DONE\n", result.out);
    EXPECT_EQ("", result.err);
    const scoreTable everyKill = log.scoreFrom(0);
    EXPECT_TRUE(scores::listHolds("master.txt", everyKill));
    EXPECT_TRUE(scores::listHolds("daily.txt", everyKill));
    EXPECT_EQ(statusText(static_cast<int64_t>(log.lineCount()), log.time(),
                         log.lastLine()),
              readFile("status.txt"));
    // Both pages are written whole: a row per player.
    for (const char* page : {"master.html", "daily.html"}) {
      std::string html = readFile(page);
      EXPECT_EQ(everyKill.size(), countOf(html, "<li>")) << page;
      EXPECT_TRUE(html.ends_with("</ol>\n") || html.ends_with("</ul>\n"))
          << page;
    }
    EXPECT_FALSE(fileExists("second-master.txt"));
    EXPECT_FALSE(fileExists("second-status.txt"));
  }
}

// --- SIGKILL at any moment ---------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
// The sanitized program runs several times slower.
constexpr int kKills = 100;
#else
constexpr int kKills = 400;
#endif

// Where a run is killed: after a delay; at the entry of the n-th system call
// counted from its first progress line; at the entry of the n-th rename; just
// after the n-th rename returned; or not at all.
struct killPoint {
  enum { afterDelay, atCall, atRename, afterRename, never } kind = never;
  double delay = 0;  // seconds, for afterDelay
  int number = 0;    // for atCall, atRename and afterRename
};

struct killedRun {
  bool killed = false;  // false: the run ended by itself
  int calls = 0;        // system calls from the first progress line on
  int status = 0;       // the wait status
};

bool isRename(uint64_t call) {
#ifdef SYS_rename
  if (call == SYS_rename) return true;
#endif
  return call == SYS_renameat || call == SYS_renameat2;
}

pid_t startQuiet(bool traced) {
  if (!traced) return startProgram(PROGRAM_PATH, {});
  // Under the tracer the leak check at the exit cannot stop the world.
  const char* options = getenv("ASAN_OPTIONS");
  std::string asan = options == nullptr ? "" : std::string(options) + ":";
  return startProgram(
      PROGRAM_PATH, {},
      {.traced = true,
       .environment = {"ASAN_OPTIONS=" + asan + "detect_leaks=0"}});
}

killedRun killAfterDelay(double seconds) {
  killedRun run;
  pid_t child = startQuiet(false);
  auto until =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Ends early when the program does.
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(child, &run.status, WNOHANG) == child) return run;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  run.killed = kill(child, SIGKILL) == 0;
  waitpid(child, &run.status, 0);
  run.killed =
      run.killed && WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL;
  return run;
}

// Runs the program under ptrace, stopping at every system call, and kills
// it at the point asked for.
killedRun killTraced(const killPoint& point) {
  killedRun run;
  pid_t child = startQuiet(true);
  int status = 0;
  waitpid(child, &status, 0);  // its own SIGSTOP
  if (!WIFSTOPPED(status)) {
    ADD_FAILURE() << "the program cannot be traced here";
    run.status = status;
    return run;
  }
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  int renames = 0;
  bool counting = false;
  bool inRename = false;
  int deliver = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
    deliver = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // An exec event passes; any other stop is a signal to hand on.
      if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
        deliver = WSTOPSIG(status);
      }
      continue;
    }
    __ptrace_syscall_info info{};
    ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
    bool stopHere = false;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      uint64_t call = info.entry.nr;
      counting = counting || (call == SYS_write && info.entry.args[0] == 1);
      run.calls += counting;
      inRename = isRename(call);
      renames += inRename;
      stopHere = (point.kind == killPoint::atCall && counting &&
                  run.calls == point.number) ||
                 (point.kind == killPoint::atRename && inRename &&
                  renames == point.number);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      stopHere = point.kind == killPoint::afterRename && inRename &&
                 renames == point.number;
    }
    if (stopHere) {
      kill(child, SIGKILL);
      run.killed = true;
      while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
      }
      break;
    }
  }
  run.status = status;
  return run;
}

// What a list or the status file holds after a run that may have been
// killed: its content before the run, or the content that the run writes.
enum class fileState { before, after, neither };

class killTest : public tempDirTest {
 protected:
  static constexpr int kPlayers = 2000;

  void SetUp() override {
    writeSection();
    log.append(30000, kPlayers, random);
    ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
    master = daily = log.scoreFrom(0);
    counted = log.lineCount();
    ASSERT_TRUE(scores::listHolds("master.txt", master));
    ASSERT_TRUE(scores::listHolds("daily.txt", daily));
  }

  // Appends a few kills, runs the program and kills it at "point", then
  // checks that each file is whole, as it was or as the run would leave it,
  // and that the three can only stand in the order of the commit: the
  // master list, the daily list, the status file. Returns the states.
  std::string step(const killPoint& point, killedRun& run) {
    log.append(std::uniform_int_distribution<int>(1, 20)(random), kPlayers,
               random);
    const std::string masterBefore = readFile("master.txt");
    const std::string dailyBefore = readFile("daily.txt");
    const std::string statusBefore = readFile("status.txt");
    const scoreTable fresh = log.scoreFrom(counted);
    scoreTable masterAfter = master, dailyAfter = daily;
    scores::add(masterAfter, fresh);
    scores::add(dailyAfter, fresh);
    const std::string statusAfter = statusText(
        static_cast<int64_t>(log.lineCount()), log.time(), log.lastLine());

    switch (point.kind) {
      case killPoint::never:
        run = killAfterDelay(1e9);
        break;
      case killPoint::afterDelay:
        run = killAfterDelay(point.delay);
        break;
      default:
        run = killTraced(point);
    }
    if (!run.killed) {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
          << "wait status " << run.status;
    }

    auto listState = [](const std::string& path, const std::string& before,
                        const scoreTable& after) {
      std::string content = readFile(path);
      if (content == before) return fileState::before;
      std::optional<listFile> players = parseList(content);
      return players && scores::tableOf(*players) == after ? fileState::after
                                                           : fileState::neither;
    };
    std::string states;
    for (fileState state : {listState("master.txt", masterBefore, masterAfter),
                            listState("daily.txt", dailyBefore, dailyAfter)}) {
      states += state == fileState::before  ? 'B'
                : state == fileState::after ? 'A'
                                            : '?';
    }
    std::string status = readFile("status.txt");
    states += status == statusBefore ? 'B' : status == statusAfter ? 'A' : '?';
    // A list written after the status file would lose its kills.
    EXPECT_TRUE(states == "BBB" || states == "ABB" || states == "AAB" ||
                states == "AAA")
        << "master, daily, status: " << states;

    if (states[0] == 'A') master = masterAfter;
    if (states[1] == 'A') daily = dailyAfter;
    if (states[2] == 'A') counted = log.lineCount();
    // A list committed without the status file counts these kills again.
    if (states[0] == 'A' && states[2] == 'B') scores::add(masterTwice, fresh);
    if (states[1] == 'A' && states[2] == 'B') scores::add(dailyTwice, fresh);
    return states;
  }

  std::mt19937 random{20251215};
  serverLogFile log;
  scoreTable master, daily;            // what the lists hold
  size_t counted = 0;                  // lines the status file counts
  scoreTable masterTwice, dailyTwice;  // kills that a list counted twice
};

TEST_F(killTest, AKillAtAnyMomentLeavesWholeFilesAndLosesNoKill) {
  // How long a run takes and how many system calls it makes.
  killedRun whole;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ("AAA", step(killPoint{}, whole));
  const double runSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  killPoint trace{killPoint::atCall, 0, 1 << 30};
  ASSERT_EQ("AAA", step(trace, whole));
  ASSERT_FALSE(whole.killed);
  ASSERT_GT(whole.calls, 10);

  int killed = 0, inRenames = 0;
  for (int i = 0; i < kKills && !HasFailure(); ++i) {
    SCOPED_TRACE("kill " + std::to_string(i + 1));
    killPoint point;
    int roll = std::uniform_int_distribution<int>(0, 99)(random);
    if (roll < 40) {
      point.kind = killPoint::afterDelay;
      point.delay =
          std::uniform_real_distribution<double>(0, runSeconds)(random);
    } else if (roll < 85) {
      point.kind = killPoint::atCall;
      point.number = std::uniform_int_distribution<int>(1, whole.calls)(random);
    } else {
      // Each rename of the commit: the master list, the daily list and the
      // status file; and the moment after the last.
      int rename = std::uniform_int_distribution<int>(1, 4)(random);
      point.kind = rename == 4 ? killPoint::afterRename : killPoint::atRename;
      point.number = rename == 4 ? 3 : rename;
    }
    killedRun run;
    std::string states = step(point, run);
    killed += run.killed;
    inRenames += states == "ABB" || states == "AAB";
    if (point.kind == killPoint::atRename) {
      EXPECT_EQ(std::string("BBB ABB AAB").substr(4 * (point.number - 1), 3),
                states);
    } else if (point.kind == killPoint::afterRename) {
      EXPECT_EQ("AAA", states);
    }
  }

  // A run to its end takes up every line, and every kill of the log is in
  // both lists: once, or twice where a kill fell inside the renames.
  killedRun last;
  ASSERT_EQ("AAA", step(killPoint{}, last));
  scoreTable everyKill = log.scoreFrom(0);
  scoreTable masterExpected = everyKill, dailyExpected = everyKill;
  scores::add(masterExpected, masterTwice);
  scores::add(dailyExpected, dailyTwice);
  EXPECT_TRUE(scores::listHolds("master.txt", masterExpected));
  EXPECT_TRUE(scores::listHolds("daily.txt", dailyExpected));
  EXPECT_TRUE(noStagedFileLeft());
  EXPECT_EQ(inRenames > 0, !masterTwice.empty());
  std::printf("%d kills (%d runs), %d inside the renames of the commit\n",
              killed, kKills, inRenames);
}

}  // namespace

// Stopping the built program at any moment loses nothing: a stop signal
// during a section lets the section finish and commit, and a SIGKILL at any
// point of the cycle leaves every list and the status file whole and in
// step with each other, or a commit record that the next run completes.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "players.h"
#include "rating.h"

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
      std::string killer = numbered("P", player(random));
      std::string victim = numbered("P", player(random));
      std::string line =
          scores::killLine(static_cast<int>(kills.size()) % 3, killer, victim);
      text += line + "\n";
      kills.emplace_back(killer, victim);
      texts.push_back(line);
      last = line;
    }
    log.append(text);
  }

  // The score of lines "from" to "to" (the end by default).
  scoreTable scoreFrom(size_t from, size_t to = SIZE_MAX) const {
    scoreTable table;
    for (size_t i = from; i < std::min(to, kills.size()); ++i) {
      scores::credit(table, kills[i].first, kills[i].second);
    }
    return table;
  }
  size_t lineCount() const { return kills.size(); }
  // The killer and the victim of line "number", counted from 1.
  const std::pair<std::string, std::string>& kill(size_t number) const {
    return kills[number - 1];
  }
  const std::string& lastLine() const { return last; }
  // The text of line "number", counted from 1.
  const std::string& line(size_t number) const { return texts[number - 1]; }
  // The log's time.
  int64_t time() const { return log.time(); }

 private:
  datedLog log;
  std::vector<std::pair<std::string, std::string>> kills;
  std::vector<std::string> texts;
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
    // for the next run's scan.
    log.append(10, 50, random);
    ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
    std::remove("second-master.txt");
    std::remove("second-daily.txt");
    std::remove("second-status.txt");
    const std::string before = readFile("status.txt");
    log.append(300000, 1000, random);

    // Held at its progress line before the scan, the program takes the
    // signal in the section, however slow the machine.
    runningProgram program(PROGRAM_PATH, {"-s", "60"}, {.traced = true});
    ASSERT_TRUE(program.holdAtOutput("Processing the server's log ... \n"));
    program.signal(stop);
    // Nothing was committed before the scan.
    EXPECT_EQ(before, readFile("status.txt"));
    program.release();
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
// of the process; at the entry of the n-th system call after the progress
// line that comes just before the commit; at the entry of the n-th rename;
// just after the n-th rename returned; just after the n-th open that empties
// a file returned; or not at all.
struct killPoint {
  enum {
    afterDelay,
    atCall,
    inCommit,
    atRename,
    afterRename,
    afterEmptying,
    never
  } kind = never;
  double delay = 0;  // seconds, for afterDelay
  int number = 0;    // for the others
};

struct killedRun {
  bool killed = false;  // false: the run ended by itself
  int calls = 0;        // system calls from the exec on
  int firstLine = 0;    // the call that wrote the first progress line
  int commitStart = 0;  // the call that wrote the line before the commit
  int commitEnd = 0;    // the call that wrote the line after it
  int status = 0;       // the wait status
};

// The progress lines around the commit of the data files.
const std::string kBeforeCommit = "Processing today's daily player list ...\n";
const std::string kAfterCommit = "Writing master list html file ...\n";

bool isRename(uint64_t call) {
#ifdef SYS_rename
  if (call == SYS_rename) return true;
#endif
  return call == SYS_renameat || call == SYS_renameat2;
}

// An open(2) or openat(2) that empties the file it opens.
bool isEmptyingOpen(const __ptrace_syscall_info& info) {
#ifdef SYS_open
  if (info.entry.nr == SYS_open) return (info.entry.args[1] & O_TRUNC) != 0;
#endif
  return info.entry.nr == SYS_openat && (info.entry.args[2] & O_TRUNC) != 0;
}

// Starts the program; "prepare" as childSetup takes it.
pid_t startQuiet(bool traced, void (*prepare)() = nullptr) {
  if (!traced) return startProgram(PROGRAM_PATH, {}, {.prepare = prepare});
  // Under the tracer the leak check at the exit cannot stop the world.
  const char* options = getenv("ASAN_OPTIONS");
  std::string asan = options == nullptr ? "" : std::string(options) + ":";
  return startProgram(
      PROGRAM_PATH, {},
      {.traced = true,
       .environment = {"ASAN_OPTIONS=" + asan + "detect_leaks=0"},
       .prepare = prepare});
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
// it at the point asked for; "prepare" as childSetup takes it.
killedRun killTraced(const killPoint& point, void (*prepare)() = nullptr) {
  killedRun run;
  pid_t child = startQuiet(true, prepare);
  int renames = 0;
  int emptyings = 0;
  bool inRename = false;
  bool inEmptying = false;
  auto stopHere = [&](const __ptrace_syscall_info& info) {
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      uint64_t call = info.entry.nr;
      ++run.calls;
      if (call == SYS_write && info.entry.args[0] == 1) {
        if (run.firstLine == 0) run.firstLine = run.calls;
        std::string text = writtenText(child, info);
        if (text == kBeforeCommit) run.commitStart = run.calls;
        if (text == kAfterCommit) run.commitEnd = run.calls;
      }
      inRename = isRename(call);
      renames += inRename;
      inEmptying = isEmptyingOpen(info);
      emptyings += inEmptying;
      return (point.kind == killPoint::atCall && run.calls == point.number) ||
             (point.kind == killPoint::inCommit && run.commitStart > 0 &&
              run.calls - run.commitStart == point.number) ||
             (point.kind == killPoint::atRename && inRename &&
              renames == point.number);
    }
    return info.op == PTRACE_SYSCALL_INFO_EXIT &&
           ((point.kind == killPoint::afterRename && inRename &&
             renames == point.number) ||
            (point.kind == killPoint::afterEmptying && inEmptying &&
             emptyings == point.number));
  };
  int status = 0;
  if (traceCalls(child, stopHere, status)) {
    kill(child, SIGKILL);
    run.killed = true;
    while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    }
  }
  run.status = status;
  return run;
}

// True when a commit record stands in the folder "folder": the record
// itself, not the staged file it is written to first.
bool commitRecordStands(const std::string& folder = ".") {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".fragladder-commit-") && !name.ends_with(".new")) {
      return true;
    }
  }
  return false;
}

// One share of a sweep over kill points: the points whose number, counted
// from 0, leaves "index" when divided by "count". The shares of a sweep
// together take each of its points once; each is a test of its own, so that
// CTest runs them side by side.
struct share {
  int index;
  int count;
};

// The "count" shares of a sweep.
std::vector<share> sharesOf(int count) {
  std::vector<share> shares;
  for (int index = 0; index < count; ++index) shares.push_back({index, count});
  return shares;
}

// A share's test is named "share3of12" (the fourth of twelve).
std::string shareName(const testing::TestParamInfo<share>& info) {
  return "share" + std::to_string(info.param.index) + "of" +
         std::to_string(info.param.count);
}

void PrintTo(const share& s, std::ostream* out) {
  *out << "share " << s.index << " of " << s.count;
}

// The log and the first run are the same in every share (the seed of
// "random" is), so that each measures the same run; the kill points of a
// share are drawn from a generator of its own.
class killTest : public tempDirTest, public testing::WithParamInterface<share> {
 protected:
  void SetUp() override {
    std::string config = sectionConfig();
    config.replace(config.find("= status.txt"), 12, "= " + statusPath);
    if (rated) config += "Rating = rating.txt\n";
    if (withDatabase) config += "Database = ladder.db\n";
    writeSection({.config = config});
    log.append(30000, players, random);
    ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
    ASSERT_TRUE(scores::listHolds("master.txt", log.scoreFrom(0)));
    ASSERT_TRUE(scores::listHolds("daily.txt", log.scoreFrom(0)));
  }

  // Appends a few kills, runs the program and kills it at "point". Then
  // every list and the status file must be whole, and, unless a commit
  // record stands for the next run to complete, both lists must hold
  // exactly the kills of the lines that the status file counts: a kill
  // counted twice or lost shows there. Returns whether a record stands.
  bool step(const killPoint& point, killedRun& run) {
    log.append(std::uniform_int_distribution<int>(1, 20)(random), players,
               random);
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

    // The status file: a count and the text of that line.
    std::string problem;
    std::optional<statusFile> status =
        parseStatus(readFile(statusPath), &problem);
    const int64_t count = status ? status->count : -1;
    EXPECT_TRUE(count >= 1 && count <= static_cast<int64_t>(log.lineCount()))
        << (status ? "count " + std::to_string(count) : problem);
    if (count < 1 || count > static_cast<int64_t>(log.lineCount())) {
      return false;
    }
    EXPECT_EQ(log.line(static_cast<size_t>(count)), status->lastLine);
    std::optional<scoreTable> master =
        scores::readTable("master.txt", &problem);
    EXPECT_TRUE(master) << "master.txt: " << problem;
    std::optional<scoreTable> daily = scores::readTable("daily.txt", &problem);
    EXPECT_TRUE(daily) << "daily.txt: " << problem;
    const std::filesystem::path statusFolder =
        std::filesystem::path(statusPath).parent_path();
    if (commitRecordStands() ||
        (!statusFolder.empty() && commitRecordStands(statusFolder))) {
      return true;
    }
    // The count only grows: the score of the lines it covers is kept up.
    if (static_cast<size_t>(count) < scoredLines) {
      scored.clear();
      scoredLines = 0;
    }
    scores::add(scored, log.scoreFrom(scoredLines, static_cast<size_t>(count)));
    scoredLines = static_cast<size_t>(count);
    bool exact = master == scored && daily == scored;
    EXPECT_TRUE(exact) << "the lists disagree with the status file";
    if (rated) {
      const bool ratingsExact = ratingsAgree(static_cast<size_t>(count));
      EXPECT_TRUE(ratingsExact) << "the ratings disagree with the status file";
      exact = exact && ratingsExact;
    }
    if (withDatabase) {
      const bool databaseExact = databaseAgrees();
      EXPECT_TRUE(databaseExact) << "the database disagrees with the lists";
      exact = exact && databaseExact;
    }
    offCount += !exact;
    return false;
  }

  // True when ladder.db holds the players of "scored" with their kills and
  // deaths, and as many kills by pair and by day as they add up to.
  bool databaseAgrees() {
    sqlite3* connection = nullptr;
    if (sqlite3_open("ladder.db", &connection) != SQLITE_OK) {
      sqlite3_close(connection);
      return false;
    }
    scoreTable players;
    int64_t byPair = -1, byDay = -1;
    auto read = [&](const char* sql, auto&& onRow) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr);
      while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        onRow(statement);
      }
      sqlite3_finalize(statement);
    };
    read("SELECT name, kills, deaths FROM players", [&](sqlite3_stmt* row) {
      players[scores::folded(
          reinterpret_cast<const char*>(sqlite3_column_text(row, 0)))] = {
          sqlite3_column_int64(row, 1), sqlite3_column_int64(row, 2)};
    });
    read("SELECT sum(kills) FROM player_victims",
         [&](sqlite3_stmt* row) { byPair = sqlite3_column_int64(row, 0); });
    read("SELECT sum(kills) FROM server_days",
         [&](sqlite3_stmt* row) { byDay = sqlite3_column_int64(row, 0); });
    sqlite3_close(connection);
    int64_t kills = 0;
    for (const auto& [name, figures] : scored) kills += figures.kills;
    EXPECT_EQ(kills, byPair);
    EXPECT_EQ(kills, byDay);
    return players == scored && byPair == kills && byDay == kills;
  }

  // Kills the run at each of this share's calls of the commit, each kill
  // followed by one early in the run after; then a whole run. Every step
  // leaves the files (and the database) in step, and the last every kill
  // of the log counted once.
  void sweepTheCommit(const share& mine, unsigned seed) {
    std::mt19937 draws(seed + static_cast<unsigned>(mine.index));
    killedRun whole;
    ASSERT_FALSE(step(killPoint{killPoint::atCall, 0, 1 << 30}, whole));
    ASSERT_FALSE(whole.killed);
    ASSERT_GT(whole.commitEnd, whole.commitStart + 10);
    int recorded = 0;
    const int commitCalls = whole.commitEnd - whole.commitStart;
    for (int call = 1 + mine.index; call <= commitCalls && !HasFailure();
         call += mine.count) {
      SCOPED_TRACE("commit call " + std::to_string(call));
      killedRun run;
      recorded += step({killPoint::inCommit, 0, call}, run);
      EXPECT_TRUE(run.killed);
      int early =
          std::uniform_int_distribution<int>(1, whole.firstLine + 40)(draws);
      recorded += step({killPoint::atCall, 0, early}, run);
    }
    killedRun last;
    ASSERT_FALSE(step(killPoint{}, last));
    EXPECT_TRUE(scores::listHolds("master.txt", log.scoreFrom(0)));
    EXPECT_TRUE(scores::listHolds("daily.txt", log.scoreFrom(0)));
    EXPECT_EQ(statusText(static_cast<int64_t>(log.lineCount()), log.time(),
                         log.lastLine()),
              readFile(statusPath));
    EXPECT_TRUE(noStagedFileLeft());
    EXPECT_EQ(0, offCount);
    // Some kills fell between the first record and the last rename.
    EXPECT_GT(recorded, 0);
    std::printf(
        "share %d of %d: of %d calls of the commit, %d kills left records\n",
        mine.index, mine.count, commitCalls, recorded);
  }

  // True when rating.txt holds the ratings that the first "count" lines of
  // the log give, kill by kill, for the master list's players in its order.
  bool ratingsAgree(size_t count) {
    // The ratings only go on from the lines rated before.
    if (count < ratedLines) {
      ratings.clear();
      ratedLines = 0;
    }
    for (; ratedLines < count; ++ratedLines) {
      const auto& [killer, victim] = log.kill(ratedLines + 1);
      rateKill(ratings[scores::folded(killer)],
               ratings[scores::folded(victim)]);
    }
    std::string expected;
    const std::optional<listFile> master = parseList(readFile("master.txt"));
    if (!master) return false;
    for (const listEntry& player : master->players) {
      const auto rating = ratings.find(scores::folded(player.name));
      expected += player.name + ":" +
                  ratingText(rating == ratings.end() ? kStartRating
                                                     : rating->second.rating) +
                  "\n";
    }
    const std::string written = readFile("rating.txt");
    EXPECT_EQ(expected, written);
    return expected == written;
  }

  std::string statusPath = "status.txt";
  // The players the log's kills are drawn from.
  int players = 2000;
  std::mt19937 random{20251215};
  serverLogFile log;
  int offCount = 0;   // runs after which a list held a kill twice or lost it
  scoreTable scored;  // the score of the first "scoredLines" lines
  size_t scoredLines = 0;
  // Whether the section keeps ratings, and the ratings of the first
  // "ratedLines" lines by folded name.
  bool rated = true;
  // Whether the section keeps a database, which must agree with the lists.
  bool withDatabase = false;
  std::map<std::string, playerRecord> ratings;
  size_t ratedLines = 0;
};

// The sweep: a kill at every system call of the commit, each followed by a
// run killed early, and kKills kills at random points of a run. A share
// takes every "count"-th commit call and every "count"-th random kill,
// beginning at its "index".
TEST_P(killTest, AKillAtAnyMomentLosesNoKillAndCountsNoneTwice) {
  const share mine = GetParam();
  std::mt19937 draws(20251216u + static_cast<unsigned>(mine.index));
  // How long a run takes, and where its commit lies among its calls.
  killedRun whole;
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(step(killPoint{}, whole));
  const double runSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  ASSERT_FALSE(step(killPoint{killPoint::atCall, 0, 1 << 30}, whole));
  ASSERT_FALSE(whole.killed);
  ASSERT_GT(whole.commitStart, whole.firstLine);
  ASSERT_GT(whole.commitEnd, whole.commitStart + 10);

  int killed = 0, recorded = 0, runs = 0;
  auto tally = [&](const killPoint& point) {
    killedRun run;
    recorded += step(point, run);
    killed += run.killed;
    ++runs;
    return run;
  };
  // Every system call of the commit, each followed by a run killed while
  // it completes that commit or soon after: this share's calls.
  const int commitCalls = whole.commitEnd - whole.commitStart;
  for (int call = 1 + mine.index; call <= commitCalls && !HasFailure();
       call += mine.count) {
    SCOPED_TRACE("commit call " + std::to_string(call));
    killedRun run = tally({killPoint::inCommit, 0, call});
    EXPECT_TRUE(run.killed);
    int early =
        std::uniform_int_distribution<int>(1, whole.firstLine + 40)(draws);
    tally({killPoint::atCall, 0, early});
  }
  // This share's random kills over the whole run, of kKills in all.
  for (int i = mine.index; i < kKills && !HasFailure(); i += mine.count) {
    SCOPED_TRACE("kill " + std::to_string(i + 1));
    killPoint point;
    int roll = std::uniform_int_distribution<int>(0, 99)(draws);
    if (roll < 40) {
      point.kind = killPoint::afterDelay;
      point.delay =
          std::uniform_real_distribution<double>(0, runSeconds)(draws);
    } else if (roll < 85) {
      point.kind = killPoint::atCall;
      point.number = std::uniform_int_distribution<int>(1, whole.calls)(draws);
    } else {
      // Each rename of a run: the record's, the lists', the status file's,
      // the pages'; and the moment after each.
      point.kind = roll < 92 ? killPoint::atRename : killPoint::afterRename;
      point.number = std::uniform_int_distribution<int>(1, 6)(draws);
    }
    tally(point);
  }

  // A run to its end completes what is left, and every kill of the log is
  // in both lists exactly once.
  killedRun last;
  ASSERT_FALSE(step(killPoint{}, last));
  EXPECT_TRUE(scores::listHolds("master.txt", log.scoreFrom(0)));
  EXPECT_TRUE(scores::listHolds("daily.txt", log.scoreFrom(0)));
  EXPECT_EQ(statusText(static_cast<int64_t>(log.lineCount()), log.time(),
                       log.lastLine()),
            readFile("status.txt"));
  EXPECT_TRUE(noStagedFileLeft());
  EXPECT_EQ(0, offCount);
  std::printf(
      "share %d of %d: %d runs, %d killed (of %d calls of the commit), %d "
      "left a commit record, %d counted a kill twice or lost one\n",
      mine.index, mine.count, runs, killed, commitCalls, recorded, offCount);
}

// Twelve shares of about 50 runs each.
INSTANTIATE_TEST_SUITE_P(sweep, killTest, testing::ValuesIn(sharesOf(12)),
                         shareName);

// The status file in a folder of its own: the commit spans two folders,
// each with a record of its own renames, and a kill at any call of the
// commit, or early in the run that follows, still leaves both lists and the
// status file in step.
class crossFolderKillTest : public killTest {
 protected:
  crossFolderKillTest() {
    std::filesystem::create_directory("state");
    statusPath = "state/status.txt";
    // The sweep above covers a section with ratings; this one, without.
    rated = false;
  }
};

TEST_P(crossFolderKillTest, AKillAtAnyCallOfACommitOverTwoFoldersLosesNoKill) {
  sweepTheCommit(GetParam(), 20251217u);
  for (const auto& entry : std::filesystem::directory_iterator("state")) {
    EXPECT_NE('.', entry.path().filename().string()[0]) << entry.path();
  }
}

// Four shares of about 50 runs each.
INSTANTIATE_TEST_SUITE_P(sweep, crossFolderKillTest,
                         testing::ValuesIn(sharesOf(4)), shareName);

// --- SIGKILL in a run over a log set -------------------------------------

// A server writing a set of per-map files, logs/L0000.log on, each dated
// after the one before: the kills of each file, in the order written.
class mapFiles {
 public:
  // Appends "number" kill lines among "players" players to the file in
  // hand; with "next", to a new file begun after it.
  void append(int number, int players, std::mt19937& random, bool next) {
    if (next || files.empty()) files.emplace_back();
    std::uniform_int_distribution<int> player(0, players - 1);
    std::string text;
    for (int i = 0; i < number; ++i) {
      const std::string killer = numbered("P", player(random));
      const std::string victim = numbered("P", player(random));
      text += scores::killLine(i, killer, victim) + "\n";
      files.back().emplace_back(killer, victim);
    }
    const std::string path = pathOf(files.size() - 1);
    appendFile(path, text);
    ASSERT_TRUE(setModificationTime(path, clock += 10));
  }

  // The score of every file before the one at "path" and of the first
  // "lines" lines of that one; none when no file has that path.
  std::optional<scoreTable> scoreUpTo(const std::string& path,
                                      size_t lines) const {
    scoreTable table;
    for (size_t i = 0; i < files.size(); ++i) {
      const bool last = pathOf(i) == path;
      for (size_t j = 0; j < (last ? lines : files[i].size()); ++j) {
        scores::credit(table, files[i][j].first, files[i][j].second);
      }
      if (last) return table;
    }
    return std::nullopt;
  }

  scoreTable everyKill() const {
    return *scoreUpTo(pathOf(files.size() - 1), files.back().size());
  }

 private:
  static std::string pathOf(size_t file) {
    return "logs/L" + std::to_string(10000 + file).substr(1) + ".log";
  }

  std::vector<std::vector<std::pair<std::string, std::string>>> files;
  int64_t clock = 1765000000;
};

// The file in hand and the lines read of it, from the status file of a log
// set: "hand OFFSET LINES HASH HASH TIME DEVICE INODE PATH".
std::optional<std::pair<std::string, size_t>> handOf(const std::string& state) {
  const size_t at = state.find("\nhand ");
  if (!state.starts_with("fragladder log set 1\n") || at == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream line(
      state.substr(at + 6, state.find('\n', at + 1) - (at + 6)));
  long long offset = 0;
  size_t lines = 0;
  std::string hash, otherHash, time, device, inode, path;
  if (!(line >> offset >> lines >> hash >> otherHash >> time >> device >>
        inode >> path)) {
    return std::nullopt;
  }
  return std::make_pair(path, lines);
}

// A section with Logs whose runs each finish one file and begin the next,
// killed at every system call of the commit and early in the run after:
// the lists hold exactly the lines that the status file says were read,
// unless a commit record stands for the next run to complete, and a clean
// run at the end gives every kill once.
class logSetKillTest : public tempDirTest,
                       public testing::WithParamInterface<share> {
 protected:
  static constexpr int kPlayers = 500;

  void SetUp() override {
    std::string config = sectionConfig();
    config.replace(config.find("Log = server.log"), 16, "Logs = logs/L*.log");
    writeSection({.config = config});
    ASSERT_EQ(0, mkdir("logs", 0755));
    files.append(3000, kPlayers, random, true);
    ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
  }

  // Writes a few more lines to the file in hand and begins the next file,
  // runs the program killed at "point", and checks the files left.
  void step(const killPoint& point, killedRun& run) {
    files.append(std::uniform_int_distribution<int>(1, 20)(random), kPlayers,
                 random, false);
    files.append(std::uniform_int_distribution<int>(1, 20)(random), kPlayers,
                 random, true);
    run = point.kind == killPoint::never ? killAfterDelay(1e9)
                                         : killTraced(point);
    if (!run.killed) {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
          << "wait status " << run.status;
    }
    const std::string state = readFile("status.txt");
    const auto hand = handOf(state);
    ASSERT_TRUE(hand.has_value()) << state;
    const auto read = files.scoreUpTo(hand->first, hand->second);
    ASSERT_TRUE(read.has_value()) << state;
    std::string problem;
    const auto master = scores::readTable("master.txt", &problem);
    EXPECT_TRUE(master) << "master.txt: " << problem;
    const auto daily = scores::readTable("daily.txt", &problem);
    EXPECT_TRUE(daily) << "daily.txt: " << problem;
    if (commitRecordStands()) {
      ++recorded;
      return;
    }
    EXPECT_TRUE(master == read && daily == read)
        << "the lists disagree with the status file:\n"
        << state;
  }

  std::mt19937 random{20251218};
  mapFiles files;
  int recorded = 0;  // runs that left a commit record
};

TEST_P(logSetKillTest, AKillAtAnyCallOfTheCommitLosesNoKillAcrossFiles) {
  const share mine = GetParam();
  std::mt19937 draws(20251219u + static_cast<unsigned>(mine.index));
  killedRun whole;
  step(killPoint{killPoint::atCall, 0, 1 << 30}, whole);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(whole.killed);
  ASSERT_GT(whole.commitEnd, whole.commitStart + 10);
  const int commitCalls = whole.commitEnd - whole.commitStart;
  for (int call = 1 + mine.index; call <= commitCalls && !HasFailure();
       call += mine.count) {
    SCOPED_TRACE("commit call " + std::to_string(call));
    killedRun run;
    step({killPoint::inCommit, 0, call}, run);
    EXPECT_TRUE(run.killed);
    const int early =
        std::uniform_int_distribution<int>(1, whole.firstLine + 40)(draws);
    step({killPoint::atCall, 0, early}, run);
  }
  killedRun last;
  step(killPoint{}, last);
  EXPECT_TRUE(scores::listHolds("master.txt", files.everyKill()));
  EXPECT_TRUE(scores::listHolds("daily.txt", files.everyKill()));
  EXPECT_TRUE(noStagedFileLeft());
  // Some kills fell between the first record and the last rename.
  EXPECT_GT(recorded, 0);
  std::printf(
      "share %d of %d: of %d calls of the commit, %d kills left records\n",
      mine.index, mine.count, commitCalls, recorded);
}

// Four shares.
INSTANTIATE_TEST_SUITE_P(sweep, logSetKillTest, testing::ValuesIn(sharesOf(4)),
                         shareName);

// A section with a database, whose transaction is the commit point: a kill
// at any call of the commit, the database's own calls among them, leaves the
// database telling of the same lines as the lists and the status file.
class databaseKillTest : public killTest {
 protected:
  databaseKillTest() {
    withDatabase = true;
    rated = false;
    // Few players keep the database's pages few, so that its share of the
    // commit's calls stays what the whole run measured, whatever the kills
    // of a step.
    players = 40;
  }
};

TEST_P(databaseKillTest, AKillAtAnyCallOfTheCommitKeepsTheDatabaseInStep) {
  sweepTheCommit(GetParam(), 20251218u);
}

// A new database's first transaction goes without a write-ahead log: a
// kill at any call of that commit leaves the next run, which starts from
// no file, in step, the database with the lists.
TEST_P(databaseKillTest, AKillInANewDatabasesFirstCommitKeepsItInStep) {
  const share mine = GetParam();
  const auto startAfresh = [&] {
    for (const std::string& name :
         {std::string("master.txt"), std::string("daily.txt"), statusPath,
          std::string("ladder.db"), std::string("ladder.db-journal"),
          std::string("ladder.db-wal"), std::string("ladder.db-shm")}) {
      std::filesystem::remove(name);
    }
    scored.clear();
    scoredLines = 0;
  };
  startAfresh();
  const killedRun whole = killTraced({killPoint::atCall, 0, 1 << 30});
  ASSERT_FALSE(whole.killed);
  const int commitCalls = whole.commitEnd - whole.commitStart;
  ASSERT_GT(commitCalls, 10);
  for (int call = 1 + mine.index; call <= commitCalls && !HasFailure();
       call += mine.count) {
    SCOPED_TRACE("commit call " + std::to_string(call));
    startAfresh();
    EXPECT_TRUE(killTraced({killPoint::inCommit, 0, call}).killed);
    killedRun next;
    EXPECT_FALSE(step(killPoint{}, next));
  }
  EXPECT_EQ(0, offCount);
}

// Six shares: the commit has the database's calls too.
INSTANTIATE_TEST_SUITE_P(sweep, databaseKillTest,
                         testing::ValuesIn(sharesOf(6)), shareName);

// --- A status file that is a mount point of its own -------------------------

// Such a status file takes no rename: the new content is copied over it in
// place. A run killed just after it emptied the file for the copy leaves a
// commit record that the next run completes, also in a cycle whose lists
// stay as they were, so that the status file is the only file committed.
TEST(mountedStatusTest, AKillDuringTheCopyInPlaceLosesNothing) {
  scopedTempDir dir;
  writeSection();
  makeStatusVolume();
  datedLog log;
  log.write("Ann killed Bob\nBob killed Cy\n");
  runResult result = runWithStatusVolume();
  if (result.status == 77) {
    GTEST_SKIP() << "no mount namespace here (needs root)";
  }
  ASSERT_EQ(0, result.status) << result.out << result.err;

  // A line that credits nobody: only the status file changes.
  log.append("Cy joined the game\n");
  killedRun killed =
      killTraced({killPoint::afterEmptying, 0, 1}, mountVolumeOverStatus);
  ASSERT_TRUE(killed.killed) << "wait status " << killed.status;

  result = runWithStatusVolume();
  ASSERT_EQ(0, result.status) << result.out << result.err;
  EXPECT_EQ(statusText(3, log.time(), "Cy joined the game"),
            readFile("volume/status.txt"));
  scoreTable truth;
  scores::credit(truth, "Ann", "Bob");
  scores::credit(truth, "Bob", "Cy");
  EXPECT_TRUE(scores::listHolds("master.txt", truth));
  EXPECT_TRUE(scores::listHolds("daily.txt", truth));
  EXPECT_TRUE(noStagedFileLeft());
}

}  // namespace

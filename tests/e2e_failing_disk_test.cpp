// End-to-end: the built program on a failing machine. A file that cannot be
// opened or read for any reason but its absence, a lack of memory, a log
// that is a FIFO, a reader of the progress lines that goes away: each ends
// the run with its message and nothing written, or lets it finish whole.
// Times past 2038 and line counts past 2^31 are read back as written.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "errorlog.h"

namespace {

std::string errorLine(const std::string& message) {
  return "[" + dateStamp() + "] " + message + "\n";
}

// --- I/O errors, injected
// -----------------------------------------------------

// A failure injected into the program's system calls: the first open of
// "path" by a reader (an open for reading without waiting, as every file
// the program reads is opened), or the first read of what that open gave.
struct fault {
  enum { open, read } call;
  std::string path;
  int error;
};

// The text of the NUL-terminated string at "address" in "child".
std::string textAt(pid_t child, uint64_t address) {
  char text[256] = {};
  iovec local{text, sizeof text - 1};
  iovec remote{reinterpret_cast<void*>(address), sizeof text - 1};
  if (process_vm_readv(child, &local, 1, &remote, 1, 0) <= 0) return "";
  return text;
}

#if defined(__x86_64__)
// Runs the program under ptrace and fails the call "injected" names: its
// entry is turned into no call at all, and its result into -error.
runResult runWithFault(const fault& injected) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) std::abort();
  const char* options = getenv("ASAN_OPTIONS");
  std::string asan = options == nullptr ? "" : std::string(options) + ":";
  pid_t child = startProgram(
      PROGRAM_PATH, {},
      {.err = err[1],
       .traced = true,
       .environment = {"ASAN_OPTIONS=" + asan + "detect_leaks=0"}});
  close(err[1]);
  int status = 0;
  waitpid(child, &status, 0);  // its own SIGSTOP
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int fileFd = -1;          // what the reader's first open of the path gave
  bool opened = false;      // that open was made
  bool openOfPath = false;  // the call in hand is that open
  bool failing = false;     // the call in hand is the one failed
  bool done = false;        // the failure was injected
  int deliver = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
    deliver = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      if (WSTOPSIG(status) != SIGTRAP) deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      const uint64_t call = info.entry.nr;
      openOfPath = !done && !opened && call == SYS_openat &&
                   (info.entry.args[2] & O_NONBLOCK) != 0 &&
                   (info.entry.args[2] & O_ACCMODE) == O_RDONLY &&
                   textAt(child, info.entry.args[1]) == injected.path;
      failing = (injected.call == fault::open && openOfPath) ||
                (injected.call == fault::read && !done && fileFd >= 0 &&
                 (call == SYS_read || call == SYS_pread64) &&
                 static_cast<int>(info.entry.args[0]) == fileFd);
      if (call == SYS_close && static_cast<int>(info.entry.args[0]) == fileFd) {
        fileFd = -1;
      }
      if (failing) {
        user_regs_struct regs;
        ptrace(PTRACE_GETREGS, child, nullptr, &regs);
        regs.orig_rax = static_cast<unsigned long long>(-1);
        ptrace(PTRACE_SETREGS, child, nullptr, &regs);
      }
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      if (failing) {
        user_regs_struct regs;
        ptrace(PTRACE_GETREGS, child, nullptr, &regs);
        regs.rax = static_cast<unsigned long long>(-injected.error);
        ptrace(PTRACE_SETREGS, child, nullptr, &regs);
        failing = false;
        done = true;
      } else if (openOfPath && info.exit.rval >= 0) {
        fileFd = static_cast<int>(info.exit.rval);
        opened = true;
      }
      openOfPath = false;
    }
  }
  runResult result;
  result.status = WIFEXITED(status)     ? WEXITSTATUS(status)
                  : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                        : -1;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(err[0], chunk, sizeof chunk)) > 0) {
    result.err.append(chunk, static_cast<size_t>(got));
  }
  close(err[0]);
  if (!done) result.status = -2;
  return result;
}

// A fault and the message it must end the run with.
struct faultCase {
  fault injected;
  std::string message;
};

// Runs the program with "c"'s fault: it must end with the message, alone
// in ERROR.txt and on standard error, every file of the folder as it was.
void expectFaultEndsTheRun(const faultCase& c) {
  std::map<std::string, std::string> before = snapshot();
  runResult result = runWithFault(c.injected);
  ASSERT_NE(-2, result.status) << "the call to fail never came";
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(errorLine(c.message), result.err);
  EXPECT_EQ(errorLine(c.message), readFile("ERROR.txt"));
  EXPECT_EQ(before, snapshot());
}
#endif

TEST(failingDiskTest, AnOpenOrReadErrorEndsTheRunBeforeAnythingIsWritten) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "faults are injected through x86-64 registers";
#else
  const faultCase cases[] = {
      // Taken for a missing list, these had the list written back with
      // only the new kills.
      {{fault::open, "master.txt", ENFILE},
       "Error reading master.txt: Too many open files in system"},
      {{fault::open, "daily.txt", EACCES},
       "Error reading daily.txt: Permission denied"},
      {{fault::read, "master.txt", EIO},
       "Error reading master.txt: Input/output error"},
      {{fault::read, "daily.txt", EIO},
       "Error reading daily.txt: Input/output error"},
      // Taken for an empty status file, this counted the whole log again.
      {{fault::read, "status.txt", EIO},
       "Error reading status.txt: Input/output error"},
      // Taken for an empty file, these passed the new lines over for good.
      {{fault::read, "messages.txt", EIO},
       "Error reading messages.txt: Input/output error"},
      {{fault::read, "server.log", EIO},
       "Error reading server.log: Input/output error"},
      {{fault::read, "config.ini", EIO},
       "Error reading config.ini: Input/output error"},
  };
  for (const faultCase& c : cases) {
    SCOPED_TRACE(c.message);
    scopedTempDir dir;
    writeSection();
    datedLog log;
    log.write("Ann killed Bob\n");
    ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
    log.append("Cy killed Dee\n");
    expectFaultEndsTheRun(c);
  }
#endif
}

// The files of a log set as well: the one in hand and a new one, each
// failed at its open or at its first read (which tells a compressed file
// from a plain one). A file of a folder is opened by its name in the
// folder.
TEST(failingDiskTest, AnOpenOrReadErrorOfALogSetFileEndsTheRun) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "faults are injected through x86-64 registers";
#else
  const faultCase cases[] = {
      {{fault::open, "a.log", EACCES},
       "Error reading logs/a.log: Permission denied"},
      {{fault::read, "a.log", EIO},
       "Error reading logs/a.log: Input/output error"},
      {{fault::read, "b.log", EIO},
       "Error reading logs/b.log: Input/output error"},
  };
  for (const faultCase& c : cases) {
    SCOPED_TRACE(c.message);
    scopedTempDir dir;
    std::string config = sectionConfig();
    config.replace(config.find("Log = server.log"), 16, "Logs = logs/*.log");
    writeSection({config});
    ASSERT_EQ(0, ::mkdir("logs", 0755));
    datedLog inHand("logs/a.log");
    inHand.write("Ann killed Bob\n");
    ASSERT_EQ(0, runBinary(PROGRAM_PATH, {}).status);
    inHand.append("Cy killed Dee\n");
    datedLog added("logs/b.log", inHand.time() + 10);
    added.write("Dee killed Cy\n");
    expectFaultEndsTheRun(c);
  }
#endif
}

// --- Times past 2038, counts past 2^31 ------------------------------------

TEST(failingDiskTest, LastSeenTimesPast2038And2106AreKeptAsWritten) {
  scopedTempDir dir;
  writeSection();
  datedLog log;
  log.write("Ann killed Bob\n");
  const std::string players =
      "Old:1:2:2208988800\n"    // 2040
      "Older:3:4:4354819200\n"  // 2108
      "Now:5:6:4294967296\n";   // 2106, one past 32 bits
  writeFile("master.txt", "Jan  1 2026\n" + players);
  writeFile("daily.txt", "Jan  1 2026\n" + players);
  runResult result = runBinary(PROGRAM_PATH, {}, 60);
  ASSERT_EQ(0, result.status) << result.err;
  for (const char* list : {"master.txt", "daily.txt"}) {
    SCOPED_TRACE(list);
    std::optional<listFile> read = parseList(readFile(list));
    ASSERT_TRUE(read);
    std::map<std::string, int64_t> seen;
    for (const listEntry& player : read->players) {
      seen[player.name] = player.lastSeen;
    }
    EXPECT_EQ(2208988800, seen["Old"]);
    EXPECT_EQ(4354819200, seen["Older"]);
    EXPECT_EQ(4294967296, seen["Now"]);
    EXPECT_EQ(5u, seen.size());
  }
}

// A log of more than 2^31 lines resumes after its count: the count was read
// back clamped, the log taken for a replaced one and counted again. The
// log is a FIFO fed by the test, so that no disk holds its two gigabytes.
TEST(failingDiskTest, ALogOfMoreThan2To31LinesResumesAfterItsCount) {
  scopedTempDir dir;
  writeSection();
  constexpr int64_t kEmptyLines = (int64_t{1} << 31) + 1;
  const int64_t stored = kEmptyLines + 1;  // the line "Ann killed Bob"
  ASSERT_EQ(0, mkfifo("server.log", 0600));
  writeFile("status.txt", std::to_string(stored) + "\n1\nAnn killed Bob");
  int fifo = open("server.log", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  fcntl(fifo, F_SETPIPE_SZ, 1 << 20);
  // The feeder gives up once the program is gone, whenever that is.
  std::atomic<bool> ended = false;
  std::thread feeder([fifo, &ended] {
    std::string text(1 << 20, '\n');
    int64_t left = kEmptyLines;
    std::string tail = "Ann killed Bob\nCy killed Dee\n";
    size_t tailLeft = tail.size();
    while (!ended && (left > 0 || tailLeft > 0)) {
      pollfd writable{fifo, POLLOUT, 0};
      if (poll(&writable, 1, 100) <= 0) continue;
      ssize_t wrote;
      if (left > 0) {
        wrote = write(fifo, text.data(),
                      static_cast<size_t>(std::min<int64_t>(
                          left, static_cast<int64_t>(text.size()))));
        if (wrote > 0) left -= wrote;
      } else {
        wrote = write(fifo, tail.data() + tail.size() - tailLeft, tailLeft);
        if (wrote > 0) tailLeft -= static_cast<size_t>(wrote);
      }
    }
    close(fifo);
  });
  runResult result = runBinary(PROGRAM_PATH, {}, 300);
  ended = true;
  feeder.join();
  ASSERT_EQ(0, result.status) << result.err;
  std::optional<statusFile> status = parseStatus(readFile("status.txt"));
  ASSERT_TRUE(status);
  EXPECT_EQ(stored + 1, status->count);
  EXPECT_EQ("Cy killed Dee", status->lastLine);
  scores::scoreTable onlyTheNewKill;
  scores::credit(onlyTheNewKill, "Cy", "Dee");
  EXPECT_TRUE(scores::listHolds("master.txt", onlyTheNewKill));
}

// --- Out of memory
// ------------------------------------------------------------

#if !defined(__SANITIZE_ADDRESS__)
void limitAddressSpace() {
  rlimit limit{size_t{512} << 20, size_t{512} << 20};
  setrlimit(RLIMIT_AS, &limit);
}
#endif

TEST(failingDiskTest, OutOfMemoryIsReportedAndNothingIsWritten) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer needs more address space than the limit";
#else
  struct Case {
    const char* what;
    void (*prepare)();
    std::string message;
  };
  const Case cases[] = {
      {"rules that double the line thirty times",
       [] {
         std::string rules;
         for (int i = 0; i < 30; ++i) rules += "s/.*/$0$0/\n";
         writeFile("rules.txt", rules);
         writeFile("config.ini", sectionConfig() + "Rewrite = rules.txt\n");
       },
       "Out of memory while processing the server's log"},
      {"a master list of six million players",
       [] {
         std::string list = "Jan  1 2026\n";
         for (int i = 0; i < 6000000; ++i) {
           list += "P" + std::to_string(i) + ":1:1:0\n";
         }
         writeFile("master.txt", list);
       },
       "Out of memory while reading master player list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scopedTempDir dir;
    writeSection();
    datedLog log;
    log.write("Ann killed Bob\n");
    c.prepare();
    std::map<std::string, std::string> before = snapshot();
    runningProgram program(PROGRAM_PATH, {}, {.prepare = limitAddressSpace});
    runResult result = program.finish(120);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(errorLine(c.message), result.err);
    EXPECT_EQ(errorLine(c.message), readFile("ERROR.txt"));
    // The status file is created empty when the section starts; nothing
    // else is written.
    std::map<std::string, std::string> after = snapshot();
    EXPECT_EQ("", after["status.txt"]);
    after.erase("status.txt");
    before.erase("status.txt");
    EXPECT_EQ(before, after);
  }
#endif
}

// --- A FIFO in place of a written file -------------------------------------

// Opening a pipe for writing would wait for a reader, for ever if none
// comes, with the section's folders locked: every file a run writes is
// refused at once when it is a FIFO, and so does the check.
TEST(failingDiskTest, AFifoInPlaceOfAWrittenFileIsRefusedAtOnce) {
  const char* const written[] = {"master.txt",  "daily.txt",  "status.txt",
                                 "master.html", "daily.html", "rating.txt"};
  for (const char* file : written) {
    SCOPED_TRACE(file);
    scopedTempDir dir;
    writeSection({.config = sectionConfig() + "Rating = rating.txt\n"});
    datedLog log;
    log.write("Ann killed Bob\n");
    ASSERT_EQ(0, mkfifo(file, 0600));
    const std::string message = std::string("Not writing ") + file +
                                ": it is a FIFO (named pipe), not a file";
    const runResult result = runBinary(PROGRAM_PATH, {}, 20);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(errorLine(message), result.err);
    const runResult check = runBinary(PROGRAM_PATH, {"--check"}, 20);
    EXPECT_EQ(1, check.status);
    EXPECT_NE(std::string::npos, check.out.find("  error: " + message + "\n"))
        << check.out;
    // The data files are committed together or not at all: a page comes
    // after the commit.
    if (std::string(file) != "status.txt") {
      const bool page = std::string(file).ends_with(".html");
      EXPECT_EQ(page, fileExists("status.txt") &&
                          parseStatus(readFile("status.txt")).has_value());
    }
  }
}

// --- A log that is a FIFO -------------------------------------------------

TEST(failingDiskTest, AFifoLogWithoutAWriterIsRefusedAtOnce) {
  scopedTempDir dir;
  writeSection();
  ASSERT_EQ(0, mkfifo("server.log", 0600));
  runResult result = runBinary(PROGRAM_PATH, {}, 20);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(errorLine("Error opening server.log"), result.err);
  EXPECT_TRUE(result.out.ends_with("Error opening server.log\n")) << result.out;
  EXPECT_FALSE(fileExists("master.txt"));
  EXPECT_FALSE(fileExists("daily.txt"));
}

// A device never ends (/dev/zero) and holds no log: it is refused at once,
// through a link as well.
TEST(failingDiskTest, ADeviceIsNoLog) {
  scopedTempDir dir;
  writeSection();
  ASSERT_EQ(0, symlink("/dev/zero", "server.log"));
  const runResult result = runBinary(PROGRAM_PATH, {}, 20);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(errorLine("Not reading server.log: it is a device, not a log"),
            result.err);
  EXPECT_FALSE(fileExists("master.txt"));
  EXPECT_FALSE(fileExists("status.txt"));
}

// A FIFO log with a writer is read while its writer writes. A stop signal
// ends the read that waits on a quiet writer, and the section commits what
// it read; a second one, should it come before the commit, ends the
// program at once, and the files stand as before the section.
TEST(failingDiskTest, AFifoLogIsReadAndAStopSignalEndsItsWait) {
  for (bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "two signals" : "one signal");
    scopedTempDir dir;
    writeSection();
    ASSERT_EQ(0, mkfifo("server.log", 0600));
    // The writer stays: the read would wait for its next line for ever.
    int fifo = open("server.log", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    const std::string kill = "Ann killed Bob\n";
    ASSERT_EQ(static_cast<ssize_t>(kill.size()),
              write(fifo, kill.data(), kill.size()));
    runningProgram program(PROGRAM_PATH, {"-s", "60"});
    ASSERT_TRUE(
        program.waitForOutput("Processing the server's log ... \n", 1, 30));
    program.signal(SIGTERM);
    // Two signals sent before the first is taken would count as one.
    ASSERT_TRUE(program.signalTaken(SIGTERM));
    if (twice) program.signal(SIGTERM);
    runResult result = program.finish(20, SIGKILL);
    close(fifo);
    scores::scoreTable truth;
    scores::credit(truth, "Ann", "Bob");
    if (result.status == 128 + SIGTERM) {
      EXPECT_TRUE(twice);
      // Killed before or inside its commit: the next run completes or
      // undoes it (and then finds the pipe without a writer); the list
      // holds the kill exactly when the status counts its line.
      runBinary(PROGRAM_PATH, {}, 20);
      const auto status = parseStatus(readFile("status.txt"));
      const bool counted = status.has_value() && status->count == 1;
      if (counted) {
        EXPECT_TRUE(scores::listHolds("master.txt", truth));
      } else {
        // Staged and not committed: none, or the empty file staging opens.
        EXPECT_TRUE(!fileExists("master.txt") ||
                    readFile("master.txt").empty());
      }
    } else {
      EXPECT_EQ(0, result.status);
      EXPECT_EQ(std::string(kSectionLines) + "ALL DONE\n", result.out);
      EXPECT_TRUE(scores::listHolds("master.txt", truth));
    }
    EXPECT_TRUE(noStagedFileLeft());
  }
}

// A run that waits for another run's lock is ended by the first stop
// signal, before it reads anything.
TEST(failingDiskTest, AStopSignalEndsTheWaitForAnotherRun) {
  scopedTempDir dir;
  writeSection();
  datedLog log;
  log.write("Ann killed Bob\n");
  // The other run's lock: the folder itself, as a run takes it.
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(0, flock(folder, LOCK_EX));
  runningProgram program(PROGRAM_PATH, {});
  ASSERT_TRUE(program.waitForOutput("Waiting for another run", 1, 30));
  program.signal(SIGTERM);
  runResult result = program.finish(20, SIGKILL);
  close(folder);
  EXPECT_EQ(0, result.status);
  EXPECT_NE(std::string::npos,
            result.out.find("Stopped while waiting for another run to "
                            "release "))
      << result.out;
  EXPECT_FALSE(fileExists("master.txt"));
  EXPECT_FALSE(fileExists("status.txt"));
}

// --- A reader of the progress lines that goes away ------------------------

TEST(failingDiskTest, ProgressLinesNobodyReadsDoNotStopTheCycle) {
  scopedTempDir dir;
  writeSection();
  datedLog log;
  log.write("Ann killed Bob\n");
  int out[2];
  ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
  close(out[0]);  // as "| head -1" does after its line
  pid_t child = startProgram(PROGRAM_PATH, {}, {.out = out[1]});
  close(out[1]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
  scores::scoreTable truth;
  scores::credit(truth, "Ann", "Bob");
  EXPECT_TRUE(scores::listHolds("master.txt", truth));
  EXPECT_TRUE(scores::listHolds("daily.txt", truth));
  EXPECT_NE(std::string::npos, readFile("daily.html").find("Ann"));
  EXPECT_FALSE(fileExists("ERROR.txt"));
}

}  // namespace

// The end-to-end tests' fixture library: the built program run as a child,
// one section's files, a server log dated by hand, kill lines and the score
// they give, strict readers of list and status files, the bundled example,
// and the rule for tools that are not always installed.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testutil.h"

// --- the built program -------------------------------------------------------

// The progress lines of one section, in order, each with its newline.
extern const char kSectionLines[];

// The usage text of "program", as it prints it.
std::string usageText(const std::string& program);

// How often "part" occurs in "text", the occurrences apart.
size_t countOf(const std::string& text, const std::string& part);

// How startProgram starts a child.
struct childSetup {
  int out = -1;  // the descriptor for its standard output; -1: /dev/null
  int err = -1;  // the descriptor for its standard error; -1: /dev/null
  // The child asks to be traced and stops itself before the program runs.
  bool traced = false;
  // "NAME=value" entries set on top of the test's own environment.
  std::vector<std::string> environment = {};
  // Runs in the child just before the program starts (after the tracing
  // stop, when traced), to change what the program will run under. Like the
  // rest of the child it may only make calls that are safe in the child of a
  // threaded process: system calls, no allocation.
  void (*prepare)() = nullptr;
};

// A "prepare" for childSetup: a mount namespace of its own, where the file
// volume/status.txt lies over status.txt, as a container volume binds one
// file. Where no namespace can be made, the child ends with 77.
void mountVolumeOverStatus();

// Makes the empty files volume/status.txt and status.txt for
// mountVolumeOverStatus; fails the test when it cannot.
void makeStatusVolume();

// Forks and runs "program" with "arguments" in the current directory, as
// "setup" says; returns the child's id. Every array the child needs is built
// before the fork: some tests run threads, and the forked child of a
// threaded process must not allocate.
pid_t startProgram(const std::string& program,
                   const std::vector<std::string>& arguments,
                   const childSetup& setup = {});

struct runResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// A program running as a child, its standard output and error read through
// pipes as they come. A child still running at destruction is killed.
class runningProgram {
 public:
  // Starts "program" as startProgram does with "setup", whose descriptors
  // give way to the pipes.
  runningProgram(const std::string& program,
                 const std::vector<std::string>& arguments,
                 const childSetup& setup = {});
  ~runningProgram();
  runningProgram(const runningProgram&) = delete;
  runningProgram& operator=(const runningProgram&) = delete;

  // Reads the output until standard output holds "text" "times" times;
  // false when the output ends first or "seconds" pass. The limit only keeps
  // a broken program from hanging the test.
  bool waitForOutput(const std::string& text, int times = 1,
                     double seconds = 60);
  // Sends signal "number" to the program.
  void signal(int number);
  // Waits until the program has taken signal "number": it is no longer
  // pending, and a handler has begun to run (one more of the same kind waits
  // until it returns); false when "seconds" pass first.
  bool signalTaken(int number, double seconds = 60);
  // For a program started with childSetup's "traced": runs it until it is
  // about to write "text" to standard output in one write(2), and holds it
  // there, whatever the machine's load; false when it ends first.
  bool holdAtOutput(const std::string& text);
  // Lets a program that holdAtOutput holds run on, no longer traced.
  void release();
  // Reads both streams to their end, waits for the program and returns its
  // exit status and output. "timeoutSeconds" > 0 sends "stop" to a program
  // still running that long after the call, and SIGKILL five seconds later.
  runResult finish(double timeoutSeconds = 0, int stop = SIGTERM);
  // Standard output so far.
  const std::string& out() const { return result.out; }
  // The child's process id, until finish has waited for it.
  pid_t id() const { return child; }

 private:
  // Reads what is there, waiting at most "milliseconds" for it; false once
  // both streams have ended.
  bool readSome(int milliseconds);

  pid_t child = -1;
  int streams[2] = {-1, -1};  // standard output, standard error
  runResult result;
};

// Runs "child", started with childSetup's "traced", under ptrace from its
// exec on, and calls "stopHere" at the entry and at the exit of each of its
// system calls with what ptrace tells of the call. Returns true, the child
// stopped at that call, as soon as "stopHere" does; false when the child
// ends first, its wait status in "status".
bool traceCalls(
    pid_t child,
    const std::function<bool(const __ptrace_syscall_info&)>& stopHere,
    int& status);

// The text (its first 64 bytes at most) that the stopped "child" hands to
// the write(2) whose entry "call" is.
std::string writtenText(pid_t child, const __ptrace_syscall_info& call);

// Runs "program" with "arguments" in the current directory to its end and
// collects its exit status and both output streams. "timeoutSeconds" > 0
// sends "stop" (then SIGKILL five seconds later) to a program that runs
// longer.
runResult runBinary(const std::string& program,
                    const std::vector<std::string>& arguments,
                    double timeoutSeconds = 0, int stop = SIGTERM);

// Runs the built program to its end with volume/status.txt bound over
// status.txt (see mountVolumeOverStatus); status 77 where that cannot be.
runResult runWithStatusVolume();

// --- one section ---------------------------------------------------------

// Three wordings, none of which can be read into another's lines.
extern const char kMessages[];
// Page templates that show every player.
extern const char kMasterTemplate[];
extern const char kDailyTemplate[];

// The configuration of section "[name]": eleven lines, "Expire = 30" the
// last. Its log, status file, lists and pages are server.log, status.txt,
// master.txt, daily.txt, master.html and daily.html, each name after
// "prefix"; every section shares messages.txt, master.tmpl and daily.tmpl.
std::string sectionConfig(const std::string& name = "Arena",
                          const std::string& prefix = "");

// What writeSection writes; the defaults give one working section.
struct sectionFiles {
  std::string config = sectionConfig();
  std::string messages = kMessages;
  std::string masterTemplate = kMasterTemplate;
  std::string dailyTemplate = kDailyTemplate;
};

// Writes config.ini, messages.txt, master.tmpl and daily.tmpl in the current
// directory. The server log is the test's own.
void writeSection(const sectionFiles& files = {});

// Writes the log of one server, "prefix"-server.log, with one kill line, and
// returns the configuration of section "[prefix]", whose own files are named
// after "prefix-".
std::string serverSection(const std::string& prefix);

// A server log that the test writes and dates by hand, one second later at
// every change: the program reads a log only when its time, in whole
// seconds, differs from the one in its status file, and the tests never
// sleep for that. A file that cannot be dated fails the test.
class datedLog {
 public:
  explicit datedLog(std::string path = "server.log", int64_t time = 1765000000);
  // Replaces the log with "content".
  void write(const std::string& content);
  // Adds "text" at the end of the log.
  void append(const std::string& text);
  // Dates the log one step later, as though it had changed: for a log that
  // the test changed by other means, or not at all.
  void touch();
  // The log's time, in seconds since the epoch.
  int64_t time() const { return seconds; }

 private:
  std::string path;
  int64_t seconds;
};

// --- list and status files -----------------------------------------------

// One player line of a list file.
struct listEntry {
  std::string name;
  int64_t kills = 0;
  int64_t deaths = 0;
  int64_t lastSeen = 0;
};

// A list file: its date line and its players, in file order.
struct listFile {
  std::string date;
  std::vector<listEntry> players;
};

// Reads a whole list file as the program writes it: a date line such as
// "Jan  1 2020", then a "name:kills:deaths:lastSeen" line per player, every
// line ended by a newline. A name holds at most 43 bytes, colons included;
// the counts may be negative, the last-seen time may not; no name is there
// twice, ASCII capitals folded. Anything else, a file cut short included,
// gives none and says why in "problem".
std::optional<listFile> parseList(const std::string& content,
                                  std::string* problem = nullptr);

// Passes when "content" reads as a list file; else says why.
testing::AssertionResult isListFile(const std::string& content);

// A status file: how many log lines were read, the log's time then, and
// the first characters of the last line read.
struct statusFile {
  int64_t count = 0;
  int64_t logTime = 0;
  std::string lastLine;
};

// Reads a whole status file as the program writes it: two lines of digits,
// then at most 100 characters of the last log line, without a line end.
// Anything else gives none and says why in "problem".
std::optional<statusFile> parseStatus(const std::string& content,
                                      std::string* problem = nullptr);

// Passes when "content" reads as a status file; else says why.
testing::AssertionResult isStatusFile(const std::string& content);

// Passes when no name in the current directory begins with a dot: the
// program stages every file it writes, and keeps its commit record, under
// hidden names, and a run that committed or gave up leaves none behind.
testing::AssertionResult noStagedFileLeft();

// The status file the program writes after reading "count" lines whose last
// was "lastLine", the log then dated "logTime".
std::string statusText(int64_t count, int64_t logTime,
                       const std::string& lastLine);

// --- kills and the score they give ---------------------------------------

// Every regular file of the current directory but ERROR.txt, by name: what
// a run that must write nothing is compared against.
std::map<std::string, std::string> snapshot();

namespace scores {

// A log line in one of the three wordings of kMessages.
std::string killLine(int wording, const std::string& killer,
                     const std::string& victim);

// Names are compared with the ASCII capitals folded.
std::string folded(std::string_view name);

struct tally {
  int64_t kills = 0;
  int64_t deaths = 0;
  bool operator==(const tally&) const = default;
};

// Kills and deaths by folded player name.
using scoreTable = std::map<std::string, tally>;

void credit(scoreTable& table, const std::string& killer,
            const std::string& victim);
void add(scoreTable& table, const scoreTable& more);

// The kills and deaths of a list file's players.
scoreTable tableOf(const listFile& list);

// The kills and deaths in the list file "path", read as parseList reads
// it; none when it does not read whole, and why in "problem".
std::optional<scoreTable> readTable(const std::string& path,
                                    std::string* problem = nullptr);

// Passes when the list file "path" reads whole and holds exactly "expected";
// else shows both.
testing::AssertionResult listHolds(const std::string& path,
                                   const scoreTable& expected);

}  // namespace scores

// --- the bundled example -------------------------------------------------

// The path of "relative" inside examples/.
std::string examplePath(const std::string& relative);

// Copies the bundled example into the current directory.
void copyExample();

// The example's page template "name" ("master" or "daily"), read from
// examples/ once.
const std::string& exampleTemplate(const std::string& name);

// --- tools that are not always installed ---------------------------------

// The first "name" on the PATH that can be run, or "".
std::string findTool(const std::string& name);

// The path of the first of "names" found on the PATH. Without any, the test
// is skipped with a message naming the Debian package "package" - or fails,
// when the environment sets CI: there every test has to run - and "" comes
// back; the caller then returns.
std::string requireTool(const std::vector<std::string>& names,
                        const std::string& package);

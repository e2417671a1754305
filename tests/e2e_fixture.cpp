// The end-to-end tests' fixture library: running the program, sections,
// dated logs, list and status files, scores, the example and optional tools.
#include "e2e_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

// Runs a program as a child process and collects its exit status and both output streams, and
// builds and checks the files such a run reads and writes. startProgram does the fork and exec;
// runningProgram puts pipes around it, gathers text in readSome and turns the wait status into a
// result in finish. A traced child stops itself first, and traceCalls must then drive it before
// any output can be awaited. The file helpers work in the current directory, and the strict
// parsers feed the score tables that listHolds compares.
extern char** environ;

// --- the built program -------------------------------------------------------

const char kSectionLines[] =
    "Reading the kill file message templates ... \n"
    "Reading previous daily player list ... \n"
    "Reading master player list ... \n"
    "Processing the server's log ... \n"
    "Processing master player list ... \n"
    "Processing today's daily player list ...\n"
    "Writing master list html file ...\n"
    "Writing daily list html file ...\n"
    "Cleaning up ...\n"
    "  delete kill msg\n"
    "   delete master\n"
    "   delete daily\n"
    "   delete server\n"
    "   delete masterHtml\n"
    "   delete dailyHtml\n"
    "   delete config\n";

std::string usageText(const std::string& program) {
  return "Usage: " + program +
         " [OPTION]...\n"
         "\n"
         "  Optional arguments are listed as follows:\n"
         "\n"
         "    -s NUM, --sleep NUM         sleep NUM seconds between checks\n"
         "    -c FILE, --config FILE      use FILE as configuration file\n"
         "\n";
}

// The search resumes behind each match, so "aa" occurs twice in "aaaa", not three times. "part"
// must not be empty: an empty match would never move "at" forward.
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

namespace {

// "PATH=/bin" gives "PATH". An entry without an equals sign is returned whole, because find then
// gives npos and substr takes everything.
std::string_view nameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

// Runs between fork and exec, so it makes plain system calls only. Marking the whole tree private
// comes before the bind: otherwise the new mount could propagate out of this namespace to the one
// the tests run in. The paths are relative, and both files must exist already, since a bind mount
// needs a source and a target.
void mountVolumeOverStatus() {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("volume/status.txt", "status.txt", nullptr, MS_BIND, nullptr) !=
          0) {
    // _exit rather than exit: the child must not run the test process's exit handlers or flush its
    // copied stdio buffers.
    _exit(77);
  }
}

void makeStatusVolume() {
  ASSERT_EQ(0, mkdir("volume", 0755));
  writeFile("volume/status.txt", "");
  writeFile("status.txt", "");
}

pid_t startProgram(const std::string& program,
                   const std::vector<std::string>& arguments,
                   const childSetup& setup) {
  // execve takes pointers to non-const characters but leaves the strings alone. These pointers
  // borrow from "program" and "arguments", which outlive the fork here.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  // The test's environment, with the entries of "setup" in place of those
  // of the same name.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced =
        std::any_of(setup.environment.begin(), setup.environment.end(),
                    [&](const std::string& mine) {
                      return nameOf(mine) == nameOf(*entry);
                    });
    if (!replaced) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), setup.environment.begin(),
                 setup.environment.end());
  std::vector<char*> envp;
  // Pointers are taken only once "entries" is complete. Growing the vector later could move the
  // strings and leave these pointers dangling.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Close-on-exec: the program keeps only its standard streams.
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) std::abort();
  const int out = setup.out >= 0 ? setup.out : null;
  const int err = setup.err >= 0 ? setup.err : null;

  pid_t child = fork();
  if (child == 0) {
    // Only calls that are safe in the child of a threaded process.
    dup2(out, 1);
    dup2(err, 2);
    if (setup.traced) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
      // The parent's first waitpid in traceCalls collects this stop. The child goes no further
      // until the tracer resumes it, so options can be set before the program is loaded.
      raise(SIGSTOP);
    }
    if (setup.prepare != nullptr) setup.prepare();
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve failed. 127 is also what a shell reports for a command it cannot
    // find.
    _exit(127);
  }
  // The child has its own copy of this descriptor, so closing the parent's cannot disturb it.
  close(null);
  if (child < 0) std::abort();
  return child;
}

runningProgram::runningProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const childSetup& setup) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  // A copy, because "setup" is const and its two descriptors have to be replaced by the pipes'
  // write ends.
  childSetup piped = setup;
  piped.out = out[1];
  piped.err = err[1];
  child = startProgram(program, arguments, piped);
  // The parent must drop its write ends. While it held them, reading would never meet the end of
  // the stream, and finish would loop forever.
  close(out[1]);
  close(err[1]);
  streams[0] = out[0];
  streams[1] = err[0];
}

// SIGKILL also ends a child that is stopped or traced, so the waitpid cannot hang on one held by
// holdAtOutput. Whoever has already waited for the child sets "child" to -1, which keeps this from
// signalling an id that the system may have reused.
runningProgram::~runningProgram() {
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  for (int stream : streams) {
    if (stream >= 0) close(stream);
  }
}

// Makes at most one read per open stream, so callers loop over it. A timeout with nothing to read
// still returns true: false means that both streams are closed, not that no text came.
bool runningProgram::readSome(int milliseconds) {
  if (streams[0] < 0 && streams[1] < 0) return false;
  pollfd ready[2] = {{streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}};
  // A negative descriptor is left out by poll; an interrupted poll reads
  // nothing this time.
  if (poll(ready, 2, milliseconds) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: when the writer is gone, poll may report only a hangup,
      // and the read below is what then finds the end.
      if (streams[i] < 0 || ready[i].revents == 0) continue;
      char chunk[65536];
      ssize_t got = read(streams[i], chunk, sizeof chunk);
      // End of stream and a read error are treated alike: the stream is closed and marked -1,
      // which poll then ignores.
      if (got <= 0) {
        close(streams[i]);
        streams[i] = -1;
      } else {
        (i == 0 ? result.out : result.err)
            .append(chunk, static_cast<size_t>(got));
      }
    }
  }
  return streams[0] >= 0 || streams[1] >= 0;
}

// Counts over everything read so far, including text from before this call, so waiting for a
// second occurrence takes "times" 2, not another call with 1. The text is searched afresh each
// time because a match may be split between two reads.
bool runningProgram::waitForOutput(const std::string& text, int times,
                                   double seconds) {
  auto until =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (countOf(result.out, text) < static_cast<size_t>(times)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Slices of at most 100 ms, shortened near the deadline. A remainder below one millisecond is
    // rounded down to zero and counts as time passed.
    if (!readSome(static_cast<int>(std::min<int64_t>(left.count(), 100)))) {
      return countOf(result.out, text) >= static_cast<size_t>(times);
    }
  }
  return true;
}

void runningProgram::signal(int number) {
  if (child > 0) kill(child, number);
}

bool runningProgram::signalTaken(int number, double seconds) {
  auto until =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Signal n is bit n - 1 in the kernel's masks: SIGTERM, 15, gives 1 << 14, or 4000 in hex.
  const uint64_t bit = uint64_t{1} << (number - 1);
  // The check comes before the clock, so even "seconds" of 0 looks once.
  do {
    // The signals pending for the process and for its main thread, in hex.
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    bool pending = false;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:")) {
        // Both labels are seven characters long, so substr(7) leaves the tab and the hex mask;
        // stoull skips the blank.
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit);
      }
    }
    if (!pending) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Needs a child that is still at its own first stop, so it comes before any waitForOutput or
// finish. "text" must equal the whole write, not a part of it, and can be at most 64 bytes,
// because writtenText returns no more.
bool runningProgram::holdAtOutput(const std::string& text) {
  int status = 0;
  auto writesText = [&](const __ptrace_syscall_info& call) {
    // The kind of stop is tested first: "entry" is one member of a union and holds meaningful
    // values only at a system call's entry.
    return call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == SYS_write &&
           call.entry.args[0] == 1 && writtenText(child, call) == text;
  };
  if (traceCalls(child, writesText, status)) return true;
  // Ended, and waited for.
  child = -1;
  // An exit code is kept as it is; death by signal 15 becomes 143, as a shell would report it.
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

void runningProgram::release() {
  // The program is stopped at the entry of its write, so detaching lets that very write go ahead.
  // The final 0 means that no signal is delivered with it.
  if (child > 0) ptrace(PTRACE_DETACH, child, nullptr, 0);
}

bool traceCalls(
    pid_t child,
    const std::function<bool(const __ptrace_syscall_info&)>& stopHere,
    int& status) {
  waitpid(child, &status, 0);  // its own SIGSTOP
  if (!WIFSTOPPED(status)) {
    ADD_FAILURE() << "the program cannot be traced here";
    return false;
  }
  // TRACESYSGOOD sets bit 0x80 in system call stops, which tells them from a real SIGTRAP.
  // TRACEEXEC makes the exec a separate event, and EXITKILL ends the child should the test process
  // die while tracing.
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  bool execed = false;
  int deliver = 0;
  for (;;) {
    // Runs the child to its next system call entry or exit, or to a signal. "deliver" is cleared
    // right after, so each caught signal is handed on once; without handing it on, the tracer
    // would swallow it.
    ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
    deliver = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
      return false;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // The exec starts the trace; any other stop is a signal to hand on.
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
        execed = true;
      } else {
        deliver = WSTOPSIG(status);
      }
      continue;
    }
    // Passes over calls made before the exec, such as those of "prepare", and the entry of execve
    // itself. The first call that stopHere sees is the exit of that execve.
    if (!execed) continue;
    __ptrace_syscall_info call{};
    // For this request the address argument is the buffer's size, not an address in the child.
    ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call);
    if (stopHere(call)) return true;
  }
}

std::string writtenText(pid_t child, const __ptrace_syscall_info& call) {
  char text[64] = {};
  // At the entry of write, args[1] is the buffer's address and args[2] its length. That address
  // belongs to the child, so the bytes have to be fetched across processes.
  size_t length = std::min<size_t>(call.entry.args[2], sizeof text);
  iovec local{text, length};
  iovec remote{reinterpret_cast<void*>(call.entry.args[1]), length};
  ssize_t got = process_vm_readv(child, &local, 1, &remote, 1, 0);
  // A failed read and an empty write both give an empty string.
  return got > 0 ? std::string(text, static_cast<size_t>(got)) : "";
}

// Waits for the end of the streams first and for the process second. Waiting first could deadlock:
// a program that fills a pipe blocks until someone reads it. With a timeout of 2, "stop" goes out
// once 2 seconds have passed and SIGKILL once 7 have, each checked about every 50 ms.
runResult runningProgram::finish(double timeoutSeconds, int stop) {
  auto start = std::chrono::steady_clock::now();
  bool stopSent = false, killSent = false;
  while (readSome(50)) {
    if (timeoutSeconds <= 0) continue;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    if (!stopSent && elapsed > timeoutSeconds) {
      signal(stop);
      stopSent = true;
    } else if (stopSent && !killSent && elapsed > timeoutSeconds + 5) {
      signal(SIGKILL);
      killSent = true;
    }
  }
  // A program that ended under holdAtOutput has been waited for.
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
    child = -1;
    result.status =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return result;
}

runResult runBinary(const std::string& program,
                    const std::vector<std::string>& arguments,
                    double timeoutSeconds, int stop) {
  return runningProgram(program, arguments).finish(timeoutSeconds, stop);
}

// makeStatusVolume has to run first: without its two files the bind fails and the child ends with
// 77.
runResult runWithStatusVolume() {
  return runningProgram(PROGRAM_PATH, {}, {.prepare = mountVolumeOverStatus})
      .finish();
}

// --- one section ---------------------------------------------------------

const char kMessages[] =
    "[name1] killed [name2]\n"
    "[name2] was fragged by [name1]\n"
    "[name1] hit [name2] with a rail\n";

const char kMasterTemplate[] =
    "<ol>\n<loop>\n<li><name> <kill>/<death></li>\n</loop>\n</ol>\n";
const char kDailyTemplate[] = "<ul>\n<loop>\n<li><name></li>\n</loop>\n</ul>\n";

// With prefix "a-" the list line is "List = a-master.txt", while "Msg = messages.txt" stays as it
// is, being shared by the sections.
std::string sectionConfig(const std::string& name, const std::string& prefix) {
  struct setting {
    const char* key;
    const char* file;
    bool own;  // the section's own file, named after the prefix
  };
  static const setting kSettings[] = {
      {"List", "master.txt", true},       {"Daily", "daily.txt", true},
      {"Log", "server.log", true},        {"Msg", "messages.txt", false},
      {"ListTmpl", "master.tmpl", false}, {"DailyTmpl", "daily.tmpl", false},
      {"HtmList", "master.html", true},   {"HtmDaily", "daily.html", true},
      {"Status", "status.txt", true}};
  std::string config = "[" + name + "]\n";
  for (const setting& s : kSettings) {
    config +=
        std::string(s.key) + " = " + (s.own ? prefix : "") + s.file + "\n";
  }
  return config + "Expire = 30\n";
}

void writeSection(const sectionFiles& files) {
  writeFile("config.ini", files.config);
  writeFile("messages.txt", files.messages);
  writeFile("master.tmpl", files.masterTemplate);
  writeFile("daily.tmpl", files.dailyTemplate);
}

// Only the log is written here. The returned configuration still has to reach config.ini, for
// instance through writeSection, and the texts of several servers can be joined for that.
std::string serverSection(const std::string& prefix) {
  writeFile(prefix + "-server.log", "Ann killed Bob\n");
  return sectionConfig(prefix, prefix + "-");
}

// Touches no file. The first write or append dates the log one second after "time", so the default
// start gives 1765000001.
datedLog::datedLog(std::string path, int64_t time)
    : path(std::move(path)), seconds(time) {}

void datedLog::write(const std::string& content) {
  writeFile(path, content);
  // Dating comes last, since writing sets the modification time to the present.
  touch();
}

void datedLog::append(const std::string& text) {
  appendFile(path, text);
  touch();
}

void datedLog::touch() { EXPECT_TRUE(setModificationTime(path, ++seconds)); }

// --- list and status files -----------------------------------------------

namespace {

// Empty text is no number, which also makes readNumber refuse a lone minus sign.
bool isDigits(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads "text" whole as a decimal number, with a minus sign if
// "mayBeNegative".
bool readNumber(std::string_view text, bool mayBeNegative, int64_t& value) {
  std::string_view digits = text;
  if (mayBeNegative && digits.starts_with('-')) digits.remove_prefix(1);
  if (!isDigits(digits)) return false;
  // The conversion still decides about range: digits too large for int64_t set an error and the
  // number is refused.
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "Jan  1 2020": a month, the day padded with a blank, the year.
bool isDateLine(std::string_view line) {
  static const std::string_view kMonths =
      "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (line.size() != 11) return false;
  bool month = false;
  // Steps of three compare whole month names only, so "anF", which straddles two of them, does not
  // match.
  for (size_t m = 0; m < kMonths.size(); m += 3) {
    month = month || line.substr(0, 3) == kMonths.substr(m, 3);
  }
  bool day = (line[4] == ' ' || (line[4] >= '1' && line[4] <= '3')) &&
             isDigits(line.substr(5, 1));
  return month && line[3] == ' ' && day && line[6] == ' ' &&
         isDigits(line.substr(7, 4));
}

}  // namespace

std::optional<listFile> parseList(const std::string& content,
                                  std::string* problem) {
  auto fail = [&](const std::string& why) -> std::optional<listFile> {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  size_t dateEnd = content.find('\n');
  if (dateEnd == std::string::npos ||
      !isDateLine(std::string_view(content).substr(0, dateEnd))) {
    return fail("no date line");
  }
  // With this settled, the search for each line's end below cannot fail. A date line alone passes
  // and gives a list without players.
  if (content.back() != '\n') return fail("no newline at the end");
  listFile list;
  list.date = content.substr(0, dateEnd);
  std::set<std::string> names;
  for (size_t at = dateEnd + 1; at < content.size();) {
    size_t end = content.find('\n', at);
    std::string_view line(content.data() + at, end - at);
    at = end + 1;
    // The counts are the last three fields: a name may hold colons.
    size_t third = line.rfind(':');
    // Works backwards from the end: in "a:b:3:1:1700" the three colons found lie before 1700, 1
    // and 3, which leaves "a:b" as the name. A colon at position 0 ends the search, since
    // subtracting 1 would wrap round to npos and start again from the end.
    size_t second = third == 0 || third == std::string_view::npos
                        ? std::string_view::npos
                        : line.rfind(':', third - 1);
    size_t first = second == 0 || second == std::string_view::npos
                       ? std::string_view::npos
                       : line.rfind(':', second - 1);
    listEntry entry;
    // The test of "first" must stay in front: the substr calls after it rely on all three colons
    // having been found.
    if (first == std::string_view::npos ||
        !readNumber(line.substr(first + 1, second - first - 1), true,
                    entry.kills) ||
        !readNumber(line.substr(second + 1, third - second - 1), true,
                    entry.deaths) ||
        !readNumber(line.substr(third + 1), false, entry.lastSeen)) {
      return fail("bad player line \"" + std::string(line) + "\"");
    }
    // The name starts the line, so the position of its closing colon is also its length in bytes.
    if (first > 43) {
      return fail("a name of more than 43 bytes: \"" + std::string(line) +
                  "\"");
    }
    entry.name = line.substr(0, first);
    // "Ann" and "ANN" collide here, while the entry keeps the spelling in the file.
    if (!names.insert(scores::folded(entry.name)).second) {
      return fail("twice: " + entry.name);
    }
    list.players.push_back(std::move(entry));
  }
  return list;
}

testing::AssertionResult isListFile(const std::string& content) {
  std::string problem;
  if (!parseList(content, &problem)) {
    return testing::AssertionFailure() << problem;
  }
  return testing::AssertionSuccess();
}

// "12\n1765000001\nAnn killed Bob" gives count 12, that time and the kill line. The last part may
// be empty, but the newline before it may not be missing.
std::optional<statusFile> parseStatus(const std::string& content,
                                      std::string* problem) {
  std::string_view text(content);
  size_t first = text.find('\n');
  size_t second =
      first == std::string_view::npos ? first : text.find('\n', first + 1);
  statusFile status;
  // The order matters: the later conditions use "first" and "second" and are evaluated only when
  // both newlines exist.
  if (second == std::string_view::npos ||
      !readNumber(text.substr(0, first), false, status.count) ||
      !readNumber(text.substr(first + 1, second - first - 1), false,
                  status.logTime) ||
      text.size() - second - 1 > 100 ||
      text.find('\n', second + 1) != std::string_view::npos) {
    if (problem != nullptr) *problem = "bad status file: " + content;
    return std::nullopt;
  }
  status.lastLine = content.substr(second + 1);
  return status;
}

testing::AssertionResult isStatusFile(const std::string& content) {
  std::string problem;
  if (!parseStatus(content, &problem)) {
    return testing::AssertionFailure() << problem;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult noStagedFileLeft() {
  std::string left;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    // directory_iterator leaves out "." and "..", so a leading dot here belongs to a real entry.
    if (name[0] == '.') left += " " + name;
  }
  if (!left.empty())
    return testing::AssertionFailure() << "left behind:" << left;
  return testing::AssertionSuccess();
}

std::string statusText(int64_t count, int64_t logTime,
                       const std::string& lastLine) {
  // Cut to the same 100 characters that parseStatus allows; no newline follows them.
  return std::to_string(count) + "\n" + std::to_string(logTime) + "\n" +
         lastLine.substr(0, 100);
}

// --- kills and the score they give ---------------------------------------

std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "ERROR.txt") {
      files[name] = readFile(name);
    }
  }
  return files;
}

namespace scores {

std::string killLine(int wording, const std::string& killer,
                     const std::string& victim) {
  // The remainder lets a test pass a running counter: 0, 1 and 2 give the three wordings, and 3
  // starts over.
  switch (wording % 3) {
    case 0:
      return killer + " killed " + victim;
    case 1:
      return victim + " was fragged by " + killer;
    default:
      return killer + " hit " + victim + " with a rail";
  }
}

// Plain ranges rather than tolower keep the result independent of the locale, and bytes outside
// ASCII pass unchanged.
std::string folded(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// A player not yet in the table starts from zero. Someone who kills himself gets one kill and one
// death on the same entry.
void credit(scoreTable& table, const std::string& killer,
            const std::string& victim) {
  ++table[folded(killer)].kills;
  ++table[folded(victim)].deaths;
}

// Names are used as they stand, so both tables must have folded keys already, as those from credit
// and tableOf do.
void add(scoreTable& table, const scoreTable& more) {
  for (const auto& [name, counts] : more) {
    table[name].kills += counts.kills;
    table[name].deaths += counts.deaths;
  }
}

scoreTable tableOf(const listFile& list) {
  scoreTable table;
  for (const listEntry& player : list.players) {
    // Assigns instead of adding; parseList has refused names that fold alike, so no entry of a
    // parsed list overwrites another.
    table[folded(player.name)] = {player.kills, player.deaths};
  }
  return table;
}

namespace {

// "name kills/deaths" per player, for failure messages.
std::string show(const scoreTable& table) {
  std::string text;
  for (const auto& [name, counts] : table) {
    text += name + " " + std::to_string(counts.kills) + "/" +
            std::to_string(counts.deaths) + "\n";
  }
  return text;
}

}  // namespace

std::optional<scoreTable> readTable(const std::string& path,
                                    std::string* problem) {
  std::optional<listFile> list = parseList(readFile(path), problem);
  if (!list) return std::nullopt;
  return tableOf(*list);
}

// Compares through the table, so the date line, the last-seen times, the players' order and the
// case of their names make no difference. A player with 0/0 does count: he must be in both.
testing::AssertionResult listHolds(const std::string& path,
                                   const scoreTable& expected) {
  std::string problem;
  std::optional<scoreTable> players = readTable(path, &problem);
  if (!players) return testing::AssertionFailure() << path << ": " << problem;
  if (*players != expected) {
    return testing::AssertionFailure() << path << " holds\n"
                                       << show(*players) << "but expected\n"
                                       << show(expected);
  }
  return testing::AssertionSuccess();
}

}  // namespace scores

// --- the bundled example -------------------------------------------------

std::string examplePath(const std::string& relative) {
  return std::string(EXAMPLES_DIR) + "/" + relative;
}

void copyExample() {
  // Without an overwrite option, copy throws when a file of the same name is already there, so
  // this belongs before the test changes any example file.
  std::filesystem::copy(EXAMPLES_DIR, ".",
                        std::filesystem::copy_options::recursive);
}

// The returned reference stays good as more templates are read, because a map does not move its
// elements on insertion.
const std::string& exampleTemplate(const std::string& name) {
  static std::map<std::string, std::string> read;
  auto found = read.find(name);
  if (found == read.end()) {
    found =
        read.emplace(name, readFile(examplePath(name + ".tmpl.html"))).first;
  }
  return found->second;
}

// --- tools that are not always installed ---------------------------------

std::string findTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Without a PATH, the shell's default.
  std::istringstream folders(path != nullptr ? path : "/bin:/usr/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = folder + "/" + name;
    struct stat info;
    // Directories often have the execute bit too, so access alone would accept a folder named like
    // the tool.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// Names are tried in order, so the preferred tool goes first.
std::string requireTool(const std::vector<std::string>& names,
                        const std::string& package) {
  std::string wanted;
  for (const std::string& name : names) {
    std::string path = findTool(name);
    if (!path.empty()) return path;
    wanted += (wanted.empty() ? "" : " or ") + name;
  }
  const std::string message =
      "needs " + wanted + " (Debian package " + package + ")";
  if (std::getenv("CI") != nullptr) {
    // FAIL and GTEST_SKIP return from the function they stand in without a value, which a function
    // returning a string cannot do. Inside a lambda they leave only the lambda, which is why the
    // caller has to check for "" and return.
    [&] { FAIL() << message << "; CI is set, where no test may be skipped"; }();
  } else {
    [&] { GTEST_SKIP() << message; }();
  }
  return "";
}

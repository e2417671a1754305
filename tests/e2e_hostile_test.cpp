// End-to-end: the built program under hostile input. Every failure ends the
// program with its exact message and leaves every data file as it was; odd
// bytes, huge lines and long names are read without harm.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "errorlog.h"
#include "testutil.h"

namespace {

// Eleven lines; a line appended to it is line 12.
const char kConfig[] =
    "[Arena]\n"
    "List = master.txt\n"
    "Daily = daily.txt\n"
    "Log = server.log\n"
    "Msg = kill.txt\n"
    "ListTmpl = list.tmpl\n"
    "DailyTmpl = daily.tmpl\n"
    "HtmList = list.html\n"
    "HtmDaily = daily.html\n"
    "Status = status.txt\n"
    "Expire = 30\n";

const char kTemplate[] =
    "<ul>\n<loop>\n<li><rank> <name> <kill>/<death> <percent></li>\n"
    "</loop>\n</ul>\n";

const std::string kMiB(1 << 20, 'x');

// Every regular file of the current directory but ERROR.txt, by name.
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

void remove(const std::string& path) { std::filesystem::remove(path); }

// Puts a directory where the file "path" was.
void makeDirectory(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
}

void setLogTime(int64_t seconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), 0},
                       {static_cast<time_t>(seconds), 0}};
  utimensat(AT_FDCWD, "server.log", times, 0);
}

// Appends "text" to the server log and makes it newer than any status.
void appendLog(const std::string& text) {
  writeFile("server.log", readFile("server.log") + text);
  setLogTime(2000000000);
}

bool isNumber(std::string_view text, bool mayBeNegative) {
  if (mayBeNegative && !text.empty() && text[0] == '-') text.remove_prefix(1);
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A list file: a date line, then "name:kills:deaths:lastSeen" lines whose
// name holds at most 43 bytes, every line ended by a newline.
testing::AssertionResult isListFile(const std::string& content) {
  if (content.size() < 12 || content[11] != '\n' || content.back() != '\n') {
    return testing::AssertionFailure() << "no date line or cut short";
  }
  std::string_view rest(content);
  rest.remove_prefix(12);
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(line.size() + 1);
    size_t last = line.rfind(':');
    size_t middle = last == 0 || last == std::string_view::npos
                        ? std::string_view::npos
                        : line.rfind(':', last - 1);
    size_t first = middle == 0 || middle == std::string_view::npos
                       ? std::string_view::npos
                       : line.rfind(':', middle - 1);
    if (first == std::string_view::npos || first > 43 ||
        !isNumber(line.substr(first + 1, middle - first - 1), true) ||
        !isNumber(line.substr(middle + 1, last - middle - 1), true) ||
        !isNumber(line.substr(last + 1), false)) {
      return testing::AssertionFailure() << "bad player line: " << line;
    }
  }
  return testing::AssertionSuccess();
}

// A status file: two number lines and at most 100 characters of the last
// log line, without a line end.
testing::AssertionResult isStatusFile(const std::string& content) {
  size_t first = content.find('\n');
  size_t second =
      first == std::string::npos ? first : content.find('\n', first + 1);
  if (second == std::string::npos ||
      !isNumber(std::string_view(content).substr(0, first), false) ||
      !isNumber(std::string_view(content).substr(first + 1, second - first - 1),
                false) ||
      content.size() - second - 1 > 100 ||
      content.find('\n', second + 1) != std::string::npos) {
    return testing::AssertionFailure() << "bad status file: " << content;
  }
  return testing::AssertionSuccess();
}

class hostileTest : public tempDirTest {
 protected:
  // One working server: a first run credits "Ann killed Bob"; then the log
  // gets "Cy killed Dee", which the next run has to credit.
  void setUpServer() {
    writeFile("config.ini", kConfig);
    writeFile("kill.txt", "[name1] killed [name2]\n");
    writeFile("list.tmpl", kTemplate);
    writeFile("daily.tmpl", kTemplate);
    writeFile("server.log", "Ann killed Bob\n");
    setLogTime(1000000000);
    runResult first = run({});
    ASSERT_EQ(0, first.status) << first.out << first.err;
    appendLog("Cy killed Dee\n");
  }

  runResult run(const std::vector<std::string>& arguments) {
    return runBinary(PROGRAM_PATH, arguments, 60);
  }
};

// Where a failure ends the section. The lists and the status file are
// committed together before the pages are written, so a failing page finds
// them replaced, whole; a failing daily page also finds the master page
// written.
enum failurePoint { kBeforeCommit, kMasterPage, kDailyPage };

TEST_F(hostileTest, EveryFailureReportsItsMessageAndKeepsEveryFile) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::string message;  // empty: the usage text
    failurePoint point = kBeforeCommit;
    std::vector<std::string> arguments = {};
    bool onStandardOutput = false;  // the message is printed there too
    rlim_t fileSizeLimit = RLIM_INFINITY;
  };
  auto appendConfig = [](std::string text) {
    return [text] { writeFile("config.ini", kConfig + text); };
  };
  const Case cases[] = {
      {"missing config", [] { remove("config.ini"); },
       "config.ini ==> Cannot open config file!"},
      // A directory opens but reads as nothing; it is refused like a
      // missing file rather than read as an empty configuration.
      {"config is a directory", [] { makeDirectory("config.ini"); },
       "config.ini ==> Cannot open config file!"},
      {"missing kill-message file", [] { remove("kill.txt"); },
       "Cannot open kill.txt"},
      {"kill-message file is a directory", [] { makeDirectory("kill.txt"); },
       "Cannot open kill.txt"},
      {"missing server log",
       [] { remove("server.log"); },
       "Error opening server.log",
       kBeforeCommit,
       {},
       true},
      {"server log is a directory",
       [] { makeDirectory("server.log"); },
       "Error opening server.log",
       kBeforeCommit,
       {},
       true},
      {"master list is a directory", [] { makeDirectory("master.txt"); },
       "Error opening master.txt"},
      {"daily list is a directory", [] { makeDirectory("daily.txt"); },
       "Error opening daily.txt"},
      {"status file is a directory", [] { makeDirectory("status.txt"); },
       "Cannot open status.txt"},
      {"status file in a missing folder",
       appendConfig("Status = gone/status.txt\n"),
       "Cannot open gone/status.txt"},
      {"a list that cannot be written whole",
       [] {},
       "Error writing master.txt",
       kBeforeCommit,
       {},
       false,
       64},
      {"setting without a value", appendConfig("Colour\n"),
       "config.ini ==> Missing VALUE on line 12!"},
      {"unknown setting", appendConfig("Colour = red\n"),
       "config.ini ==> Unknown variable 'Colour' on line 12"},
      {"missing setting",
       [] {
         std::string config = kConfig;
         writeFile("config.ini", config.substr(0, config.find("Expire")));
       },
       "config.ini ==> 'Expired' required before line 10"},
      {"the status file over the server log",
       appendConfig("Status = ./server.log\n"),
       "config.ini ==> 'Log' and 'Status' name the same file before line 12"},
      {"a NUL byte hiding a shared file",
       appendConfig(std::string("List = new.txt\nDaily = new.txt\0x\n", 33)),
       "config.ini ==> 'List' and 'Daily' name the same file before line 13"},
      {"missing master template", [] { remove("list.tmpl"); },
       "Cannot open list.tmpl", kMasterPage},
      {"master template is a directory", [] { makeDirectory("list.tmpl"); },
       "Cannot open list.tmpl", kMasterPage},
      {"missing daily template", [] { remove("daily.tmpl"); },
       "Cannot open daily.tmpl", kDailyPage},
      {"daily template is a directory", [] { makeDirectory("daily.tmpl"); },
       "Cannot open daily.tmpl", kDailyPage},
      {"master page is a directory", [] { makeDirectory("list.html"); },
       "Cannot open list.html error=21", kMasterPage},
      {"daily page is a directory", [] { makeDirectory("daily.html"); },
       "Cannot open daily.html error=21", kDailyPage},
      {"option without its value", [] {}, "", kBeforeCommit, {"-c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scopedTempDir dir;
    setUpServer();
    c.breakIt();
    std::map<std::string, std::string> before = snapshot();

    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = c.fileSizeLimit;
    // An ignored SIGXFSZ stays ignored in the program: a write past the
    // limit fails instead of killing it.
    auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    runResult result = run(c.arguments);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(1, result.status);
    if (c.message.empty()) {
      EXPECT_EQ(usageText(PROGRAM_PATH), result.out);
      EXPECT_EQ("", result.err);
      EXPECT_FALSE(fileExists("ERROR.txt"));
    } else {
      const std::string line = "[" + dateStamp() + "] " + c.message + "\n";
      EXPECT_EQ(line, readFile("ERROR.txt"));
      EXPECT_EQ(line, result.err);
      const std::string shown = c.message + "\n";
      EXPECT_EQ(c.onStandardOutput, result.out.size() >= shown.size() &&
                                        result.out.ends_with(shown))
          << result.out;
    }
    // Nothing written but what the stages before the failure wrote, and
    // that whole; nothing cut, no temporary file left.
    std::map<std::string, std::string> after = snapshot();
    std::vector<std::string> written;
    if (c.point != kBeforeCommit) {
      written = {"master.txt", "daily.txt", "status.txt"};
      EXPECT_TRUE(isStatusFile(after["status.txt"]));
      EXPECT_TRUE(after["status.txt"].starts_with("2\n"));
    }
    if (c.point == kDailyPage) written.push_back("list.html");
    for (const std::string& name : written) {
      if (name.ends_with(".txt") && name != "status.txt") {
        EXPECT_TRUE(isListFile(after[name])) << name;
      }
      if (name != "status.txt") {
        EXPECT_NE(std::string::npos, after[name].find("Cy")) << name;
      }
      before.erase(name);
      after.erase(name);
    }
    EXPECT_EQ(before, after);
  }
}

TEST_F(hostileTest, HostileContentIsReadWithoutHarm) {
  std::mt19937 random(7);
  auto junk = [&random](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  const std::string name43(43, 'A');
  const std::string name44 = std::string(42, 'B') + "\xc3\xa9";
  struct Case {
    const char* name;
    std::function<void()> feed;
    std::vector<std::string> credited;  // list lines that must begin so
    std::string message = "";           // a designed failure, if any
    // Text that each page must hold; the default: the new player's row.
    std::map<std::string, std::string> pages = {
        {"list.html", " Cy 1/0 100.00</li>\n"},
        {"daily.html", " Cy 1/0 100.00</li>\n"}};
  };
  const Case cases[] = {
      {"binary junk in the log",
       [&] { appendLog(junk(200000) + "\nEve killed Fay\n"); },
       {"Cy:1:0:", "Eve:1:0:"}},
      {"NUL bytes in the names",
       [] { appendLog(std::string("N\0l killed Z\0z\n", 15)); },
       {"Cy:1:0:", std::string("N\0l:1:0:", 8), std::string("Z\0z:0:1:", 8)}},
      {"a line of 1 MiB in the log",
       [] { appendLog(kMiB + " killed " + kMiB + "\nEve killed Fay\n"); },
       {"Cy:1:0:", "Eve:1:0:"}},
      {"names of 43 and 44 bytes",
       [&] { appendLog(name43 + " killed " + name44 + "\n"); },
       {name43 + ":1:0:", std::string(42, 'B') + ":0:1:"}},
      {"names cut to 43 bytes are one player",
       [&] {
         appendLog(name43 + "x killed Bob\n" + name43 + "yz killed Bob\n");
       },
       {name43 + ":2:0:", "Bob:0:3:"}},
      {"bytes that are not UTF-8",
       [] { appendLog("\xff\xfe killed \xc3\n"); },
       {"\xff\xfe:1:0:", "\xc3:0:1:"}},
      {"junk and a line of 1 MiB in the kill-message file",
       [&] {
         writeFile("kill.txt", junk(5000) + "\n" + kMiB + "\n" +
                                   "[name1] killed [name2]\n" + junk(5000));
       },
       {"Cy:1:0:"}},
      {"NUL bytes in the kill-message file",
       [] {
         writeFile("kill.txt", std::string("[name1]\0slew [name2]\n", 21) +
                                   "[name1] killed [name2]\n");
         // The first text must be followed by a first delimiter too.
         appendLog(std::string("Eve\0slew\0Fay\n", 13));
       },
       {"Cy:1:0:", "Eve:1:0:", "Fay:0:1:"}},
      {"junk and a line of 1 MiB in the list files",
       [&] {
         writeFile("master.txt",
                   readFile("master.txt") + kMiB + ":1:2:0\n" + junk(20000));
         writeFile("daily.txt", junk(20000));
       },
       {"Cy:1:0:"}},
      // Where the scan resumes depends on what the junk reads as.
      {"junk in the status file",
       [&] { writeFile("status.txt", junk(3000)); },
       {},
       "",
       {}},
      {"a line of 1 MiB in the templates",
       [] {
         writeFile("list.tmpl", kMiB + "\n" + kTemplate);
         writeFile("daily.tmpl", "<loop>\n" + kMiB + "\n</loop>\n");
       },
       {"Cy:1:0:"},
       "",
       // A block keeps ten pieces of 99 characters.
       {{"list.html", kMiB + "\n<ul>\n"},
        {"daily.html", std::string(990, 'x') + std::string(990, 'x')}}},
      {"junk in the templates",
       [&] {
         writeFile("list.tmpl", junk(20000));
         writeFile("daily.tmpl", "<loop>\n" + junk(20000));
       },
       {"Cy:1:0:"},
       "",
       {}},
      {"blanks of 1 MiB and NUL bytes in the config",
       [] {
         writeFile("config.ini", std::string(1 << 20, ' ') + "\n" + kConfig +
                                     std::string("Msg = kill.txt\0junk\n", 20));
       },
       {"Cy:1:0:"}},
      {"a comment of 1 MiB in the config goes on as settings",
       [] { writeFile("config.ini", "#" + kMiB + "\n" + kConfig); },
       {},
       "config.ini ==> Missing VALUE on line 2!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scopedTempDir dir;
    setUpServer();
    c.feed();
    const std::map<std::string, std::string> before = snapshot();
    runResult result = run({});
    if (!c.message.empty()) {
      EXPECT_EQ(1, result.status);
      EXPECT_EQ("[" + dateStamp() + "] " + c.message + "\n", result.err);
      EXPECT_EQ(before, snapshot());
      continue;
    }
    // No crash and no sanitizer report.
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(result.out.ends_with("ALL DONE\n"));
    for (const char* list : {"master.txt", "daily.txt"}) {
      const std::string content = readFile(list);
      EXPECT_TRUE(isListFile(content)) << list;
      for (const std::string& start : c.credited) {
        EXPECT_NE(std::string::npos, content.find("\n" + start))
            << list << " lacks " << start;
      }
    }
    EXPECT_TRUE(isStatusFile(readFile("status.txt")));
    for (const auto& [page, holds] : c.pages) {
      EXPECT_NE(std::string::npos, readFile(page).find(holds)) << page;
    }
    for (const auto& [name, content] : snapshot()) {
      EXPECT_NE('.', name[0]) << name << " left behind";
    }
  }
}

}  // namespace

// End-to-end: the built program under hostile input. Every failure ends the
// program with its exact message and leaves every data file as it was; odd
// bytes, huge lines and long names are read without harm.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "errorlog.h"

namespace {

const char kTemplate[] =
    "<ul>\n<loop>\n<li><rank> <name> <kill>/<death> <percent></li>\n"
    "</loop>\n</ul>\n";

const std::string kMiB(1 << 20, 'x');

void remove(const std::string& path) { std::filesystem::remove(path); }

// The line that ERROR.txt and standard error get for "message" today.
std::string errorLine(const std::string& message) {
  std::string line = "[";
  line += dateStamp();
  line += "] " + message + "\n";
  return line;
}

// Puts a directory where the file "path" was.
void makeDirectory(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
}

class hostileTest : public tempDirTest {
 protected:
  // One working server: a first run credits "Ann killed Bob"; then the log
  // gets "Cy killed Dee", which the next run has to credit.
  void setUpServer() {
    writeSection({.messages = "[name1] killed [name2]\n",
                  .masterTemplate = kTemplate,
                  .dailyTemplate = kTemplate});
    log.write("Ann killed Bob\n");
    runResult first = run({});
    ASSERT_EQ(0, first.status) << first.out << first.err;
    log.append("Cy killed Dee\n");
  }

  runResult run(const std::vector<std::string>& arguments) {
    return runBinary(PROGRAM_PATH, arguments, 60);
  }

  datedLog log;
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
    return [text] { writeFile("config.ini", sectionConfig() + text); };
  };
  const Case cases[] = {
      {"missing config", [] { remove("config.ini"); },
       "config.ini ==> Cannot open config file!"},
      // A directory opens but reads as nothing; it is refused like a
      // missing file rather than read as an empty configuration.
      {"config is a directory", [] { makeDirectory("config.ini"); },
       "config.ini ==> Cannot open config file!"},
      {"missing kill-message file", [] { remove("messages.txt"); },
       "Cannot open messages.txt"},
      {"kill-message file is a directory",
       [] { makeDirectory("messages.txt"); }, "Cannot open messages.txt"},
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
         std::string config = sectionConfig();
         writeFile("config.ini", config.substr(0, config.find("Expire")));
       },
       "config.ini ==> 'Expired' required before line 10"},
      {"the status file over the server log",
       appendConfig("Status = ./server.log\n"),
       "config.ini ==> 'Log' and 'Status' name the same file before line 12"},
      {"a NUL byte hiding a shared file",
       appendConfig(std::string("List = new.txt\nDaily = new.txt\0x\n", 33)),
       "config.ini ==> 'List' and 'Daily' name the same file before line 13"},
      {"missing master template", [] { remove("master.tmpl"); },
       "Cannot open master.tmpl", kMasterPage},
      {"master template is a directory", [] { makeDirectory("master.tmpl"); },
       "Cannot open master.tmpl", kMasterPage},
      {"missing daily template", [] { remove("daily.tmpl"); },
       "Cannot open daily.tmpl", kDailyPage},
      {"daily template is a directory", [] { makeDirectory("daily.tmpl"); },
       "Cannot open daily.tmpl", kDailyPage},
      {"master page is a directory", [] { makeDirectory("master.html"); },
       "Cannot open master.html error=21", kMasterPage},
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
      const std::string line = errorLine(c.message);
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
    if (c.point == kDailyPage) written.push_back("master.html");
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
        {"master.html", " Cy 1/0 100.00</li>\n"},
        {"daily.html", " Cy 1/0 100.00</li>\n"}};
  };
  const Case cases[] = {
      {"binary junk in the log",
       [&] { log.append(junk(200000) + "\nEve killed Fay\n"); },
       {"Cy:1:0:", "Eve:1:0:"}},
      // A name keeps no NUL: one between other bytes is a blank.
      {"NUL bytes in the names",
       [this] { log.append(std::string("N\0l killed Z\0z\n", 15)); },
       {"Cy:1:0:", "N l:1:0:", "Z z:0:1:"}},
      {"a line of 1 MiB in the log",
       [this] { log.append(kMiB + " killed " + kMiB + "\nEve killed Fay\n"); },
       {"Cy:1:0:", "Eve:1:0:"}},
      {"names of 43 and 44 bytes",
       [&] { log.append(name43 + " killed " + name44 + "\n"); },
       {name43 + ":1:0:", std::string(42, 'B') + ":0:1:"}},
      {"names cut to 43 bytes are one player",
       [&] {
         log.append(name43 + "x killed Bob\n" + name43 + "yz killed Bob\n");
       },
       {name43 + ":2:0:", "Bob:0:3:"}},
      {"bytes that are not UTF-8",
       [this] { log.append("\xff\xfe killed \xc3\n"); },
       {"\xff\xfe:1:0:", "\xc3:0:1:"}},
      {"junk and a line of 1 MiB in the kill-message file",
       [&] {
         writeFile("messages.txt", junk(5000) + "\n" + kMiB + "\n" +
                                       "[name1] killed [name2]\n" + junk(5000));
       },
       {"Cy:1:0:"}},
      {"NUL bytes in the kill-message file",
       [this] {
         writeFile("messages.txt", std::string("[name1]\0slew [name2]\n", 21) +
                                       "[name1] killed [name2]\n");
         // The first text must be followed by a first delimiter too.
         log.append(std::string("Eve\0slew\0Fay\n", 13));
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
         writeFile("master.tmpl", kMiB + "\n" + kTemplate);
         writeFile("daily.tmpl", "<loop>\n" + kMiB + "\n</loop>\n");
       },
       {"Cy:1:0:"},
       "",
       // A block keeps ten pieces of 99 characters.
       {{"master.html", kMiB + "\n<ul>\n"},
        {"daily.html", std::string(990, 'x') + std::string(990, 'x')}}},
      {"junk in the templates",
       [&] {
         writeFile("master.tmpl", junk(20000));
         writeFile("daily.tmpl", "<loop>\n" + junk(20000));
       },
       {"Cy:1:0:"},
       "",
       {}},
      {"blanks of 1 MiB and NUL bytes in the config",
       [] {
         writeFile("config.ini",
                   std::string(1 << 20, ' ') + "\n" + sectionConfig() +
                       std::string("Msg = messages.txt\0junk\n", 20));
       },
       {"Cy:1:0:"}},
      {"a comment of 1 MiB in the config goes on as settings",
       [] { writeFile("config.ini", "#" + kMiB + "\n" + sectionConfig()); },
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
      EXPECT_EQ(errorLine(c.message), result.err);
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
    EXPECT_TRUE(noStagedFileLeft());
  }
}

}  // namespace

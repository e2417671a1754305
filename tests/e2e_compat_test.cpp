// End to end: a configuration, kill messages and templates that use none of
// the optional keys, page placeholders or rewrite rules give exactly what the
// program gave before any of them existed. The expected files in
// data/before-extensions/expected were written by the program as it was
// then, over the same files, in two runs: the log as given, then with the
// lines of more.log appended (one of them unfinished). One change since is
// in them: alpha's log ends a kill line with a carriage return and a
// newline, whose victim "Ann Lee" was then credited as a player of her own
// spelling with the carriage return, and is now Ann Lee.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

const std::string kData = std::string(TEST_DATA_DIR) + "/before-extensions/";

// The players of list file "path" as "name:kills:deaths" lines, in file
// order: the date line and the last-seen times come from the clock.
std::string playersOf(const std::string& path) {
  std::string problem;
  std::optional<listFile> list = parseList(readFile(path), &problem);
  EXPECT_TRUE(list.has_value()) << path << ": " << problem;
  std::string shown;
  if (!list) return shown;
  for (const listEntry& p : list->players) {
    shown += p.name + ":" + std::to_string(p.kills) + ":" +
             std::to_string(p.deaths) + "\n";
  }
  return shown;
}

class compatTest : public tempDirTest {};

TEST_F(compatTest, FilesWithoutTheExtensionsGiveWhatTheyGaveBefore) {
  struct Case {
    const char* what;
    std::string rules;  // a rules file for every section; "" for none
  };
  const Case cases[] = {
      {"no Rewrite key", ""},
      // A rules file of comments and blank lines passes every line as it is.
      {"a Rewrite file without rules", "# nothing to rewrite\n\n   # \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scopedTempDir dir;
    std::string config = readFile(kData + "config.ini");
    if (!c.rules.empty()) {
      writeFile("rules.txt", c.rules);
      config += "Rewrite = rules.txt\n";
      const std::string second = "[Bravo";
      config.insert(config.find(second), "Rewrite = rules.txt\n");
    }
    writeFile("config.ini", config);
    for (const char* file :
         {"messages.txt", "master.tmpl.html", "daily.tmpl.html"}) {
      writeFile(file, readFile(kData + file));
    }
    ASSERT_EQ(0, mkdir("alpha", 0755));
    ASSERT_EQ(0, mkdir("bravo", 0755));
    struct Run {
      const char* name;
      const char* log;  // added to each section's log before the run
      int64_t logTime;
    };
    const Run runs[] = {{"run1", "server.log", 1765000000},
                        {"run2", "more.log", 1765000100}};
    for (const Run& run : runs) {
      SCOPED_TRACE(run.name);
      const std::string expected = kData + "expected/" + run.name + "/";
      for (const std::string section : {"alpha/", "bravo/"}) {
        appendFile(section + "server.log", readFile(kData + section + run.log));
        ASSERT_TRUE(setModificationTime(section + "server.log", run.logTime));
      }
      runResult result = runBinary(PROGRAM_PATH, {});
      ASSERT_EQ(0, result.status) << result.err;
      EXPECT_EQ("", result.err);
      EXPECT_EQ(readFile(expected + "stdout.txt"), result.out);
      for (const std::string section : {"alpha/", "bravo/"}) {
        SCOPED_TRACE(section);
        for (const char* file : {"master.html", "daily.html", "status.txt"}) {
          EXPECT_EQ(readFile(expected + section + file),
                    readFile(section + file))
              << file;
        }
        EXPECT_EQ(readFile(expected + section + "master.players"),
                  playersOf(section + "master.txt"));
        EXPECT_EQ(readFile(expected + section + "daily.players"),
                  playersOf(section + "daily.txt"));
      }
    }
  }
}

}  // namespace

// End to end: --recount, the whole log counted again after a fix of the
// templates, the rules or the name rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// A log in a made-up server's shape: a time stamp, then the kill; bots
// among the players, and chat that quotes a kill's wording.
const char kLog[] =
    "[20:15] KILL Ann Lee -> Bob\n"
    "[20:15] CHAT Ann Lee: Bob killed Cy\n"
    "[20:15] KILL [BOT]Max -> Ann Lee\n"
    "[20:16] FRAG Cy <- Bob\n"
    "[20:16] KILL Ann Lee -> [BOT]Max\n"
    "[20:17] KILL Ann Lee -> [BOT]Zed\n"
    "[20:17] FRAG [BOT]Zed <- Cy\n"
    "[20:18] KILL Dee \xe9t\xe9 -> Ann Lee\n";
const char kRules[] =
    "/^\\[\\d\\d:\\d\\d\\] (KILL|FRAG) /!d\n"
    "s/^\\[\\d\\d:\\d\\d\\] KILL (.*?) -> (.*)$/$1 killed $2/\n"
    "s/^\\[\\d\\d:\\d\\d\\] FRAG (.*?) <- (.*)$/$1 was fragged by $2/\n";

// Runs in "fresh/" are made from the folder above, so its configuration's
// paths are rewritten to lead there.
std::string freshConfig(const std::string& config) {
  std::string moved;
  size_t start = 0;
  while (start < config.size()) {
    size_t end = config.find('\n', start);
    std::string line = config.substr(start, end - start);
    const size_t equals = line.find(" = ");
    if (equals != std::string::npos && line.compare(0, 6, "Expire") != 0) {
      line.insert(equals + 3, "fresh/");
    }
    moved += line + "\n";
    start = end == std::string::npos ? config.size() : end + 1;
  }
  return moved;
}

class recountTest : public tempDirTest {
 protected:
  // Writes the section in this folder and in "fresh/", where a first run
  // of the fixed set-up gives what a recount must give; "extra" is added to
  // both configurations.
  void writeBoth(const std::string& extra, const std::string& messages) {
    for (const std::string folder : {".", "fresh"}) {
      ::mkdir(folder.c_str(), 0755);
      writeFile(folder + "/config.ini",
                folder == "." ? sectionConfig() + extra
                              : freshConfig(sectionConfig() + extra));
      writeFile(folder + "/messages.txt", messages);
      writeFile(folder + "/master.tmpl", kMasterTemplate);
      writeFile(folder + "/daily.tmpl", kDailyTemplate);
      writeFile(folder + "/rules.txt", kRules);
      writeFile(folder + "/ignore.txt", "# bots\n\\[BOT\\].*\n");
      datedLog(folder + "/server.log").write(kLog);
    }
  }
  static runResult run(const std::vector<std::string>& arguments = {}) {
    return runBinary(PROGRAM_PATH, arguments);
  }
  // The fixed set-up's first run, in "fresh/".
  static runResult runFresh() {
    return runBinary(PROGRAM_PATH, {"-c", "fresh/config.ini"});
  }
};

// Kills and deaths of a list file, in its order: what a recount and a
// fresh run must agree on (the last-seen times are their own).
std::vector<std::string> standings(const std::string& path) {
  std::vector<std::string> lines;
  const auto list = parseList(readFile(path));
  if (!list) return {"(not a list file)"};
  for (const listEntry& player : list->players) {
    lines.push_back(player.name + " " + std::to_string(player.kills) + "/" +
                    std::to_string(player.deaths));
  }
  return lines;
}

// Each mistake is made in the first run, fixed, and recounted: the master
// list then holds what a first run of the fixed set-up gives.
TEST_F(recountTest, AfterAFixTheMasterListIsWhatAFreshRunGives) {
  const std::string fixedMessages =
      "[name1] killed [name2]\n[name2] was fragged by [name1]\n";
  const std::string rules = "Rewrite = rules.txt\n";
  const std::string ignore = "Ignore = ignore.txt\n";
  struct Case {
    const char* mistake;
    std::string firstExtra, firstMessages;  // the set-up with the mistake
    std::string fixedExtra;                 // the fixed one
  };
  const Case cases[] = {
      {"a template left out", rules, "[name1] killed [name2]\n", rules},
      {"the Rewrite line left out", "", fixedMessages, rules},
      {"the bots not ignored yet", rules, fixedMessages, rules + ignore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mistake);
    scopedTempDir dir;
    writeBoth(c.fixedExtra, fixedMessages);
    writeFile("config.ini", sectionConfig() + c.firstExtra);
    writeFile("messages.txt", c.firstMessages);
    ASSERT_EQ(0, run().status);
    const std::vector<std::string> wrong = standings("master.txt");

    writeFile("config.ini", sectionConfig() + c.fixedExtra);
    writeFile("messages.txt", fixedMessages);
    const runResult recounted = run({"--recount"});
    ASSERT_EQ(0, recounted.status) << recounted.err;
    ASSERT_EQ(0, runFresh().status);
    EXPECT_EQ(standings("fresh/master.txt"), standings("master.txt"));
    EXPECT_NE(wrong, standings("master.txt"));
    EXPECT_NE(std::string::npos,
              recounted.out.find("Recounted Arena: master list "));
    // The log was read to its end before: no new line for the daily list.
    EXPECT_NE(std::string::npos,
              recounted.out.find("Kept the daily list of Arena (the log "
                                 "does not say where the day began); its 0 "
                                 "new lines were credited to it\n"));
    EXPECT_TRUE(noStagedFileLeft());
  }
}

// With the bots ignored from the start the humans keep no kill of a bot;
// added later, only a recount takes those kills back.
TEST_F(recountTest, AnIgnoreAddedLaterTakesBackTheKillsOnBots) {
  writeBoth("Rewrite = rules.txt\n",
            "[name1] killed [name2]\n[name2] was fragged by [name1]\n");
  ASSERT_EQ(0, run().status);
  EXPECT_TRUE(scores::listHolds("master.txt", {{"ann lee", {3, 2}},
                                               {"bob", {1, 1}},
                                               {"cy", {1, 1}},
                                               {"dee \xe9t\xe9", {1, 0}},
                                               {"[bot]max", {1, 1}},
                                               {"[bot]zed", {0, 2}}}));
  writeFile("config.ini",
            sectionConfig() + "Rewrite = rules.txt\nIgnore = ignore.txt\n");
  // An ordinary run drops the bots, and the humans keep their kills of
  // them.
  ASSERT_EQ(0, run().status);
  EXPECT_TRUE(scores::listHolds("master.txt", {{"ann lee", {3, 2}},
                                               {"bob", {1, 1}},
                                               {"cy", {1, 1}},
                                               {"dee \xe9t\xe9", {1, 0}}}));
  const runResult recounted = run({"--recount"});
  ASSERT_EQ(0, recounted.status) << recounted.err;
  EXPECT_TRUE(scores::listHolds("master.txt", {{"ann lee", {1, 1}},
                                               {"bob", {1, 1}},
                                               {"cy", {0, 1}},
                                               {"dee \xe9t\xe9", {1, 0}}}));
  EXPECT_NE(std::string::npos,
            recounted.out.find(": master list 4 players, 6 kills, 4 deaths "
                               "before; 4 players, 3 kills, 3 deaths now\n"))
      << recounted.out;
}

// The daily list is kept, but the lines that no run read yet are credited
// to it as a run would; the master list gets the whole log, and the status
// file the log's end.
TEST_F(recountTest, TheDailyListKeepsItsKillsAndGainsTheNewLines) {
  writeSection();
  datedLog log;
  log.write("Ann killed Bob\nAnn killed Cy\n");
  ASSERT_EQ(0, run().status);
  // A daily list as a run left it, with a player the log does not name.
  const std::string now = std::to_string(time(nullptr));
  writeFile("daily.txt",
            "Jan  1 2027\nAnn:2:0:" + now + "\nOld:5:0:" + now + "\n");
  log.append("Cy killed Ann\nBob was fragged by Cy\n");
  const runResult recounted = run({"--recount"});
  ASSERT_EQ(0, recounted.status) << recounted.err;
  EXPECT_TRUE(scores::listHolds(
      "master.txt", {{"ann", {2, 1}}, {"bob", {0, 2}}, {"cy", {2, 1}}}));
  EXPECT_TRUE(scores::listHolds(
      "daily.txt",
      {{"ann", {2, 1}}, {"old", {5, 0}}, {"cy", {2, 0}}, {"bob", {0, 1}}}));
  EXPECT_EQ(statusText(4, log.time(), "Bob was fragged by Cy"),
            readFile("status.txt"));
  EXPECT_NE(std::string::npos,
            recounted.out.find("its 2 new lines were credited to it\n"));
  // A run after it finds nothing new.
  ASSERT_EQ(0, run().status);
  EXPECT_TRUE(scores::listHolds(
      "master.txt", {{"ann", {2, 1}}, {"bob", {0, 2}}, {"cy", {2, 1}}}));
}

// Two servers on one ladder: the list is rebuilt from both logs, and a
// recount of one of them alone, which would drop the other's kills, is
// refused before anything is written.
TEST_F(recountTest, AListThatSectionsShareIsRebuiltFromAllTheirLogs) {
  std::string config = sectionConfig("One", "") + sectionConfig("Two", "");
  // The second server has a log and a status file of its own.
  const size_t second = config.find("[Two]");
  config.replace(config.find("Log = server.log", second), 16, "Log = two.log");
  config.replace(config.find("Status = status.txt", second), 19,
                 "Status = two-status.txt");
  writeSection({.config = config});
  datedLog("server.log").write("Ann killed Bob\n");
  datedLog("two.log").write("Bob killed Cy\nBob killed Ann\n");
  ASSERT_EQ(0, run().status);
  const scores::scoreTable both = {
      {"ann", {1, 1}}, {"bob", {2, 1}}, {"cy", {0, 1}}};
  ASSERT_TRUE(scores::listHolds("master.txt", both));

  const auto before = snapshot();
  const runResult alone = run({"--recount", "--section", "Two"});
  EXPECT_EQ(1, alone.status);
  EXPECT_NE(std::string::npos,
            alone.err.find("] Cannot recount [Two] alone: its master list is "
                           "also that of [One]; recount every section\n"));
  auto after = snapshot();
  after.erase("ERROR.txt");
  EXPECT_EQ(before, after);

  ASSERT_EQ(0, run({"--recount"}).status);
  EXPECT_TRUE(scores::listHolds("master.txt", both));
}

// A rebuilt rating file is the one a first run over the log gives.
TEST_F(recountTest, RatingsAreRatedAgainFromTheStart) {
  writeBoth("Rating = rating.txt\n",
            "[name1] killed [name2]\n[name2] was fragged by [name1]\n");
  writeFile("fresh/config.ini",
            freshConfig(sectionConfig() + "Rewrite = rules.txt\n"
                                          "Rating = rating.txt\n"));
  writeFile("config.ini", sectionConfig() + "Rating = rating.txt\n");
  ASSERT_EQ(0, run().status);
  writeFile("config.ini",
            sectionConfig() + "Rewrite = rules.txt\nRating = rating.txt\n");
  ASSERT_EQ(0, run({"--recount"}).status);
  ASSERT_EQ(0, runFresh().status);
  EXPECT_EQ(readFile("fresh/rating.txt"), readFile("rating.txt"));
  EXPECT_NE("", readFile("rating.txt"));
}

}  // namespace

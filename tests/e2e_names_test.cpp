// End-to-end tests of the name rules: players kept off the ladder by the
// Ignore file, names merged by the Aliases file, in new credits and in rows
// the lists hold already, and the game profiles' ways to keep bots out.
#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "e2e_fixture.h"

namespace {

class e2eNamesTest : public tempDirTest {
 protected:
  void SetUp() override {
    recent = std::to_string(std::time(nullptr) - 1000);
    older = std::to_string(std::time(nullptr) - 5000);
  }
  // A section with "extra" settings after the usual ones.
  void writeConfig(const std::string& extra) {
    writeSection({.config = sectionConfig() + extra});
  }
  runResult run() { return runBinary(PROGRAM_PATH, {"-c", "config.ini"}, 60); }
  // The last-seen time of "name" in the list file "path", or -1.
  int64_t lastSeenOf(const std::string& path, const std::string& name) {
    std::optional<listFile> list = parseList(readFile(path));
    if (!list) return -1;
    for (const listEntry& player : list->players) {
      if (player.name == name) return player.lastSeen;
    }
    return -1;
  }

  std::string recent;  // last-seen times within the expiry
  std::string older;
};

TEST_F(e2eNamesTest, IgnoredPlayersAreCreditedNothingAndLeaveTheLists) {
  // Without the key the bots are players like any other.
  writeConfig("");
  writeFile("ignore.txt", "# Black Ops bots\n\\[3arc\\].*\n\n");
  const std::string rows =
      "Jan  1 2020\nAnn:1:0:" + recent + "\n[3arc]Sarge:4:0:" + recent + "\n";
  writeFile("master.txt", rows);
  writeFile("daily.txt", rows);
  datedLog server;
  server.write(
      "Ann killed [3arc]Doom\n"
      "[3ARC]Doom was fragged by Bob\n"
      "Bob killed Ann\n"
      "[3arc]Sarge was fragged by\n"  // a death alone
      "Cy was fragged by\n"
      "[3arc]Doom killed \n");  // a kill alone
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  scores::scoreTable withBots = {{"ann", {2, 1}},
                                 {"bob", {2, 0}},
                                 {"cy", {0, 1}},
                                 {"[3arc]sarge", {4, 1}},
                                 {"[3arc]doom", {1, 2}}};
  EXPECT_TRUE(scores::listHolds("master.txt", withBots));
  EXPECT_TRUE(scores::listHolds("daily.txt", withBots));

  // With the key, the bots leave both lists and pages at the next run,
  // though the log did not change.
  writeConfig("Ignore = ignore.txt\n");
  result = run();
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);
  scores::scoreTable humans = {
      {"ann", {2, 1}}, {"bob", {2, 0}}, {"cy", {0, 1}}};
  EXPECT_TRUE(scores::listHolds("master.txt", humans));
  EXPECT_TRUE(scores::listHolds("daily.txt", humans));
  EXPECT_EQ(std::string::npos, readFile("master.html").find("3arc"));
  EXPECT_EQ(std::string::npos, readFile("daily.html").find("3arc"));

  // New lines: a kill in which a bot takes part credits nobody, on either
  // side; a bot's death alone is dropped; the others count.
  server.append(
      "Ann killed [3arc]Doom\n"
      "[3arc]Doom killed Bob\n"
      "Bob was fragged by [3ARC]sarge\n"
      "[3arc]Sarge was fragged by\n"
      "[3arc]Sarge hit [3arc]Doom with a rail\n"
      "Dee killed Ann\n");
  result = run();
  ASSERT_EQ(0, result.status) << result.err;
  humans["dee"] = {1, 0};
  humans["ann"].deaths += 1;
  EXPECT_TRUE(scores::listHolds("master.txt", humans));
  EXPECT_TRUE(scores::listHolds("daily.txt", humans));
  EXPECT_TRUE(noStagedFileLeft());
}

TEST_F(e2eNamesTest, AliasesMergeRowsAndCreditsIntoTheCanonicalName) {
  writeConfig("Aliases = aliases.txt\n");
  writeFile("aliases.txt",
            "# the player, then the names they also play under\n"
            "Epsilon .schocky\t.schocky\tschocky\n"
            "Ann Lee\tann:lee\tA=L|x\n");
  // Rows under aliases, before and after the canonical name's row, and one
  // alias without a canonical row; the log has nothing new.
  writeFile("master.txt",
            "Jan  1 2020\n.schocky:3:1:" + recent + "\nBob:1:1:" + recent +
                "\nEpsilon .schocky:2:2:" + older + "\nSCHOCKY:1:0:" + older +
                "\nann:lee:1:0:" + older + "\n");
  writeFile("daily.txt", "Jan  1 2020\nschocky:1:0:" + recent + "\n");
  datedLog server;
  server.write("");
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);
  scores::scoreTable master = {
      {"epsilon .schocky", {6, 3}}, {"bob", {1, 1}}, {"ann lee", {1, 0}}};
  scores::scoreTable daily = {{"epsilon .schocky", {1, 0}}};
  EXPECT_TRUE(scores::listHolds("master.txt", master));
  EXPECT_TRUE(scores::listHolds("daily.txt", daily));
  // The merged row keeps the latest last-seen time and the canonical
  // spelling; a row with no canonical row takes the canonical name.
  EXPECT_EQ(std::stoll(recent), lastSeenOf("master.txt", "Epsilon .schocky"));
  EXPECT_EQ(std::stoll(older), lastSeenOf("master.txt", "Ann Lee"));
  EXPECT_NE(std::string::npos,
            readFile("master.html").find("<li>Epsilon .schocky 6/3</li>"));
  EXPECT_EQ(std::string::npos, readFile("master.html").find("<li>.schocky"));

  // New credits to an alias, in any case, go to the canonical name.
  server.append(
      "Schocky killed Bob\n"
      "Bob was fragged by ANN:LEE\n"
      "a=l|X hit .schocky with a rail\n");
  result = run();
  ASSERT_EQ(0, result.status) << result.err;
  master["epsilon .schocky"] = {7, 4};
  master["bob"] = {1, 3};
  master["ann lee"] = {3, 0};
  daily["epsilon .schocky"] = {2, 1};
  daily["bob"] = {0, 2};
  daily["ann lee"] = {2, 0};
  EXPECT_TRUE(scores::listHolds("master.txt", master));
  EXPECT_TRUE(scores::listHolds("daily.txt", daily));
}

TEST_F(e2eNamesTest, FaultyRulesFilesStopTheSectionBeforeItsFiles) {
  struct Case {
    const char* what;
    std::string setting;
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"a bad pattern", "Ignore = rules.txt\n", "ok\n(bot\n",
       "rules.txt line 2: missing closing parenthesis at offset 4"},
      {"an alias line without a tab", "Aliases = rules.txt\n", "Ann Annie\n",
       "rules.txt line 1: a line is NAME<TAB>ALIAS, with more aliases after "
       "tabs"},
      {"a missing file", "Aliases = none.txt\n", "", "Cannot open none.txt"},
      {"a file the section writes", "Aliases = master.txt\n", "",
       "config.ini ==> 'List' and 'Aliases' name the same file before line "
       "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeConfig(c.setting);
    writeFile("rules.txt", c.file);
    writeFile("master.txt", "Jan  1 2020\nAnn:1:0:" + recent + "\n");
    datedLog server;
    server.write("Ann killed Bob\n");
    runResult result = run();
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.err.find("] " + c.message + "\n"))
        << result.err;
    EXPECT_EQ("Jan  1 2020\nAnn:1:0:" + recent + "\n", readFile("master.txt"));
    EXPECT_FALSE(fileExists("status.txt"));
  }
}

// The halflife profile's optional rules: a line in which a player with the
// SteamID BOT takes part credits nobody; a human whose name holds "<BOT>"
// still counts.
TEST_F(e2eNamesTest, HalflifeProfileKeepsBotsOutWhenAsked) {
  std::string rules = readFile(examplePath("games/halflife/rewrite.txt"));
  const std::string optional = std::regex_replace(
      rules, std::regex("^#([s/])", std::regex::multiline), "$1");
  ASSERT_NE(rules, optional);
  writeSection(
      {.config = sectionConfig() + "Rewrite = rewrite.txt\n",
       .messages = readFile(examplePath("games/halflife/messages.txt"))});
  const std::string log =
      "L 12/15/2026 - 20:15:01: \"Ann Lee<2><STEAM_0:1:12345><CT>\" killed "
      "\"Bob<3><BOT><TERRORIST>\" with \"ak47\"\n"
      "L 12/15/2026 - 20:15:02: \"Bob<3><BOT><TERRORIST>\" killed \"Ann "
      "Lee<2><STEAM_0:1:12345><CT>\" with \"ak47\"\n"
      "L 12/15/2026 - 20:15:03: \"Cy<4><STEAM_0:1:7><TERRORIST>\" killed "
      "\"Ann Lee<2><STEAM_0:1:12345><CT>\" with \"ak47\"\n"
      "L 12/15/2026 - 20:15:04: \"Bob<3><BOT><TERRORIST>\" committed suicide "
      "with \"world\"\n"
      "L 12/15/2026 - 20:15:05: \"Cy<4><STEAM_0:1:7><TERRORIST>\" committed "
      "suicide with \"world\"\n"
      "L 12/15/2026 - 20:15:06: \"Ann<BOT> x<9><STEAM_0:1:9><CT>\" killed "
      "\"Cy<4><STEAM_0:1:7><TERRORIST>\" with \"ak47\"\n"
      "L 12/15/2026 - 20:15:07: \"Dee<5><[U:1:99]><Red>\" killed "
      "\"Eve<6><BOT><Blue>\" with \"scattergun\" (attacker_position \"1 2 "
      "3\") (victim_position \"4 5 6\")\n"
      "L 12/15/2026 - 20:15:08: \"Fay<7><STEAM_1:0:5><CT>\" [1203 -412 64] "
      "killed \"Gus<8><BOT><TERRORIST>\" [10 20 30] with \"ak47\"\n"
      "L 12/15/2026 - 20:15:09: \"Fay<7><STEAM_1:0:5><CT>\" [1203 -412 64] "
      "killed \"Hal<10><STEAM_1:0:6><TERRORIST>\" [10 20 30] with \"ak47\" "
      "(headshot)\n"
      "L 12/15/2026 - 20:15:10: \"Bob<3><BOT><TERRORIST>\" say \"Cy<4>"
      "<STEAM_0:1:7><TERRORIST>\" killed \"Dee<5><[U:1:99]><Red>\" with "
      "\"ak47\"\n";
  struct Case {
    const char* what;
    std::string rules;
    scores::scoreTable expected;
  };
  const Case cases[] = {
      {"as shipped",
       rules,
       {{"ann lee", {1, 2}},
        {"bob", {1, 2}},
        {"cy", {1, 2}},
        {"ann<bot> x", {1, 0}},
        {"dee", {1, 0}},
        {"eve", {0, 1}},
        {"fay", {2, 0}},
        {"gus", {0, 1}},
        {"hal", {0, 1}}}},
      {"with the optional rules",
       optional,
       {{"ann lee", {0, 1}},
        {"cy", {1, 2}},
        {"ann<bot> x", {1, 0}},
        {"fay", {1, 0}},
        {"hal", {0, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("rewrite.txt", c.rules);
    for (const char* file : {"master.txt", "daily.txt", "status.txt"}) {
      std::remove(file);
    }
    datedLog server;
    server.write(log);
    runResult result = run();
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_TRUE(scores::listHolds("master.txt", c.expected));
  }
}

// The cod profile's optional ignore file keeps Black Ops' bots, whose
// names begin with "[3arc]", off the ladder.
TEST_F(e2eNamesTest, CodProfileIgnoresBotsWhenAsked) {
  writeSection({.config = sectionConfig() +
                          "Rewrite = rewrite.txt\nIgnore = ignore.txt\n",
                .messages = readFile(examplePath("games/cod/messages.txt"))});
  writeFile("rewrite.txt", readFile(examplePath("games/cod/rewrite.txt")));
  writeFile("ignore.txt", readFile(examplePath("games/cod/ignore-bots.txt")));
  datedLog server;
  server.write(
      "  4:27 K;3a9f01;3;allies;Bob Smith;77c1aa;5;axis;^1Ann;m14_mp;50;"
      "MOD_RIFLE_BULLET;torso_lower\n"
      "  4:28 K;0;6;axis;[3arc]Sarge;77c1aa;5;axis;^1Ann;m14_mp;50;"
      "MOD_RIFLE_BULLET;torso_lower\n"
      "  4:29 K;3a9f01;3;allies;Bob Smith;0;7;axis;^5[3arc]^7Doom;m14_mp;50;"
      "MOD_RIFLE_BULLET;head\n");
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_TRUE(scores::listHolds("master.txt",
                                {{"ann", {1, 0}}, {"bob smith", {0, 1}}}));
}

}  // namespace

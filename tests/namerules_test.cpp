// Tests of the name rules: the ignore patterns and the aliases, the rows of
// a list they rename, merge or drop, and a scan that credits through them.
#include "namerules.h"

#include <climits>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "errorlog.h"
#include "killmsg.h"
#include "players.h"
#include "serverlog.h"
#include "testutil.h"

namespace {

// Rules compiled from "ignore" and "aliases"; a faulty text fails the test.
nameRules rulesOf(std::string_view ignore, std::string_view aliases = "") {
  nameRules rules;
  std::string error;
  EXPECT_TRUE(rules.compileIgnore(ignore, error)) << error;
  EXPECT_TRUE(rules.compileAliases(aliases, error)) << error;
  return rules;
}

bool ignores(const nameRules& rules, std::string_view name) {
  nameRules::matchSpace space;
  return rules.isIgnored(name, space);
}

TEST(nameRulesTest, APatternMustMatchTheWholeNameInAnyCase) {
  const nameRules rules = rulesOf(
      "# bots\n"
      "\n"
      "   # an indented comment\n"
      "\\[3arc\\].*\n"
      "bot[0-9]+\r\n"  // a file with Windows line ends
      "Ann Lee\n"
      "\xc9mile\n",  // a byte of another encoding
      "Big Bob\tbob\n");
  struct Case {
    const char* name;
    bool ignored;
  };
  const Case cases[] = {
      {"[3arc]Sarge", true}, {"[3ARC]sarge", true}, {"x[3arc]Sarge", false},
      {"Bot12", true},       {"BOT7", true},        {"Bot12x", false},
      {"Abbot12", false},    {"Ann Lee", true},     {"ann lee", true},
      {"Ann Leex", false},   {"Ann", false},        {"\xc9mile", true},
      {"\xe9mile", false},  // no case beyond ASCII
      {"", false},           {"Big Bob", false},    {"# bots", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ignored, ignores(rules, c.name));
  }
  EXPECT_TRUE(rules.ignoresAny());
  EXPECT_FALSE(rulesOf("").ignoresAny());
  EXPECT_FALSE(ignores(rulesOf("# only a comment\n"), "x"));
}

TEST(nameRulesTest, AnAliasOfAnIgnoredNameIsIgnored) {
  const nameRules rules = rulesOf("Epsilon.*\n", "Epsilon\tsch\tScho cky\n");
  EXPECT_TRUE(ignores(rules, "Epsilon"));
  EXPECT_TRUE(ignores(rules, "SCH"));
  EXPECT_TRUE(ignores(rules, "scho CKY"));
  EXPECT_FALSE(ignores(rules, "schocky"));
  nameRules::matchSpace space;
  EXPECT_EQ(std::nullopt, rules.nameFor("sch", space));
  EXPECT_EQ("schocky", rules.nameFor("schocky", space));
}

TEST(nameRulesTest, AnAliasLeadsToItsCanonicalNameWithCaseFolded) {
  const nameRules rules =
      rulesOf("",
              "# canonical, then aliases\n"
              "Epsilon .schocky\t.schocky\tschocky\n"
              "a:b=c|d\tx y:z\n"
              "Epsilon .schocky\tEps\n"  // a second line adds aliases
              "Ann\tANN\tAnnie\r\n"  // an alias that is the name in other case
              "\xc9mile\t\xe9mile\n");
  struct Case {
    const char* name;
    const char* canonical;
  };
  const Case cases[] = {
      {".schocky", "Epsilon .schocky"},
      {".SchOcky", "Epsilon .schocky"},
      {"schocky", "Epsilon .schocky"},
      {"eps", "Epsilon .schocky"},
      {"Epsilon .schocky", "Epsilon .schocky"},
      {"epsilon .schocky", "epsilon .schocky"},  // a name, not an alias
      {"X Y:Z", "a:b=c|d"},
      {"x y", "x y"},
      {"ANNIE", "Ann"},
      {"ANN", "ANN"},
      {"\xe9mile", "\xc9mile"},
      {"\xc9MILE", "\xc9MILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.canonical, rules.canonical(c.name));
  }
  // Names are cut to the length a list keeps, on both sides.
  const nameRules cut =
      rulesOf("", std::string(50, 'c') + "\t" + std::string(44, 'a') + "\n");
  EXPECT_EQ(std::string(43, 'c'), cut.canonical(std::string(43, 'A')));
}

TEST(nameRulesTest, FaultyLinesAreReportedWithTheirNumber) {
  struct Case {
    const char* what;
    bool aliases;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"unclosed group", false, "# bots\n(bot\n",
       "line 2: missing closing parenthesis at offset 4"},
      {"bad repeat", false, "ok\n\n*x\n",
       "line 3: quantifier does not follow a repeatable item at offset 0"},
      {"one name", true, "# x\nAnn\n",
       "line 2: a line is NAME<TAB>ALIAS, with more aliases after tabs"},
      {"blanks are no separator", true, "Ann  Annie\n",
       "line 1: a line is NAME<TAB>ALIAS, with more aliases after tabs"},
      {"an empty alias", true, "Ann\t\tAnnie\n", "line 1: an empty name"},
      {"a trailing tab", true, "Ann\tAnnie\t\n", "line 1: an empty name"},
      {"an empty canonical name", true, "\tAnnie\n", "line 1: an empty name"},
      {"two players' alias", true, "Ann\tAl\nBob\tAL\n",
       "line 2: 'AL' is an alias of 'Ann' already"},
      {"an alias with aliases", true, "Ann\tAl\nal\tAlly\n",
       "line 2: 'al' is an alias and cannot have aliases"},
      {"a name as an alias", true, "Ann\tAl\nBob\tANN\n",
       "line 2: 'ANN' has aliases and cannot be one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nameRules rules;
    std::string error;
    EXPECT_FALSE(c.aliases ? rules.compileAliases(c.text, error)
                           : rules.compileIgnore(c.text, error));
    EXPECT_EQ(c.error, error);
    // What a faulty text gave is dropped.
    EXPECT_FALSE(rules.ignoresAny());
    EXPECT_FALSE(rules.hasAliases());
  }
}

class nameRulesFileTest : public tempDirTest {};

TEST_F(nameRulesFileTest, FaultyFilesEndTheProgram) {
  writeFile("ignore.txt", "# bots\nbot[\n");
  writeFile("aliases.txt", "Ann\tAl\nAl\tBob\n");
  struct Case {
    bool aliases;  // else the ignore file
    const char* path;
    errorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {false, "missing.txt", errorKind::cannotRead, "Cannot open missing.txt"},
      {true, "missing.txt", errorKind::cannotRead, "Cannot open missing.txt"},
      {false, "ignore.txt", errorKind::badNameRule,
       "ignore.txt line 2: missing terminating ] for character class at "
       "offset 4"},
      {true, "aliases.txt", errorKind::badNameRule,
       "aliases.txt line 2: 'Al' is an alias and cannot have aliases"},
      // A directory is no file.
      {false, ".", errorKind::cannotRead, "Cannot open ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    nameRules rules;
    const fatalError error = thrownFatal([&] {
      if (c.aliases) {
        rules.readAliases(c.path);
      } else {
        rules.readIgnore(c.path);
      }
    });
    EXPECT_EQ(c.kind, error.kind);
    EXPECT_EQ(c.path, error.path);
    EXPECT_EQ(c.message, error.message);
  }
}

// --- the rows of a list

std::string folded(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// One line per record: "name|kills|deaths|lastSeen".
std::string describe(const playerList& list) {
  std::string text;
  for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
    text += std::string(r->nameText()) + "|" + std::to_string(r->kills) + "|" +
            std::to_string(r->deaths) + "|" + std::to_string(r->lastSeen) +
            "\n";
  }
  return text;
}

// remapped(): loads "rows" as a list file and applies "rules" to it.
class remapTest : public tempDirTest {
 protected:
  std::string remapped(const std::string& rows, const nameRules& rules) {
    writeFile("list.txt", "Dec 14 2025\n" + rows);
    playerList list;
    list.load("list.txt", INT32_MAX);
    nameRules::matchSpace space;
    list.remapNames(
        [&](std::string_view name) { return rules.nameFor(name, space); });
    // The index follows: every name leads to its first record, and a
    // player credited now joins the right row.
    std::set<std::string> seen;
    for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
      if (!seen.insert(folded(r->nameText())).second) continue;
      EXPECT_EQ(r, list.find(r->nameText())) << r->nameText();
    }
    EXPECT_EQ(nullptr, list.find("no such player"));
    int32_t records = 0;
    for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
      ++records;
    }
    EXPECT_EQ(records, list.size());
    list.add("Zed", {.kills = 1}, 5);  // the tail is right
    std::string text = describe(list);
    return text.substr(0, text.size() - std::string("Zed|1|0|5\n").size());
  }
};

TEST_F(remapTest, RowsOfAliasesMergeAndIgnoredRowsLeave) {
  const nameRules rules =
      rulesOf("bot.*\n", "Big Bob\tbob\tBobby\nCy\tcy2\nDee\tDee2\n");
  struct Case {
    const char* what;
    std::string rows;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing to do", "Ann:1:2:100\nCy:3:4:200\n",
       "Ann|1|2|100\nCy|3|4|200\n"},
      {"ignored rows leave, wherever they stand",
       "Bot1:9:0:100\nAnn:1:2:100\nBOTX:1:1:100\nCy:3:4:200\nbot:0:0:1\n",
       "Ann|1|2|100\nCy|3|4|200\n"},
      {"only ignored rows", "bot1:1:1:1\nbot2:2:2:2\n", ""},
      {"an alias merges into its name's row, which keeps its place",
       "Ann:1:2:100\nBIG BOB:5:1:300\nbob:2:3:400\n",
       "Ann|1|2|100\nBIG BOB|7|4|400\n"},
      {"the later last seen is kept either way",
       "Big Bob:5:1:300\nBobby:2:3:200\n", "Big Bob|7|4|300\n"},
      {"an alias before its name", "bob:2:3:400\nAnn:1:1:1\nBig Bob:5:1:300\n",
       "Ann|1|1|1\nBig Bob|7|4|400\n"},
      {"without the name's row the first alias takes the name",
       "Ann:1:1:1\nbob:2:3:400\nCy:0:1:5\nBOBBY:1:1:500\n",
       "Ann|1|1|1\nBig Bob|3|4|500\nCy|0|1|5\n"},
      {"several names at once", "cy2:1:0:10\nDee2:0:1:20\nCy:1:1:5\n",
       "Dee|0|1|20\nCy|2|1|10\n"},
      {"counts saturate", "Cy:2147483000:-5:1\ncy2:1000:-2147483647:2\n",
       "Cy|2147483647|-2147483648|2\n"},
      {"a duplicate row of the name takes nothing",
       "Cy:1:1:1\nCy:2:2:2\ncy2:4:4:4\n", "Cy|5|5|4\nCy|2|2|2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, remapped(c.rows, rules));
  }
}

// --- a scan through the rules

std::time_t tickingNow = 0;
std::time_t tickingClock() { return ++tickingNow; }
std::time_t fixedClock() { return 1000; }

// The players of a list in list order, as "name kills/deaths@lastSeen".
std::vector<std::string> stampsOf(const playerList& players) {
  std::vector<std::string> shown;
  for (const playerRecord* p = players.first(); p != nullptr; p = p->next) {
    shown.push_back(std::string(p->nameText()) + " " +
                    std::to_string(p->kills) + "/" + std::to_string(p->deaths) +
                    "@" + std::to_string(p->lastSeen));
  }
  return shown;
}

class namedScanTest : public tempDirTest {
 protected:
  static constexpr int64_t kLogTime = 1765781234;
  static constexpr int64_t kNeverSplit = int64_t{1} << 40;

  // Scans "log" into lists loaded from "master", whole or in two halves
  // ("split"), on two threads or one, with "clock": the master list's
  // players, then the daily list's.
  std::vector<std::string> scan(const std::string& log,
                                const std::string& master,
                                const nameRules& rules, bool split,
                                bool sideThread, std::time_t (*clock)()) {
    writeFile("msg.txt", "[name1] defeated [name2]\n[name2] fell down\n");
    writeFile("log.txt", log);
    EXPECT_TRUE(setModificationTime("log.txt", kLogTime));
    writeFile("status.txt", "");
    writeFile("master.txt", "Dec 14 2025\n" + master);
    killMsg templates("msg.txt");
    playerList masterList;
    playerList daily;
    masterList.load("master.txt", INT32_MAX);
    serverLog server("log.txt", "status.txt");
    server.setSplitBytesForTesting(split ? 1 : kNeverSplit);
    if (!sideThread) server.setNoThreadForTesting();
    tickingNow = 999;
    setTimeSourceForTesting(clock);
    server.process(templates, masterList, daily, nullptr, &rules);
    setTimeSourceForTesting(nullptr);
    std::vector<std::string> both = stampsOf(masterList);
    both.push_back("--");
    for (const std::string& p : stampsOf(daily)) both.push_back(p);
    return both;
  }
};

// An ignored player's kill lines credit nobody, and a player met first
// beside an ignored one takes a new player's place in the order of its own
// first credit; an alias's credits go to its name. The scan reads the clock
// once as it begins (1000), then once per kill line.
TEST_F(namedScanTest, CreditsAsCreditingEachKillInTurnThroughTheRules) {
  const nameRules rules =
      rulesOf("bot.*\n", "Big Bob\tbob\tBobby\nAnn\tAnnie\n");
  const std::string kills =
      "Cy defeated Bot1\n"     // 1001: nobody; Cy is met, not credited
      "Bot2 defeated Dee\n"    // 1002: nobody
      "Bot1 fell down\n"       // 1003: an ignored player's death: dropped
      "Dee defeated bob\n"     // 1004: Dee, then Big Bob for "bob"
      "Cy defeated BOBBY\n"    // 1005: Cy's first credit
      "Annie defeated Cy\n"    // 1006: Ann, new on the daily list
      "Big Bob fell down\n"    // 1007
      "bot3 defeated bot4\n";  // 1008: nobody
  const std::vector<std::string> expected = {
      "Ann 3/0@1006",     "Dee 1/0@1004", "Big Bob 0/3@1007",
      "Cy 1/1@1006",      "--",           "Dee 1/0@1004",
      "Big Bob 0/3@1007", "Cy 1/1@1006",  "Ann 1/0@1006"};
  std::vector<std::string> atOnce = expected;
  for (std::string& player : atOnce) {
    if (player != "--") player = player.substr(0, player.find('@')) + "@1000";
  }
  const std::string master = "Ann:2:0:1\n";
  EXPECT_EQ(expected, scan(kills, master, rules, false, true, tickingClock));
  // Read in two halves, the middle moved over every line by lines that
  // match nothing: the halves' credits go to the lists in log order. One
  // thread reads the clock in log order; two read it at once.
  std::string padding;
  for (size_t i = 0; i < kills.size() / 2 + 2; ++i) padding += "x\n";
  for (size_t before = 0; before <= padding.size(); before += 2) {
    SCOPED_TRACE(testing::Message() << before / 2 << " lines before");
    const std::string log =
        padding.substr(0, before) + kills + padding.substr(before);
    EXPECT_EQ(expected, scan(log, master, rules, true, false, tickingClock));
    EXPECT_EQ(atOnce, scan(log, master, rules, true, true, fixedClock));
  }
}

// Without ignore patterns the scan takes its usual path; aliases act when
// the counts go to the lists.
TEST_F(namedScanTest, AliasesAloneRedirectCredits) {
  const nameRules rules = rulesOf("", "Big Bob\tbob\n");
  EXPECT_EQ((std::vector<std::string>{"Ann 1/0@1001", "Big Bob 1/1@1002",
                                      "Cy 0/1@1002", "--", "Ann 1/0@1001",
                                      "Big Bob 1/1@1002", "Cy 0/1@1002"}),
            scan("Ann defeated bob\nBOB defeated Cy\n", "", rules, false, true,
                 tickingClock));
}

}  // namespace

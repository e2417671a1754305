// Tests of what a check makes of a scan's new names: time stamps and a
// line's fixed wording told from the names players choose, and the new
// names told from those a list held before.
#include "checkcredits.h"

#include <string>
#include <string_view>
#include <vector>

#include "players.h"
#include "testutil.h"

namespace {

// The rows that hold pin both sides of each limit: one to three digits may stand before the first
// colon (123:45 but not 1234:56) and exactly two after it (9:05 but not 1:2 or 1:100). A date
// needs a four-digit year and the same separator twice, so 12/15/26 and 12.15-2026 stay names, as
// do dotted versions and IP addresses.
TEST(checkCreditsTest, TimeStampsAndDatesAreToldFromNames) {
  struct Case {
    const char* name;
    bool stamped;
  };
  const Case cases[] = {
      // Game clocks and times of day, as logs begin their lines.
      {"0:12", true},
      {"  3:27 Kill: 2 4 10: Ann Lee", true},
      {"123:45 Kill: 1 2 3: Bob", true},
      {"12:34:56 Ann", true},
      {"[20:15:01] [Server thread/INFO]: Bob", true},
      {"20:15:01.123 Ann", true},
      {"Ann 9:05", true},
      // Dates.
      {"2026-12-15 Ann", true},
      {"L 12/15/2026 - Ann", true},
      {"15.12.2026 Bob", true},
      {"1/2/2026", true},
      // Names players choose.
      {"xX_Sniper_Xx", false},
      {"[TAG]Ann", false},
      {"Player 2", false},
      {"Agent:007", false},
      {"R2:D2", false},
      {"Bob:12", false},
      {"Cy 1:2", false},
      {"1:100", false},
      {"1234:56", false},
      {"v1.2.3", false},
      {"192.168.1.1", false},
      {"10.0.0.1", false},
      {"2026", false},
      {"12-15", false},
      {"2026-12-1", false},
      {"20261-12-15", false},
      {"12/15/26", false},
      {"12.15-2026", false},
      {"^1Red^7Baron", false},
      {"Zo\xc3\xab", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // The expectation does not stop the loop, so a failure has to name its row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stamped, holdsTimeStamp(c.name));
  }
}

// "count" names of the form "<before><number><after>", from 1.
std::vector<std::string> numbered(int count, const std::string& before,
                                  const std::string& after = "") {
  std::vector<std::string> names;
  // The number often completes a stamp: "  1:0" with 1 to 8 gives 1:01 to 1:08, and "L 12/1" gives
  // 12/11 to 12/16. A count of 10 or more would put a third digit after the colon and spoil such a
  // clock.
  for (int i = 1; i <= count; ++i) {
    names.push_back(before + std::to_string(i) + after);
  }
  return names;
}

// Keeps the order of the parts and of the names within each, so a row decides which names come
// first.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const std::vector<std::string>& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Real-looking names of players: none of them shares a first word.
const std::vector<std::string> kPlayers = {
    "xX_Sniper_Xx", "[TAG]Ann", "Ann Lee", "<Dr \"Q\">", "Zo\xc3\xab",
    "Agent:007",    "R2:D2",    "v1.2.3",  "^1Red",      "LuckyBear"};

// Time stamps need at least five names and a tenth of all: 6 of 60 pass, 5 of 56 do not. Shared
// wording needs five names and more than half: 5 of 7 pass, 5 of 10 do not. Both win over the
// count of players: the game clock row has 10 names against 8 kill lines, yet expects timeStamps.
TEST(checkCreditsTest, NewNamesGiveAwayTheLinesPrefix) {
  using shape = newNameFinding::shape;
  struct Case {
    const char* what;
    std::vector<std::string> names;
    // More new names than this point to manyPlayers; 20 names against 20 kill lines do not.
    int64_t killLines;
    // The count of players is judged only from 100 new lines on: the same 30 names give
    // manyPlayers at 100 and nothing at 99.
    int64_t newLines;
    shape found;
    // Counts the names of the found shape, not all names: 8 of the 10 in the game clock row. Rows
    // that expect no shape leave it at 0.
    int64_t shaped = 0;
    // Expected without the blanks before it and cut before the first word that differs, so "
    // Kill: 1 4 10: Ann" and its like yield "Kill:".
    std::string wording = "";
  };
  const Case cases[] = {
      {"real names", kPlayers, 20, 500, shape::none},
      {"a game clock in each killer's name",
       joined({numbered(8, "  1:0", " Kill: 2 4 10: Ann"),
               {"Bob by MOD_RAILGUN", "Cy by MOD_ROCKET"}}),
       8, 200, shape::timeStamps, 8},
      {"a time stamp in each victim's name",
       joined({{"Ann", "Cy"},
               numbered(5, "[20:15:0", "] [Server thread/INFO]: Bob")}),
       5, 200, shape::timeStamps, 5},
      {"dates", numbered(6, "L 12/1", "/2026 - \"Ann<2><BOT><CT>\""), 6, 200,
       shape::timeStamps, 6},
      {"four time stamps are too few", numbered(4, "0:1"), 4, 200, shape::none},
      {"a tenth is enough", joined({numbered(6, "0:1"), numbered(54, "Ann")}),
       60, 200, shape::timeStamps, 6},
      {"less than a tenth is not",
       joined({numbered(5, "0:1"), numbered(51, "Ann")}), 60, 200, shape::none},
      {"a label at the start of each killer's name",
       joined({numbered(6, "Kill: ", " 4 10: Ann"), {"Bob by MOD_RAILGUN"}}), 6,
       200, shape::wording, 6, "Kill:"},
      {"blanks before the label",
       joined({numbered(5, "  Kill: ", " 4 10: Ann"), {"Cy", "Dee"}}), 6, 200,
       shape::wording, 5, "Kill:"},
      {"words that several names share",
       joined({numbered(5, "[Server thread/INFO]: Bob"), {"Ann", "Cy"}}), 5,
       200, shape::wording, 5, "[Server thread/INFO]:"},
      {"half of the names is not most",
       joined({numbered(5, "Kill: ", " Ann"), numbered(5, "Ann")}), 10, 200,
       shape::none},
      {"four labelled names are too few", numbered(4, "Kill: ", " Ann"), 4, 200,
       shape::none},
      {"a label of two characters", numbered(6, "K: ", " Ann"), 6, 200,
       shape::none},
      {"a clan tag with a blank", numbered(8, "[TAG] Player"), 40, 200,
       shape::none},
      {"a clan tag before names that begin alike",
       joined({numbered(6, "=AK= Ann"), {"Bob"}}), 40, 200, shape::none},
      {"a clan tag without a blank", numbered(8, "[TAG]Ann"), 40, 200,
       shape::none},
      {"players the game names by number", numbered(9, "Player "), 40, 200,
       shape::none},
      {"more new players than kill lines", numbered(30, "Ann"), 20, 100,
       shape::manyPlayers, 30},
      {"as many new players as kill lines", numbered(20, "Ann"), 20, 100,
       shape::none},
      {"more new players than kill lines in a few lines", numbered(30, "Ann"),
       20, 99, shape::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The views point into the row's own strings, which live as long as the table.
    const std::vector<std::string_view> names(c.names.begin(), c.names.end());
    const newNameFinding finding =
        judgeNewNames(names, c.killLines, c.newLines);
    EXPECT_EQ(c.found, finding.found);
    EXPECT_EQ(c.shaped, finding.shaped);
    EXPECT_EQ(c.wording, finding.wording);
  }
}

// Five of the seven names carry a clock, just the number needed. Bob and Cy stand before and
// between them and must be skipped, and the stamps at 0:12 and 0:15 fall beyond the limit of
// three.
TEST(checkCreditsTest, TheExamplesAreTheFirstThreeOfTheShape) {
  const std::vector<std::string> names = {"Bob by MOD_RAILGUN",
                                          "  0:01 Kill: 1 2 3: Ann",
                                          "Cy",
                                          "  0:05 Kill: 2 1 3: Bob",
                                          "  0:09 Kill: 3 1 3: Cy",
                                          "  0:12 Kill: 1 3 3: Ann",
                                          "  0:15 Kill: 2 3 3: Bob"};
  const std::vector<std::string_view> views(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"  0:01 Kill: 1 2 3: Ann",
                                      "  0:05 Kill: 2 1 3: Bob",
                                      "  0:09 Kill: 3 1 3: Cy"}),
            judgeNewNames(views, 7, 100).examples);
  // With fewer than three names and neither a time stamp nor shared wording, the examples are all
  // the names in their order.
  const std::vector<std::string> few = {"Ann", "Bob"};
  const std::vector<std::string_view> fewViews(few.begin(), few.end());
  EXPECT_EQ(few, judgeNewNames(fewViews, 1, 100).examples);
}

TEST(checkCreditsTest, NewNamesAreThoseTheListDidNotHold) {
  playerList players;
  players.credit("Ann", {1, 0});
  players.credit("Bob", {0, 1});
  // Must be taken before the credits below, as it is the state they are compared with.
  const std::vector<const playerRecord*> before = recordsOf(players);
  players.credit("ann", {1, 0});  // Ann's record, in another case
  players.credit("Cy", {1, 0});
  // A further credit to a record already held changes its counts but does not make it new.
  players.credit("Bob", {1, 0});
  // A name seen only as a victim is new too.
  players.credit("Dee Lee", {0, 1});
  EXPECT_EQ((std::vector<std::string_view>{"Cy", "Dee Lee"}),
            namesAddedSince(players, before));
  // Against a snapshot taken just now, nothing is new.
  EXPECT_EQ(std::vector<std::string_view>{},
            namesAddedSince(players, recordsOf(players)));
}

}  // namespace

// Tests of the skill ratings: the points of a kill, their text, and the
// rating file.
#include "rating.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "commit.h"
#include "players.h"
#include "testutil.h"

namespace {

// The rule as written, in long double: K (1 - E) in hundredths, not yet
// rounded, for ratings given in hundredths.
long double exactGain(long double killer, long double victim) {
  const long double difference = (victim - killer) / 100.0L;
  return 2400.0L / (1.0L + std::pow(10.0L, -difference / 400.0L));
}

TEST(ratingTest, GainsMatchHandComputedValues) {
  // Hand-computed: 2400 / (1 + 10^((Rk - Rv) / 400)), rounded.
  struct Case {
    int32_t killer, victim, gain;
  };
  const Case cases[] = {
      {100000, 100000, 1200},  // even players: half of K
      {140000, 100000, 218},   // a favourite 400 above: 218.18
      {100000, 140000, 2182},  // the underdog beats him: 2181.82
      {100000, 160000, 2326},  // a newcomer beats the top player: 2326.43
      {160000, 100000, 74},    // the top player beats a newcomer: 73.57
      {100000, 100100, 1203},  // one point apart: 1203.45
      {100100, 100000, 1197},  // 1196.55
      {100000, 110000, 1536},  // 100 points: 1536.16
      {100000, 300000, 2400},  // far past the table: all of K
      {300000, 100000, 0},     // nothing for beating a far weaker player
      {-500000, 500000, 2400}, {500000, -500000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.killer << " kills " << c.victim);
    EXPECT_EQ(c.gain, ratingGain(c.killer, c.victim));
  }
}

TEST(ratingTest, TheTableRoundsTheRuleAtEveryTenthOfAPoint) {
  // Every difference the table holds, and a little past both of its ends,
  // against the rule worked out afresh; only a value within a hair of a
  // half hundredth could round either way.
  int checked = 0;
  for (int tenths = -15000; tenths <= 15000; ++tenths) {
    const int32_t victim = 100000 + 10 * tenths;
    const long double exact = exactGain(100000, victim);
    const long double rounded = std::floor(exact + 0.5L);
    if (std::fabs(exact - std::floor(exact) - 0.5L) < 1e-9L) continue;
    ASSERT_EQ(static_cast<int32_t>(rounded), ratingGain(100000, victim))
        << tenths << " tenths of a point";
    ++checked;
  }
  EXPECT_GT(checked, 29990);
}

TEST(ratingTest, HundredthsRoundToTheNearestTenthOfAPoint) {
  // Differences of 4 and 5 hundredths, either way: 0 and a tenth of a point.
  struct Case {
    int32_t difference, asTenths;
  };
  const Case cases[] = {{4, 0},  {5, 1},   {14, 1},  {15, 2},
                        {-4, 0}, {-5, -1}, {-15, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.difference << " hundredths");
    EXPECT_EQ(ratingGain(100000, 100000 + 10 * c.asTenths),
              ratingGain(100000, 100000 + c.difference));
    EXPECT_EQ(ratingGain(250000, 250000 + 10 * c.asTenths),
              ratingGain(250000, 250000 + c.difference));
  }
}

TEST(ratingTest, KillsMovePointsAndKeepTheirSumOverARandomLog) {
  std::vector<playerRecord> players(50);
  std::mt19937 random(20261215);
  std::uniform_int_distribution<size_t> pick(0, players.size() - 1);
  // A few players kill far more often than the others.
  int64_t moved = 0;
  for (int kill = 0; kill < 100000; ++kill) {
    // Every other kill is by one of the first five players.
    const size_t killer = kill % 2 == 0 ? pick(random) % 5 : pick(random);
    const size_t victim = pick(random);
    const int32_t before = players[killer].rating;
    rateKill(players[killer], players[victim]);
    if (killer == victim) {
      ASSERT_EQ(before, players[killer].rating);  // nobody beats himself
      continue;
    }
    moved += players[killer].rating - before;
    ASSERT_GE(players[killer].rating, before);
  }
  int64_t sum = 0;
  for (const playerRecord& player : players) sum += player.rating;
  EXPECT_EQ(int64_t{kStartRating} * static_cast<int64_t>(players.size()), sum);
  EXPECT_GT(moved, 0);
  // The five who kill most end above everyone else.
  int32_t weakest = INT32_MAX, strongest = INT32_MIN;
  for (size_t i = 0; i < 5; ++i) {
    weakest = std::min(weakest, players[i].rating);
  }
  for (size_t i = 5; i < players.size(); ++i) {
    strongest = std::max(strongest, players[i].rating);
  }
  EXPECT_GT(weakest, strongest);
}

TEST(ratingTest, ARatingReadsAsTextAndAsWholePoints) {
  struct Case {
    int32_t rating;
    const char* text;
    int32_t points;
  };
  const Case cases[] = {
      {100000, "1000.00", 1000},
      {101250, "1012.50", 1013},
      {101249, "1012.49", 1012},
      {98750, "987.50", 988},
      {5, "0.05", 0},
      {0, "0.00", 0},
      {-5, "-0.05", 0},
      {-305, "-3.05", -3},
      {-350, "-3.50", -4},
      {kMaxRating, "9999999.99", 10000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, ratingText(c.rating));
    EXPECT_EQ(c.points, wholePoints(c.rating));
  }
}

// --- the rating file ---------------------------------------------------------

class ratingFileTest : public tempDirTest {
 protected:
  // A master list of "names", each with a kill, in this order.
  void makeList(const std::vector<std::string>& names) {
    for (const std::string& name : names) master.credit(name, {1, 0});
  }
  // Reads "content" as the rating file of the list.
  void loadText(const std::string& content) {
    writeFile("ratings.txt", content);
    ratings.load("ratings.txt", master);
  }
  // "name=rating" for every player, in list order, joined by spaces.
  std::string ratingsOf(playerList& list) {
    std::string text;
    for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
      if (!text.empty()) text += ' ';
      text += std::string(r->nameText()) + "=" + ratingText(r->rating);
    }
    return text;
  }
  // The rating file staged for the list, as it would be written.
  std::string staged() {
    ratings.stage("out.txt", master);
    commitFiles({&ratings.pendingFile()});
    return readFile("out.txt");
  }

  playerList master;
  ratingFile ratings;
};

TEST_F(ratingFileTest, EachPlayerTakesTheRatingOfItsName) {
  struct Case {
    const char* file;
    const char* ratings;
  };
  const Case cases[] = {
      // Names are matched as lists match them, ASCII case folded.
      {"ann:1012.50\nBob:987.5\n", "Ann=1012.50 Bob=987.50 a:b=1000.00"},
      // A missing player starts at 1000; a player the list lost is dropped.
      {"Gone:1300.00\nBob:1100\n", "Ann=1000.00 Bob=1100.00 a:b=1000.00"},
      // The last colon splits: a name may hold colons.
      {"a:b:1200.25\n", "Ann=1000.00 Bob=1000.00 a:b=1200.25"},
      // Lines ended by CR LF, blanks around the number, no last newline.
      {"Ann: 1001.01 \r\nBob:-3.05", "Ann=1001.01 Bob=-3.05 a:b=1000.00"},
      // Of two lines for one name the first counts; blank lines are passed.
      {"Ann:1100.00\n\n  \nANN:1200.00\n",
       "Ann=1100.00 Bob=1000.00 a:b=1000.00"},
      {"", "Ann=1000.00 Bob=1000.00 a:b=1000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    playerList list;
    for (const char* name : {"Ann", "Bob", "a:b"}) list.credit(name, {1, 0});
    writeFile("ratings.txt", c.file);
    ratingFile file;
    file.load("ratings.txt", list);
    EXPECT_EQ(c.ratings, ratingsOf(list));
  }
}

TEST_F(ratingFileTest, AMissingFileStartsEveryPlayerAt1000) {
  makeList({"Ann", "Bob"});
  master.first()->rating = 123;
  ratings.load("none.txt", master);
  EXPECT_EQ("Ann=1000.00 Bob=1000.00", ratingsOf(master));
}

TEST_F(ratingFileTest, TheFileIsWrittenInListOrderAndReadsBack) {
  makeList({"Zed", "a:b", "Ann"});
  loadText("Ann:1012.50\nZed:-0.05\na:b:999.99\n");
  EXPECT_EQ("Zed:-0.05\na:b:999.99\nAnn:1012.50\n", staged());
  // What was written reads back as it was.
  playerList again;
  for (const char* name : {"Ann", "a:b", "Zed"}) again.credit(name, {1, 0});
  ratingFile reread;
  reread.load("out.txt", again);
  EXPECT_EQ("Ann=1012.50 a:b=999.99 Zed=-0.05", ratingsOf(again));
}

// A name that the log or the rules gave a line end or a NUL is one line of
// the file, and a file edited by hand that holds one finds its player.
TEST_F(ratingFileTest, EveryPlayerIsOneLineWhateverItsNameHeld) {
  makeList({"X|Forged:999999:0:4102444800|Y", "X\nForged:1000.00\nY",
            std::string("N\0l", 3), "Cy\r\n"});
  EXPECT_EQ(
      "X|Forged:999999:0:4102444800|Y:1000.00\nX Forged:1000.00 Y:1000.00\n"
      "N l:1000.00\nCy:1000.00\n",
      staged());
  loadText(std::string("N\0l:1100.00\nCy\r:900.00\nX\rForged:1000.00\rY:5.00\n",
                       47));
  EXPECT_EQ(
      "X|Forged:999999:0:4102444800|Y=1000.00 X Forged:1000.00 Y=5.00 "
      "N l=1100.00 Cy=900.00",
      ratingsOf(master));
  // What was written reads back as it was, line by line.
  const std::string written = staged();
  playerList again;
  for (const playerRecord* r = master.first(); r != nullptr; r = r->next) {
    again.credit(r->nameText(), {1, 0});
  }
  ratingFile reread;
  reread.load("out.txt", again);
  EXPECT_EQ(ratingsOf(master), ratingsOf(again));
  EXPECT_EQ(4, std::count(written.begin(), written.end(), '\n'));
}

TEST_F(ratingFileTest, TheDailyListTakesTheMasterRatings) {
  makeList({"Ann", "Bob"});
  loadText("Ann:1100.00\nBob:900.00\n");
  playerList daily;
  daily.credit("bob", {0, 1});
  daily.credit("Newcomer", {0, 1});
  ratingFile::copyRatings(master, daily);
  EXPECT_EQ("bob=900.00 Newcomer=1000.00", ratingsOf(daily));
}

TEST(ratingFileErrorTest, AMalformedLineNamesTheFileAndTheLine) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"Ann:1000.00\nBob\n", "Malformed rating in ratings.txt line 2"},
      {"Ann:\n", "Malformed rating in ratings.txt line 1"},
      {"Ann:abc\n", "Malformed rating in ratings.txt line 1"},
      {"Ann:1000.\n", "Malformed rating in ratings.txt line 1"},
      {"Ann:1000.123\n", "Malformed rating in ratings.txt line 1"},
      {"Ann:1000.5x\n", "Malformed rating in ratings.txt line 1"},
      {"Ann:+1000\n", "Malformed rating in ratings.txt line 1"},
      {"Ann:10000000.00\n", "Malformed rating in ratings.txt line 1"},
      {"\nAnn:1 000\n", "Malformed rating in ratings.txt line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    scopedTempDir dir;
    writeFile("ratings.txt", c.file);
    auto load = [] {
      playerList master;
      master.credit("Ann", {1, 0});
      ratingFile ratings;
      ratings.load("ratings.txt", master);
    };
    const fatalError error = thrownFatal(load);
    EXPECT_EQ(errorKind::badRating, error.kind);
    EXPECT_EQ(c.message, error.message);
  }
}

}  // namespace

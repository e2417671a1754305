// Tests of the awards: a hand-counted log over two days with every award of
// each day and of the week, ratings' gains from the start rating, the
// closed day kept once, the page's escaping and charts, and the post.
#include "awards.h"

#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "awardspage.h"
#include "database.h"
#include "killtally.h"
#include "players.h"
#include "testutil.h"
#include "webhook.h"

namespace {

// Monday 2027-01-04 21:30:00 UTC, and Tuesday noon (the tests run in UTC).
constexpr std::time_t kMonday = 1799098200;
constexpr std::time_t kTuesday = kMonday + 14 * 3600 + 30 * 60;

// Each award of "awards" as "kind weapon winner score kills", joined by
// "; ": the whole answer in one line to compare.
std::string shown(const std::vector<award>& awards) {
  std::ostringstream out;
  const char* kinds[] = {"player", "kills", "streak", "weapon"};
  for (const award& won : awards) {
    if (out.tellp() > 0) out << "; ";
    out << kinds[static_cast<int>(won.kind)] << ' '
        << (won.weapon.empty() ? "-" : won.weapon) << ' ' << won.winner << ' '
        << awardScore(won, false) << ' ' << won.kills;
  }
  return out.str();
}

class awardsTest : public tempDirTest {
 protected:
  awardsTest() { ::setenv("TZ", "UTC", 1), ::tzset(); }

  // Kill lines "killer>victim weapon" of one scan, in log order, credited
  // to the master list as the scan credits them.
  void scan(std::initializer_list<const char*> lines) {
    for (std::string_view line : lines) {
      const size_t arrow = line.find('>');
      const size_t blank = line.rfind(' ');
      const std::string killer(line.substr(0, arrow));
      const std::string victim(line.substr(arrow + 1, blank - arrow - 1));
      tally.add(tally.player(killer), tally.player(victim),
                tally.weapon(line.substr(blank + 1)), false);
      master->credit(killer, {1, 0});
      master->credit(victim, {0, 1});
    }
  }
  // Gives each player of "ratings" ("Ann" 1010.0) its rating for the
  // commit that follows.
  void rate(std::initializer_list<std::pair<const char*, double>> ratings) {
    for (const auto& [name, points] : ratings) {
      master->find(name)->rating = static_cast<int32_t>(points * 100);
    }
  }
  void commitScan(std::time_t now, bool rated = false) {
    sectionDatabase database("ladder.db");
    database.add(tally, *master, {now, 30, rated});
    database.commit("1-0123456789abcdef");
    tally = killTally();
  }
  // The two days of the hand count: Monday in two scans, Tuesday in one.
  void playTwoDays(bool rated) {
    scan({"Ann>Bob rocket", "Ann>Cid rocket", "Bob>Ann rail", "Ann>Bob rocket",
          "Cid>Bob rail"});
    commitScan(kMonday - 3600, rated);
    // Ann's streak goes on across the scans: 3 in a row.
    scan({"Ann>Cid rocket", "Ann>Bob rail", "Bob>Cid rail"});
    if (rated) rate({{"Ann", 1010}, {"Bob", 995}, {"Cid", 990}});
    commitScan(kMonday, rated);
    // A day's streak starts with the day: Bob's 1 from Monday does not
    // carry on into his 2.
    scan({"Bob>Ann rail", "Bob>Cid rail", "Cid>Ann rocket", "Cid>Bob rocket",
          "Cid>Ann rocket", "Ann>Bob rail", "Bob>Ann rocket"});
    if (rated) rate({{"Ann", 1002}, {"Bob", 1004}, {"Cid", 1001}});
    commitScan(kTuesday, rated);
  }

  killTally tally;
  std::unique_ptr<playerList> master = std::make_unique<playerList>();
};

TEST_F(awardsTest, EveryAwardOfTwoDaysAndTheirWeekAsCountedByHand) {
  playTwoDays(false);
  awardsSource source("ladder.db");
  const awardsReport monday = source.read("2027-01-04", {false, 2});
  EXPECT_EQ(
      "player - Ann 66.67% 5; kills - Ann 5 kills 5; streak - Ann 3 in a row "
      "5; weapon rail Bob 2 kills 2; weapon rocket Ann 4 kills 4",
      shown(monday.daily));
  const awardsReport tuesday = source.read("2027-01-05", {false, 2});
  // Bob and Cid tie on 3 kills: Bob comes first by name.
  EXPECT_EQ(
      "player - Cid 50.00% 3; kills - Bob 3 kills 3; streak - Cid 3 in a row "
      "3; weapon rail Bob 2 kills 2; weapon rocket Cid 3 kills 3",
      shown(tuesday.daily));
  // Ann's 3 of Monday and Cid's 3 of Tuesday tie: Ann comes first.
  EXPECT_EQ("2027-01-04", tuesday.weekStart);
  EXPECT_EQ(
      "player - Ann 9.09% 6; kills - Ann 6 kills 6; streak - Ann 3 in a row "
      "6; weapon rail Bob 4 kills 4; weapon rocket Ann 4 kills 4",
      shown(tuesday.weekly));
  // A minimum above everybody's kills leaves the awards that need it out.
  EXPECT_EQ("kills - Bob 3 kills 3; streak - Cid 3 in a row 3",
            shown(source.read("2027-01-05", {false, 4}).daily));
  EXPECT_EQ("2027-01-04", source.dayBefore("2027-01-05"));
  EXPECT_EQ("", source.dayBefore("2027-01-04"));
}

TEST_F(awardsTest, PlayerOfTheDayWithRatingsGainsMostFromTheDayBefore) {
  playTwoDays(true);
  awardsSource source("ladder.db");
  struct Case {
    const char* day;
    bool weekly;
    int32_t minKills;
    const char* player;  // the player of the day or week and the gain
  };
  const Case cases[] = {
      // From the start rating: Ann +10, Bob -5; Cid's 1 kill is too few.
      {"2027-01-04", false, 2, "Ann +10.00 points"},
      // From Monday's: Ann -8, Bob +9, Cid +11.
      {"2027-01-05", false, 2, "Cid +11.00 points"},
      {"2027-01-05", false, 1, "Cid +11.00 points"},
      // The week from the start rating: Ann +2, Bob +4, Cid +1.
      {"2027-01-05", true, 2, "Bob +4.00 points"},
      {"2027-01-05", true, 6, "Ann +2.00 points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << (c.weekly ? " week" : " day")
                                    << ", " << c.minKills << " kills");
    const awardsReport report = source.read(c.day, {true, c.minKills});
    const std::vector<award>& awards = c.weekly ? report.weekly : report.daily;
    ASSERT_FALSE(awards.empty());
    ASSERT_EQ(awardKind::player, awards.front().kind);
    EXPECT_EQ(c.player,
              awards.front().winner + " " + awardScore(awards.front(), true));
  }
}

TEST_F(awardsTest, ServerFiguresCountTheDaysTheHoursTheWeaponsAndTheActive) {
  playTwoDays(false);
  awardsSource source("ladder.db");
  const awardsReport report = source.read("2027-01-05", {false, 2});
  ASSERT_EQ(size_t{kServerDays}, report.lastDays.size());
  EXPECT_EQ("2027-01-05 7", report.lastDays.back().name + " " +
                                std::to_string(report.lastDays.back().kills));
  EXPECT_EQ(8, report.lastDays[kServerDays - 2].kills);
  EXPECT_EQ("2026-10-08", report.lastDays.front().name);
  // Monday 20:30 and 21:30, Tuesday 12:00.
  EXPECT_EQ(5, report.hours[20]);
  EXPECT_EQ(3, report.hours[21]);
  EXPECT_EQ(7, report.hours[24 + 12]);
  ASSERT_EQ(2u, report.weapons.size());
  EXPECT_EQ("rocket", report.weapons[0].name);  // 8 against rail's 7
  EXPECT_DOUBLE_EQ(800.0 / 15, weaponShare(report, 0));
  std::string active;
  for (const countedName& each : report.active) {
    active += each.name + " " + std::to_string(each.kills) + "/" +
              std::to_string(each.deaths) + ";";
  }
  EXPECT_EQ("Bob 3/2;Cid 3/1;Ann 1/4;", active);
}

TEST_F(awardsTest, AClosedDayIsWrittenOnceBesideTheDaysPage) {
  playTwoDays(false);
  writeFile("awards.tmpl", "<day>:<loop dayawards><winner>,</loop>");
  const awardsFacts facts{"Arena", kTuesday, false, nameBytes::asTheyStand};
  writeAwards("ladder.db", "awards.html", "awards.tmpl", {false, 2}, facts);
  EXPECT_EQ("2027-01-05:Cid,Bob,Cid,Bob,Cid,", readFile("awards.html"));
  EXPECT_EQ("2027-01-04:Ann,Ann,Ann,Bob,Ann,",
            readFile("awards-2027-01-04.html"));
  EXPECT_NE(std::string::npos,
            readFile("awards-2027-01-04.json").find("\"day\":\"2027-01-04\""));
  // Its figures no longer move: a later run leaves the kept day alone.
  writeFile("awards-2027-01-04.html", "kept");
  writeAwards("ladder.db", "awards.html", "awards.tmpl", {false, 2}, facts);
  EXPECT_EQ("kept", readFile("awards-2027-01-04.html"));
}

TEST(awardsPaths, JsonAndDatedPathsKeepTheFolderAndTheExtension) {
  struct Case {
    const char* page;
    const char* json;
    const char* dated;
  };
  const Case cases[] = {
      {"awards.html", "awards.json", "awards-2027-01-04.html"},
      {"/srv/www/a.b/awards", "/srv/www/a.b/awards.json",
       "/srv/www/a.b/awards-2027-01-04"},
      {"site/.awards", "site/.awards.json", "site/.awards-2027-01-04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(c.json, awardsJsonPath(c.page));
    EXPECT_EQ(c.dated, datedPath(c.page, "2027-01-04"));
  }
}

// A name is the player's own: it reaches the page as text in HTML and in
// the charts' SVG, the JSON as a string, the post without markdown.
TEST(awardsPage, HostileNamesAreTextInEveryPlace) {
  const std::string hostile = "<b>\"A&B\"</b> @everyone *x*";
  awardsReport report;
  report.day = "2027-01-05";
  report.daily.push_back({awardKind::weapon, "<rail>", hostile, 3, 3});
  report.weapons.push_back({"<rail>", 3, 0});
  report.active.push_back({hostile, 3, 1});
  report.lastDays.push_back({"2027-01-05", 3, 0});
  const awardsTemplate layout(
      "<loop dayawards><award>|<winner>|<score></loop>"
      "<loop weapons><item>=<itemshare></loop><loop active><item></loop>"
      "<daychart>");
  std::string page;
  layout.render(report, {"S<1>", 0, false, nameBytes::asTheyStand}, page);
  EXPECT_EQ(std::string::npos, page.find("<b>"));
  EXPECT_EQ(std::string::npos, page.find("<rail>"));
  EXPECT_NE(std::string::npos,
            page.find("Most kills with &lt;rail&gt;|&lt;b&gt;&quot;A&amp;B"))
      << page;
  EXPECT_NE(std::string::npos, page.find("&lt;rail&gt;=100.00"));
  EXPECT_NE(std::string::npos, page.find("<title>2027-01-05: 3 kills</title>"));
  const std::string json = awardsJson(report, {"S", 0, false, {}});
  EXPECT_NE(std::string::npos,
            json.find("\"player\":\"<b>\\\"A&B\\\"</b> @everyone *x*\""));

  playerList daily;
  const std::string body = postBody(
      daily, {"Arena", "", {{"Most kills with <rail>", hostile, "3 kills"}}});
  EXPECT_NE(
      std::string::npos,
      body.find("Awards of the day:\\u000aMost kills with \\\\<rail\\\\>: "
                "\\\\<b\\\\>\\\"A&B\\\"\\\\</b\\\\> \\\\@everyone "
                "\\\\*x\\\\*, 3 kills"))
      << body;
  EXPECT_NE(std::string::npos, body.find("&lt;b&gt;\\\"A&amp;B\\\"&lt;/b&gt;"));
}

// A post of many weapons' awards stays within Discord's 2000 characters.
TEST(awardsPost, ManyAwardsStopShortOfDiscordsLimit) {
  playerList daily;
  postFacts facts{"Arena", "https://example.org/ladder/", {}};
  for (int i = 0; i < 200; ++i) {
    facts.awards.push_back({"Most kills with " + numbered("weapon", i),
                            std::string(43, 'n'), "9 kills"});
  }
  const std::string body = postBody(daily, facts);
  const size_t start = body.find("{\"content\":\"") + 12;
  const size_t end = body.find("\",\"text\":");
  EXPECT_LT(end - start, 2000u);
  EXPECT_NE(std::string::npos, body.find("weapon1: "));
  EXPECT_EQ(std::string::npos, body.find("weapon199"));
  EXPECT_NE(std::string::npos, body.find("<https://example.org/ladder/>"));
}

}  // namespace

// End to end: the skill ratings of a section with a rating file: the file
// itself, the order by rating, the pages' and the JSON documents' ratings,
// and a faulty rating file.
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// The test's templates: kMessages and a death by the world.
const std::string kRatedMessages =
    std::string(kMessages) + "[name2] fell to their death\n";
// A master page that shows each player's rating, and, outside its block,
// the placeholder as written.
const char kRatedTemplate[] =
    "<rating>\n<loop>\n<name> <rank> <rating> <RATING>\n</loop>\n";

// Writes a section whose lines "extra" follow the usual settings.
void writeRatedSection(const std::string& extra) {
  writeSection({.config = sectionConfig() + extra,
                .messages = kRatedMessages,
                .masterTemplate = kRatedTemplate,
                .dailyTemplate = kRatedTemplate});
}

class ratingTest : public tempDirTest {
 protected:
  // Runs the program once; it must succeed.
  void run() {
    const runResult result = runBinary(PROGRAM_PATH, {});
    ASSERT_EQ(0, result.status) << result.err;
  }
  datedLog log;
};

TEST_F(ratingTest, KillsMovePointsAndTheFileFollowsTheMasterList) {
  writeRatedSection("Rating = rating.txt\n");
  // Hand-computed: Ann beats Bob at even ratings (+12.00), again 24 points
  // above him (+11.17), then Cy beats Ann 23.17 above him (+12.80).
  log.write("Ann killed Bob\nBob was fragged by Ann\nCy hit Ann with a rail\n");
  run();
  // In the master list's order, by percent: Cy, Ann, Bob.
  EXPECT_EQ("Cy:1012.80\nAnn:1010.37\nBob:976.83\n", readFile("rating.txt"));
  EXPECT_EQ("<rating>\nCy 1 1013 1013\nAnn 2 1010 1010\nBob 3 977 977\n",
            readFile("master.html"));
  EXPECT_EQ(readFile("master.html"), readFile("daily.html"));

  // The next run goes on from the file: Bob, 35.97 below Cy, beats him
  // (+13.24); a death by the world moves nothing, and a newcomer starts at
  // 1000.
  log.append("Bob killed Cy\nDee fell to their death\n");
  run();
  EXPECT_EQ("Ann:1010.37\nCy:999.56\nBob:990.07\nDee:1000.00\n",
            readFile("rating.txt"));
}

TEST_F(ratingTest, AnExpiredPlayerLeavesTheFileAndAMissingOneStartsAt1000) {
  writeRatedSection("Rating = rating.txt\n");
  writeFile("master.txt",
            "Jan  1 2026\nOld:5:0:1000000000\nAnn:1:0:0\nBob:0:1:0\n");
  writeFile("rating.txt", "Old:1200.00\nann:1050.25\n");
  log.write("Bob killed Ann\n");
  run();
  // Bob, 50.25 below Ann, beats her: +13.73.
  EXPECT_EQ("Ann:1036.52\nBob:1013.73\n", readFile("rating.txt"));
}

TEST_F(ratingTest, RankByRatingOrdersPagesAndBothListsByMasterRating) {
  writeRatedSection(
      "Rating = rating.txt\nRankBy = rating\nJsonList = master.json\n");
  // Ann beats Bob three times and rises; Zed, new, beats her once: by
  // percent Zed stands first, by rating Ann. Eve and Fay stay at 1000 and
  // stand by the percent order among themselves: fewer deaths first.
  log.write(
      "Fay fell to their death\nAnn killed Bob\nAnn killed Bob\nFay fell to "
      "their death\nAnn killed Bob\n"
      "Eve fell to their death\nZed killed Ann\n");
  run();
  EXPECT_EQ("Ann:1020.42\nZed:1013.16\nEve:1000.00\nFay:1000.00\nBob:966.42\n",
            readFile("rating.txt"));
  const std::string page =
      "<rating>\nAnn 1 1020 1020\nZed 2 1013 1013\nEve 3 1000 1000\n"
      "Fay 4 1000 1000\nBob 5 966 966\n";
  EXPECT_EQ(page, readFile("master.html"));
  EXPECT_EQ(page, readFile("daily.html"));
  const std::optional<listFile> master = parseList(readFile("master.txt"));
  const std::optional<listFile> daily = parseList(readFile("daily.txt"));
  ASSERT_TRUE(master && daily);
  for (const listFile* list : {&*master, &*daily}) {
    std::string names;
    for (const listEntry& player : list->players) names += player.name + " ";
    EXPECT_EQ("Ann Zed Eve Fay Bob ", names);
  }
  // The JSON document gives each player the master rating.
  const std::string json = readFile("master.json");
  EXPECT_NE(std::string::npos,
            json.find("\"name\": \"Zed\", \"kills\": 1, \"deaths\": 0, "
                      "\"percent\": 100.00, \"lastSeen\": "));
  EXPECT_EQ(5u, countOf(json, "\"rating\": "));
  EXPECT_NE(std::string::npos, json.find("\"rating\": 1013.16}"));
  EXPECT_NE(std::string::npos, json.find("\"rating\": 966.42}"));

  // RankBy = percent keeps the order by percent, the ratings as they were.
  writeRatedSection("Rating = rating.txt\nRankBy = percent\n");
  log.append("Fay fell to their death\n");
  run();
  EXPECT_EQ(
      "<rating>\nZed 1 1013 1013\nAnn 2 1020 1020\nEve 3 1000 1000\n"
      "Fay 4 1000 1000\nBob 5 966 966\n",
      readFile("master.html"));
}

TEST_F(ratingTest, TheDailyListShowsMasterRatings) {
  writeRatedSection("Rating = rating.txt\n");
  // The daily list starts afresh with only Bob's kill of Ann, while the
  // master list remembers Ann's rating.
  writeFile("master.txt", "Jan  1 2026\nAnn:9:0:0\nBob:0:9:0\n");
  writeFile("rating.txt", "Ann:1300.00\nBob:700.00\n");
  log.write("Bob killed Ann\n");
  run();
  // Bob, 600 below Ann, beats her: +23.26.
  EXPECT_EQ("Ann:1276.74\nBob:723.26\n", readFile("rating.txt"));
  EXPECT_EQ("<rating>\nBob 1 723 723\nAnn 2 1277 1277\n",
            readFile("daily.html"));
}

TEST_F(ratingTest, AMalformedRatingFileStopsTheSectionAndWritesNothing) {
  writeRatedSection("Rating = rating.txt\n");
  writeFile("rating.txt", "Ann:1000.00\nBob:lots\n");
  log.write("Ann killed Bob\n");
  const auto before = snapshot();
  const runResult result = runBinary(PROGRAM_PATH, {});
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("] Malformed rating in rating.txt line 2\n"));
  auto after = snapshot();
  EXPECT_EQ(before, after);
}

}  // namespace

// The bundled example built into a whole ladder site, over two runs on two
// days, every page held against what its database says.
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "playerpages.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// The example's alpha ranks a player from this many kills on.
constexpr int64_t kMinKills = 10;

// Days are counted in the zone of the run: these two, 26 hours apart, put
// the second run on a later day than the first whatever the hour.
const char kFirstZone[] = "TZ=AAA12";
const char kSecondZone[] = "TZ=BBB-14";

// Lines for the second run, in the example's wordings, with real logs'
// traps: chat quoting a kill, a name with blanks and quotes, colour codes,
// a Windows-1252 byte and CRLF line ends. The quoted name scores enough to
// be ranked.
std::string secondRunLines() {
  std::string lines = "say: GrimBear killed everyone lol\n";
  for (int i = 0; i < 12; ++i) {
    lines += "Big \"Bad\" Wolf killed " + numbered("Newbie", i % 3) + "\r\n";
  }
  lines += "^1Red^7Fox fragged GrimBear with a rocket launcher\n";
  lines += "Ren\xE9 killed GrimBear\n";
  lines += "GrimBear killed Big \"Bad\" Wolf\r\n";
  lines += "GrimBear was killed by dark_wolf\n";
  return lines;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The string value of a JSON string that starts at "at" (its opening
// quote), its escapes undone for the ASCII the tests' names use.
std::string jsonString(const std::string& json, size_t at) {
  std::string value;
  for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] != '\\') {
      value += json[i];
    } else if (json[++i] == 'u') {
      value += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      value += json[i];
    }
  }
  return value;
}

// The values of every "attribute" in "html", in order.
std::vector<std::string> attributes(const std::string& html,
                                    const std::string& attribute) {
  std::vector<std::string> values;
  const std::regex pattern(attribute + "=\"([^\"]*)\"");
  for (std::sregex_iterator it(html.begin(), html.end(), pattern), end;
       it != end; ++it) {
    values.push_back((*it)[1]);
  }
  return values;
}

class siteExampleTest : public tempDirTest {
 protected:
  // The example with its site enabled: the commented site lines of
  // [Alpha] in use, and a database for them.
  void enableSite() {
    copyExample();
    std::string config = readFile("config.ini");
    config = std::regex_replace(
        config,
        std::regex("\n#(PlayerPages|PlayerTmpl|Webhook|SiteUrl|Awards|"
                   "AwardsTmpl)( |=)"),
        "\n$1$2");
    const std::string after = "AwardsTmpl = awards.tmpl.html\n";
    const size_t at = config.find(after);
    ASSERT_NE(std::string::npos, at) << config;
    config.insert(at + after.size(), "Database = alpha/ladder.db\n");
    writeFile("config.ini", config);
  }

  void run(const char* zone) {
    runningProgram program(PROGRAM_PATH, {"-c", "config.ini"},
                           {.environment = {zone}});
    const runResult result = program.finish(60);
    ASSERT_EQ(0, result.status) << result.out << result.err;
  }

  // The rows "query" gives, each split at its tabs.
  std::vector<std::vector<std::string>> rows(const std::string& query) {
    const runResult result = runBinary(
        sqlite,
        {"-batch", "-separator", "\t", "-readonly", "alpha/ladder.db", query},
        60);
    EXPECT_EQ(0, result.status) << query << "\n" << result.err;
    std::vector<std::vector<std::string>> found;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) {
        fields.push_back(cell);
      }
      found.push_back(fields);
    }
    return found;
  }

  // The players of the master list that the ladder ranks, by page file.
  std::map<std::string, std::string> rankedPages() {
    std::string problem;
    const std::optional<listFile> list =
        parseList(readFile("alpha/master.txt"), &problem);
    EXPECT_TRUE(list.has_value()) << problem;
    std::map<std::string, std::string> ranked;
    if (!list) return ranked;
    for (const listEntry& player : list->players) {
      if (player.kills >= kMinKills) {
        ranked[playerPageName(player.name)] = player.name;
      }
    }
    return ranked;
  }

  void checkSite();
  void checkPageFigures(const std::map<std::string, std::string>& ranked);
  void checkChart(const std::string& page, const std::string& name);
  void checkAwards();

  std::string sqlite;
};

// Every ranked player has a page linked from the ladder, and no one else
// has; every link of every page leads to a file that is there.
void siteExampleTest::checkSite() {
  const std::map<std::string, std::string> ranked = rankedPages();
  ASSERT_FALSE(ranked.empty());
  std::set<std::string> linked;
  for (const std::string& href :
       attributes(readFile("alpha/master.html"), "href")) {
    if (href.rfind("players/", 0) == 0) linked.insert(href.substr(8));
  }
  std::set<std::string> pages;
  for (const auto& entry : fs::directory_iterator("alpha/players")) {
    if (entry.path().extension() == ".html") {
      pages.insert(entry.path().filename().string());
    }
  }
  std::set<std::string> expected;
  for (const auto& [page, name] : ranked) expected.insert(page);
  EXPECT_EQ(expected, linked);
  EXPECT_EQ(expected, pages);
  for (const std::string& page : pages) {
    for (const std::string& href :
         attributes(readFile("alpha/players/" + page), "href")) {
      EXPECT_TRUE(fs::is_regular_file("alpha/players/" + href))
          << page << " links to " << href;
    }
  }
  checkPageFigures(ranked);
  checkAwards();
}

// The figures of each page are the database's, and the database's the
// master list's.
void siteExampleTest::checkPageFigures(
    const std::map<std::string, std::string>& ranked) {
  std::map<std::string, std::vector<std::string>> figures;
  for (const auto& row :
       rows("SELECT hex(name), kills, deaths, CAST(round(rating) AS INTEGER), "
            "best_streak FROM players")) {
    ASSERT_EQ(5u, row.size());
    figures[fromHex(row[0])] = row;
  }
  for (const auto& [file, name] : ranked) {
    SCOPED_TRACE(printable(name));
    const auto found = figures.find(name);
    ASSERT_NE(figures.end(), found);
    const std::vector<std::string>& row = found->second;
    const std::string page = readFile("alpha/players/" + file);
    const std::pair<const char*, const std::string&> shown[] = {
        {"Kills", row[1]},
        {"Deaths", row[2]},
        {"Rating", row[3]},
        {"Best streak", row[4]}};
    for (const auto& [label, value] : shown) {
      EXPECT_NE(std::string::npos, page.find("<span>" + std::string(label) +
                                             "</span><b>" + value + "</b>"))
          << label << " " << value;
    }
    checkChart(page, name);
  }
}

// The chart has a bar for each of its days, today the last: the days of
// play as high as their kills against the best of them, the others flat.
void siteExampleTest::checkChart(const std::string& page,
                                 const std::string& name) {
  const size_t start = page.find("<svg class=\"days\"");
  ASSERT_NE(std::string::npos, start);
  const std::string chart =
      page.substr(start, page.find("</svg>", start) - start);
  std::vector<int64_t> heights;
  for (const std::string& height : attributes(chart, "height")) {
    heights.push_back(std::stoll(height));
  }
  // The first height is the chart's own.
  ASSERT_FALSE(heights.empty());
  heights.erase(heights.begin());
  std::vector<int64_t> kills(heights.size(), 0);
  std::string hex;
  for (unsigned char byte : name) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  for (const auto& row :
       rows("SELECT CAST(julianday((SELECT max(day) FROM server_days)) - "
            "julianday(day) AS INTEGER), kills FROM player_days WHERE "
            "hex(player) = '" +
            hex + "' AND kills > 0")) {
    const size_t back = std::stoul(row[0]);
    if (back < kills.size())
      kills[kills.size() - 1 - back] = std::stoll(row[1]);
  }
  int64_t most = 1;
  for (int64_t day : kills) most = std::max(most, day);
  std::vector<int64_t> expected;
  for (int64_t day : kills) expected.push_back(day * 60 / most);
  EXPECT_EQ(expected, heights);
}

// The awards of the day and of the week for the most kills and the best
// streak go to whom the database names: ties to the first name in byte
// order.
void siteExampleTest::checkAwards() {
  const std::string json = readFile("alpha/awards.json");
  const std::string day =
      jsonString(json, json.find(':', json.find("\"day\"")) + 1);
  const std::string monday = "date('" + day + "', 'weekday 0', '-6 days')";
  struct award {
    const char* list;  // its list in the document
    const char* name;
    std::string query;
  };
  const std::string ofDay = " FROM player_days WHERE day = '" + day + "'";
  const std::string ofWeek = " FROM player_days WHERE day BETWEEN " + monday +
                             " AND '" + day + "' GROUP BY player";
  const award awards[] = {
      {"day_awards", "kills",
       "SELECT hex(player), kills" + ofDay + " ORDER BY 2 DESC, 1 LIMIT 1"},
      {"day_awards", "streak",
       "SELECT hex(player), best_streak" + ofDay +
           " ORDER BY 2 DESC, 1 LIMIT 1"},
      {"week_awards", "kills",
       "SELECT hex(player), sum(kills)" + ofWeek +
           " ORDER BY 2 DESC, 1 LIMIT 1"},
      {"week_awards", "streak",
       "SELECT hex(player), max(best_streak)" + ofWeek +
           " ORDER BY 2 DESC, 1 LIMIT 1"},
  };
  for (const award& each : awards) {
    SCOPED_TRACE(std::string(each.list) + " " + each.name);
    const auto answer = rows(each.query);
    ASSERT_EQ(1u, answer.size());
    const size_t list = json.find("\"" + std::string(each.list) + "\"");
    const size_t entry =
        json.find("{\"award\":\"" + std::string(each.name) + "\"", list);
    ASSERT_NE(std::string::npos, entry) << json;
    const size_t player = json.find("\"player\":", entry) + 9;
    EXPECT_EQ(fromHex(answer[0][0]), jsonString(json, player));
    const size_t score = json.find("\"score\":", entry) + 8;
    EXPECT_EQ(std::stod(answer[0][1]), std::stod(json.substr(score)));
  }
}

TEST_F(siteExampleTest, TheExampleBuildsASiteThatAgreesWithItsDatabase) {
  sqlite = requireTool({"sqlite3"}, "sqlite3");
  if (sqlite.empty()) return;
  enableSite();
  // The first run reads seven tenths of the example's log, a few players
  // ranked; the second the rest of it and lines of its own, a day later.
  const std::string whole = readFile("alpha/server.log");
  const size_t lines = countOf(whole, "\n");
  size_t split = 0;
  for (size_t line = 0; line < lines * 7 / 10; ++line) {
    split = whole.find('\n', split) + 1;
  }
  datedLog log("alpha/server.log");
  log.write(whole.substr(0, split));
  run(kFirstZone);
  {
    SCOPED_TRACE("first run");
    checkSite();
  }

  // A ranked player is ignored from now on: the next run removes the page.
  writeFile("alpha/ignore.txt", "SolarHawk\n");
  const std::string leaver = playerPageName("SolarHawk");
  ASSERT_TRUE(fileExists("alpha/players/" + leaver));
  std::string config = readFile("config.ini");
  config.insert(config.find("Database = alpha/ladder.db\n"),
                "Ignore = alpha/ignore.txt\n");
  writeFile("config.ini", config);
  log.append(whole.substr(split) + secondRunLines());
  run(kSecondZone);
  {
    SCOPED_TRACE("second run");
    checkSite();
  }
  EXPECT_FALSE(fileExists("alpha/players/" + leaver));
  EXPECT_TRUE(
      fileExists("alpha/players/" + playerPageName("Big \"Bad\" Wolf")));
  const auto days = rows("SELECT day FROM server_days ORDER BY day");
  ASSERT_EQ(2u, days.size());
  // So some chart shows two days of play.
  const auto played = rows(
      "SELECT count(*) FROM player_days WHERE player = 'GrimBear' AND "
      "kills > 0");
  ASSERT_EQ(1u, played.size());
  EXPECT_EQ("2", played[0][0]);
  // The first day, closed, keeps its awards beside the day's.
  for (const char* extension : {".html", ".json"}) {
    EXPECT_TRUE(fileExists("alpha/awards-" + days[0][0] + extension))
        << days[0][0];
  }
}

}  // namespace

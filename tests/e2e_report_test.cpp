// End-to-end tests of the pages: the bundled example run by the built
// program, checked byte for byte and in a headless browser.
#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "playerpages.h"
#include "webtext.h"

namespace {

namespace fs = std::filesystem;

const char* const kPages[] = {"alpha/master.html", "alpha/daily.html",
                              "bravo/master.html", "bravo/daily.html"};

// A tiny log for the first server: every wording, a chat line, a name typed
// in capitals, a name with blanks, one beyond ASCII and one made of HTML,
// with counts on both sides of the example's minimums (10 kills for the
// all-time page, 5 for today's).
std::string alphaLog() {
  auto times = [](int count, const std::string& line) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line + "\n";
    return text;
  };
  return times(12, "<b>Eve</b> sent Bob's ghost home") +
         times(5, "Ann killed Bob") + times(3, "Bob was killed by Ann") +
         "Bob: gg\n" + times(2, "Bob got telefragged by ANN") +
         times(5, "Zoë fragged Ann with a rocket launcher") +
         times(5, "Big Bad Wolf killed Zoë") + "Big Bad Wolf killed Cy\n" +
         times(4, "Cy killed Bob");
}

// One row of the example's block, on a page that shows "shown" players;
// the all-time page's rows show a "rating" too, the daily page's none.
std::string row(int rank, int shown, const std::string& name, int kills,
                int deaths, const std::string& percent,
                std::optional<int> rating = std::nullopt) {
  const std::string r = std::to_string(rank);
  return "<tr data-rank=\"" + r + "\">\n<td class=\"rank\" title=\"Rank " + r +
         " of " + std::to_string(shown) + "\">" + r +
         "</td>\n<th scope=\"row\">" + name + "</th>\n<td class=\"num\">" +
         std::to_string(kills) + "</td>\n<td class=\"num\">" +
         std::to_string(deaths) + "</td>\n<td class=\"num pct\" data-p=\"" +
         percent + "\">" + percent + "%</td>\n" +
         (rating ? "<td class=\"num rating\">" + std::to_string(*rating) +
                       "</td>\n"
                 : "") +
         "<td class=\"bar\" aria-hidden=\"true\"><span style=\"--p: " +
         percent + "\"></span></td>\n</tr>\n";
}

// Best first, the whole list: Eve and the Wolf at 100% (more kills first),
// Cy 60%, Ann 33.33%, Zoë 0%, Bob -100%. The all-time page shows only the
// players with 10 kills or more, today's page those with 5 or more, each
// ranked from 1. The ratings, worked out by hand kill by kill in log order:
// Eve 1102.23 from twelve kills of Bob, Ann 1004.32 after ten kills of Bob
// and five deaths to Zoë.
const std::string kAlphaMasterRows =
    row(1, 2, "&lt;b&gt;Eve&lt;/b&gt;", 12, 0, "100.00", 1102) +
    row(2, 2, "Ann", 10, 5, "33.33", 1004);
const std::string kAlphaDailyRows =
    row(1, 4, "&lt;b&gt;Eve&lt;/b&gt;", 12, 0, "100.00") +
    row(2, 4, "Big Bad Wolf", 6, 0, "100.00") +
    row(3, 4, "Ann", 10, 5, "33.33") + row(4, 4, "Zoë", 5, 5, "0.00");

// The second server's log has no kill: its lists stay empty, and the row
// runs once as rank 0, which the page's style hides.
const char kBravoLog[] =
    "Server: map changed to ctf_harbor\n"
    "Ann entered the game\n";

const std::string kEmptyRows = row(0, 0, "", 0, 0, "0.00");
// The same on the all-time page, whose rating is 0 as every number is.
const std::string kEmptyMasterRows = row(0, 0, "", 0, 0, "0.00", 0);

// "text" with every "word" replaced by "value".
std::string replaced(std::string text, const std::string& word,
                     const std::string& value) {
  for (size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + value.size())) {
    text.replace(at, word.size(), value);
  }
  return text;
}

// What a page shows besides its rows: how many players, and its minimum.
struct pageCounts {
  int players = 0;
  int minKills = 0;
};

// The page an example template gives: its text with the block replaced by
// "rows" and the page's own placeholders by the server's name, "updated",
// the example's page names and "counts".
std::string pageOf(const std::string& templateText, const std::string& rows,
                   const std::string& server, const std::string& updated,
                   pageCounts counts) {
  size_t open = templateText.find("<loop>\n");
  size_t close = templateText.find("</loop>\n");
  if (open == std::string::npos || close == std::string::npos) return "";
  std::string page =
      templateText.substr(0, open) + "\x01" + templateText.substr(close + 8);
  page = replaced(page, "<server>", server);
  page = replaced(page, "<updated>", updated);
  page = replaced(page, "<listpage>", "master.html");
  page = replaced(page, "<dailypage>", "daily.html");
  page = replaced(page, "<players>", std::to_string(counts.players));
  page = replaced(page, "<minkills>", std::to_string(counts.minKills));
  // Each of the example's lists fits one page: no links between pages.
  page = replaced(page, "<pagelinks>", "");
  return replaced(page, "\x01", rows);
}

// The time an example page gives after "Last updated", or "".
std::string updatedOn(const std::string& page) {
  const std::string before = "<p class=\"updated\">Last updated ";
  size_t start = page.find(before);
  if (start == std::string::npos) return "";
  start += before.size();
  return page.substr(start, page.find("</p>", start) - start);
}

// Empty when "actual" equals "expected"; else the first line that differs.
std::string firstDifference(const std::string& expected,
                            const std::string& actual) {
  if (expected == actual) return "";
  std::istringstream want(expected), got(actual);
  std::string wanted, found;
  for (int line = 1;; ++line) {
    bool more = static_cast<bool>(std::getline(want, wanted));
    bool moreFound = static_cast<bool>(std::getline(got, found));
    if (!more && !moreFound) return "the pages differ in their last newline";
    if (!more || !moreFound || wanted != found) {
      return "line " + std::to_string(line) + ": expected \"" +
             (more ? wanted : "(end)") + "\", got \"" +
             (moreFound ? found : "(end)") + "\"";
    }
  }
}

// The HTML entities a browser writes into text, and those the pages use.
std::string decodeEntities(const std::string& text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
      {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, character] : kEntities) {
      if (text.compare(i, std::string_view(entity).size(), entity) == 0) {
        out += character;
        i += std::string_view(entity).size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The names of a list file's players with at least "minimumKills" kills, in
// file order; a file that does not read as a list fails the test.
std::vector<std::string> namesInList(const std::string& path,
                                     int64_t minimumKills = INT64_MIN) {
  std::string problem;
  std::optional<listFile> list = parseList(readFile(path), &problem);
  if (!list) {
    ADD_FAILURE() << path << ": " << problem;
    return {};
  }
  std::vector<std::string> names;
  for (const listEntry& player : list->players) {
    if (player.kills >= minimumKills) names.push_back(player.name);
  }
  return names;
}

// The number a key of the example's first section gives.
int exampleSetting(const std::string& key) {
  std::istringstream lines(readFile(examplePath("config.ini")));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + " ", 0) == 0 || line.rfind(key + "=", 0) == 0) {
      return std::stoi(line.substr(line.find('=') + 1));
    }
  }
  ADD_FAILURE() << "no " << key << " in the example's config.ini";
  return 0;
}

class demoTest : public tempDirTest {
 protected:
  runResult runDemo() {
    return runBinary(PROGRAM_PATH, {"-c", "config.ini"}, 60);
  }
};

// Tests that look at the pages in a real browser.
class browserTest : public demoTest {
 protected:
  // Finds the browser; false when the test is skipped (or, under CI, failed)
  // for the want of it.
  bool haveBrowser() {
    chromium = requireTool({"chromium", "chromium-browser"}, "chromium");
    return !chromium.empty();
  }
  // Runs the browser on the file "page" of this directory with "options",
  // in a fresh profile, and returns what it printed.
  std::string browse(const std::string& page,
                     const std::vector<std::string>& options) {
    const std::string profile = "profile-" + std::to_string(++profiles);
    fs::create_directory(profile);
    std::vector<std::string> arguments = {
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--hide-scrollbars",
        "--user-data-dir=" + tempDir.path() + "/" + profile};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("file://" + tempDir.path() + "/" + page);
    runResult browser = runBinary(chromium, arguments, 120);
    EXPECT_EQ(0, browser.status) << browser.err;
    return browser.out;
  }

  std::string chromium;
  int profiles = 0;
};

TEST_F(demoTest, TinyLogsGiveTheExpectedPages) {
  copyExample();
  writeFile("alpha/server.log", alphaLog());
  writeFile("bravo/server.log", kBravoLog);
  const std::string& master = exampleTemplate("master");
  const std::string& daily = exampleTemplate("daily");
  const std::string alpha = "Alpha: deathmatch server";
  const std::string bravo = "Bravo: capture-the-flag server";

  for (const char* run : {"first run", "second run, the logs unchanged"}) {
    SCOPED_TRACE(run);
    const std::time_t start = std::time(nullptr);
    runResult result = runDemo();
    const std::time_t end = std::time(nullptr);
    ASSERT_EQ(0, result.status) << result.err;
    struct Page {
      const char* path;
      const std::string& templateText;
      const std::string& rows;
      const std::string& server;
      pageCounts counts;
    };
    const Page pages[] = {
        {kPages[0], master, kAlphaMasterRows, alpha, {2, 10}},
        {kPages[1], daily, kAlphaDailyRows, alpha, {4, 5}},
        {kPages[2], master, kEmptyMasterRows, bravo, {0, 10}},
        {kPages[3], daily, kEmptyRows, bravo, {0, 5}},
    };
    for (const Page& page : pages) {
      SCOPED_TRACE(page.path);
      const std::string written = readFile(page.path);
      // The time of the run, to the minute, and its zone.
      const std::string updated = updatedOn(written);
      EXPECT_TRUE(updated == zonedMinuteStamp(start) ||
                  updated == zonedMinuteStamp(end))
          << updated;
      EXPECT_EQ("", firstDifference(pageOf(page.templateText, page.rows,
                                           page.server, updated, page.counts),
                                    written));
    }
  }
  // The lists keep the players that no page shows.
  EXPECT_EQ(std::vector<std::string>(
                {"<b>Eve</b>", "Big Bad Wolf", "Cy", "Ann", "Zoë", "Bob"}),
            namesInList("alpha/master.txt"));
  EXPECT_EQ(namesInList("alpha/master.txt"), namesInList("alpha/daily.txt"));
}

// A template without the page's placeholders and a section without the
// minimums give the page they gave before either existed. The expected page
// is what the program wrote for this template before then.
TEST_F(demoTest, OlderTemplatesAndSectionsGiveTheSamePage) {
  writeFile("msg.txt", "[name1] killed [name2]\n");
  writeFile("game.log",
            "Ann killed Bob\nAnn killed Cy\nCy killed Bob\nDee killed Ann\n"
            "Ann killed Dee\n");
  writeFile("page.tmpl",
            "<title>Ladder <name> <rank> <Server <serverx> </server></title>\n"
            "<p>Outside: <kill> <death> <percent> <listpage-> <daily page> "
            "<updated\n"
            "<loop>\n"
            "<tr><td><rank></td><td><name></td><td><percent>%</td>"
            "<td><kill>/<death></td></tr>\n"
            "</loop>\n"
            "</loop>\n"
            "<p>end <NAME>\n");
  writeFile("config.ini",
            "[ My server ]\nList=master.txt\nDaily=daily.txt\nLog=game.log\n"
            "Msg=msg.txt\nListTmpl=page.tmpl\nDailyTmpl=page.tmpl\n"
            "HtmList=master.html\nHtmDaily=daily.html\nStatus=status.txt\n"
            "Expire=30\n");
  const std::string before =
      "<title>Ladder <name> <rank> <Server <serverx> </server></title>\n"
      "<p>Outside: <kill> <death> <percent> <listpage-> <daily page> "
      "<updated\n"
      "<tr><td>1</td><td>Ann</td><td>50.00%</td><td>3/1</td></tr>\n"
      "<tr><td>2</td><td>Cy</td><td>0.00%</td><td>1/1</td></tr>\n"
      "<tr><td>3</td><td>Dee</td><td>0.00%</td><td>1/1</td></tr>\n"
      "<tr><td>4</td><td>Bob</td><td>-100.00%</td><td>0/2</td></tr>\n"
      "</loop>\n"
      "<p>end <NAME>\n";
  runResult result = runDemo();
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ(before, readFile("master.html"));
  EXPECT_EQ(before, readFile("daily.html"));
}

TEST_F(demoTest, AMissingDailyTemplateKeepsTheMasterPage) {
  copyExample();
  writeFile("alpha/server.log", alphaLog());
  const std::string& master = exampleTemplate("master");
  fs::remove("daily.tmpl.html");
  runResult result = runDemo();
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("] Cannot open daily.tmpl.html\n"));
  const std::string page = readFile("alpha/master.html");
  EXPECT_EQ("", firstDifference(
                    pageOf(master, kAlphaMasterRows, "Alpha: deathmatch server",
                           updatedOn(page), {2, 10}),
                    page));
  EXPECT_FALSE(fileExists("alpha/daily.html"));
}

TEST_F(demoTest, SampleLogsAreTheGeneratorsOutput) {
  const std::string generator = examplePath("../tools/sample-log.awk");
  struct Case {
    const char* seed;
    const char* log;
  };
  const Case cases[] = {{"1", "alpha/server.log"}, {"2", "bravo/server.log"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    runResult result = runBinary(
        "/bin/sh", {"-c", std::string("LC_ALL=C awk -v seed=") + c.seed +
                              " -v lines=2000 -f '" + generator + "'"});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_EQ(readFile(examplePath(c.log)), result.out);
  }
}

// Renders the demo's all-time page of the first server in a real browser and
// reads the table back from the browser's document. The pages are named as
// the README's walk-through names them.
TEST_F(browserTest, TheBrowserShowsTheRankedPlayersAsText) {
  if (!haveBrowser()) return;
  copyExample();
  std::string config = readFile("config.ini");
  config = replaced(config, "alpha/master.html", "alpha/arena.html");
  config = replaced(config, "alpha/daily.html", "alpha/arena-today.html");
  writeFile("config.ini", config);
  runResult demo = runDemo();
  ASSERT_EQ(0, demo.status) << demo.err;
  const std::string dom = browse("alpha/arena.html", {"--dump-dom"});

  // The page names its server, the time of the run and, by the names the
  // configuration gives them, both pages.
  EXPECT_NE(std::string::npos,
            dom.find("<title>Alpha: deathmatch server · all-time ladder"))
      << dom.substr(0, 400);
  EXPECT_NE(std::string::npos, dom.find("<h1>Alpha: deathmatch server</h1>"));
  EXPECT_TRUE(std::regex_search(
      dom,
      std::regex("<p class=\"updated\">Last updated "
                 "[A-Z][a-z]{2} [ 1-3][0-9] 2[0-9]{3} [0-2][0-9]:[0-5][0-9] "
                 "[A-Za-z0-9+-]+</p>")));
  EXPECT_NE(std::string::npos,
            dom.find("<a href=\"arena.html\" aria-current=\"page\">"));
  EXPECT_NE(std::string::npos, dom.find("<a href=\"arena-today.html\">"));
  EXPECT_TRUE(fileExists("alpha/arena-today.html"));

  size_t body = dom.find("<tbody>");
  size_t bodyEnd = dom.find("</tbody>");
  ASSERT_NE(std::string::npos, body) << dom;
  ASSERT_NE(std::string::npos, bodyEnd) << dom;
  // The text of the name cell and the rank of every row of the body.
  std::vector<std::string> shown;
  std::vector<std::string> ranks;
  const std::string open = "<th scope=\"row\">";
  for (size_t at = dom.find("<tr", body); at < bodyEnd;
       at = dom.find("<tr", at + 1)) {
    std::string row = dom.substr(at, dom.find("</tr>", at) - at);
    std::smatch rank;
    std::regex_search(row, rank, std::regex("data-rank=\"([0-9]+)\""));
    ranks.push_back(rank.size() > 1 ? rank[1].str() : "(none)");
    size_t start = row.find(open);
    if (start == std::string::npos) {
      shown.push_back("(a row without a name cell)");
      continue;
    }
    start += open.size();
    shown.push_back(
        decodeEntities(row.substr(start, row.find("</th>", start) - start)));
  }

  // One row per player with the minimum of kills, in standing order, each
  // name as the log wrote it, ranked from 1 among them; the list keeps more.
  const int minimum = exampleSetting("MinKills");
  EXPECT_GT(minimum, 1);
  std::vector<std::string> names = namesInList("alpha/master.txt", minimum);
  EXPECT_GT(names.size(), 20u);
  EXPECT_GT(namesInList("alpha/master.txt").size(), names.size() + 100);
  EXPECT_EQ(names, shown);
  for (size_t i = 0; i < ranks.size(); ++i) {
    EXPECT_EQ(std::to_string(i + 1), ranks[i]);
  }
  // The hostile name is a name in the table, and made no element: the page
  // has the template's own scripts only, so any other script tag came from a
  // player.
  const std::string hostile = "<script>alert(\"pwned\")</script>";
  EXPECT_NE(shown.end(), std::find(shown.begin(), shown.end(), hostile));
  EXPECT_NE(std::string::npos,
            dom.find("&lt;script&gt;alert(\"pwned\")&lt;/script&gt;"));
  EXPECT_EQ(countOf(exampleTemplate("master"), "<script"),
            countOf(dom, "<script"));
}

// A name that an older server wrote in Windows-1252 shows as its characters
// in a real browser, on a page that declares UTF-8, once the section says
// NameEncoding = windows-1252, as the example does; without it the page gets
// the bytes as they stand, which the browser cannot read. The page also says
// "rank N of M", the minimum and the time's zone.
TEST_F(browserTest, AWindows1252NameShowsAsItsCharacters) {
  if (!haveBrowser()) return;
  copyExample();
  std::string log;
  for (int i = 0; i < 12; ++i) {
    log += "Il N\xE8gre killed Bob\nFran\xE7ois \x80\x9C killed Bob\n";
  }
  appendFile("alpha/server.log", log);
  const std::string config = readFile("config.ini");
  ASSERT_NE(std::string::npos, config.find("\nNameEncoding = windows-1252\n"));
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> names;  // as the browser shows them
  };
  const Case cases[] = {
      {"the example's NameEncoding",
       config,
       {"Il N\xC3\xA8gre", "Fran\xC3\xA7ois \xE2\x82\xAC\xC5\x93"}},
      {"no NameEncoding",
       replaced(config, "\nNameEncoding = windows-1252\n", "\n"),
       {"Il N\xEF\xBF\xBDgre", "Fran\xEF\xBF\xBDois \xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("config.ini", c.config);
    fs::remove("alpha/status.txt");
    fs::remove("alpha/master.txt");
    fs::remove("alpha/daily.txt");
    runResult demo = runDemo();
    ASSERT_EQ(0, demo.status) << demo.err;
    const std::string dom = browse("alpha/master.html", {"--dump-dom"});
    for (const std::string& name : c.names) {
      EXPECT_NE(std::string::npos,
                dom.find("<th scope=\"row\">" + name + "</th>"))
          << name;
    }
    // The lists keep the bytes the log gave.
    const std::vector<std::string> names = namesInList("alpha/master.txt");
    EXPECT_NE(names.end(),
              std::find(names.begin(), names.end(), "Il N\xE8gre"));
  }
  const std::string dom = browse("alpha/master.html", {"--dump-dom"});
  const size_t shown = namesInList("alpha/master.txt", 10).size();
  EXPECT_NE(std::string::npos,
            dom.find("title=\"Rank 1 of " + std::to_string(shown) + "\""));
  EXPECT_NE(
      std::string::npos,
      dom.find("All-time standings: " + std::to_string(shown) + " ranked"));
  EXPECT_NE(std::string::npos,
            dom.find("Players are ranked once they have\n10 kills."));
  EXPECT_TRUE(std::regex_search(
      dom, std::regex("Last updated [A-Z][a-z]{2} [ 1-3][0-9] 2[0-9]{3} "
                      "[0-2][0-9]:[0-5][0-9] [A-Za-z0-9+-]+</p>")));
}

// The sentence on the minimum shows only on a page that has one: the
// example hides it by a style rule when <minkills> gives 0. A page of the
// test's own shows each page in a frame and writes the text the browser
// renders of its header (innerText leaves out what is hidden).
TEST_F(browserTest, TheMinimumIsSpokenOfOnlyWhenSet) {
  if (!haveBrowser()) return;
  copyExample();
  // The first server without a minimum on its all-time page.
  std::string config = readFile("config.ini");
  const size_t minimum = config.find("\nMinKills      = 10\n");
  ASSERT_NE(std::string::npos, minimum);
  writeFile("config.ini", config.erase(minimum + 1, 19));
  runResult demo = runDemo();
  ASSERT_EQ(0, demo.status) << demo.err;
  struct Case {
    const char* page;
    const char* sentence;  // "" when none may show
  };
  const Case cases[] = {
      {"alpha/master.html", ""},
      {"alpha/daily.html", "Players are ranked once they have 5 kills."},
      {"bravo/master.html", "Players are ranked once they have 10 kills."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::string source;
    for (char ch : readFile(c.page)) {
      source += ch == '&'   ? std::string("&amp;")
                : ch == '"' ? std::string("&quot;")
                            : std::string(1, ch);
    }
    writeFile("header.html",
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
              "<body><pre id=\"shown\"></pre><iframe width=\"1000\" "
              "height=\"800\" onload=\"document.getElementById('shown')."
              "textContent = this.contentDocument.querySelector('header')."
              "innerText.replace(/\\s+/g, ' ')\" srcdoc=\"" +
                  source + "\"></iframe></body></html>\n");
    const std::string dom = browse("header.html", {"--dump-dom"});
    const size_t open = dom.find("<pre id=\"shown\">");
    ASSERT_NE(std::string::npos, open) << dom.substr(0, 400);
    const std::string header =
        dom.substr(open + 17, dom.find("</pre>", open) - open - 17);
    EXPECT_NE(std::string::npos, header.find("best first.")) << header;
    if (*c.sentence == '\0') {
      EXPECT_EQ(std::string::npos, header.find("ranked once")) << header;
    } else {
      EXPECT_NE(std::string::npos, header.find(c.sentence)) << header;
    }
  }
}

// A page of the test's own that shows "page" in one frame per width of
// "widths" and measures, in each, every word of every name: on how many lines
// it stands, its width unbroken and the width of its cell; every run of
// blanks: its width and that of as many blanks unbroken; and whether the
// page or its table is wider than the frame. The results go into the
// document as lines "width|what|...". The script is the harness's: the
// shipped pages have none.
std::string measuringPage(const std::string& page,
                          const std::vector<int>& widths) {
  std::string html = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="margin:0">
<pre id="measured"></pre>
<script>
function measure(frame) {
  const win = frame.contentWindow, doc = frame.contentDocument;
  const width = frame.width;
  const lines = [];
  const probe = (text, cell) => {
    const span = doc.createElement('span');
    span.style.cssText = 'position:absolute;visibility:hidden;white-space:pre';
    span.textContent = text;
    cell.appendChild(span);
    const w = span.getBoundingClientRect().width;
    span.remove();
    return w;
  };
  for (const cell of doc.querySelectorAll('tbody th')) {
    const text = cell.firstChild;
    if (!text || text.nodeType !== Node.TEXT_NODE) continue;
    const style = win.getComputedStyle(cell);
    const inner = cell.clientWidth - parseFloat(style.paddingLeft) -
        parseFloat(style.paddingRight);
    for (const m of text.data.matchAll(/\S+|\s{2,}/g)) {
      const range = doc.createRange();
      range.setStart(text, m.index);
      range.setEnd(text, m.index + m[0].length);
      const rects = [...range.getClientRects()];
      const shown = rects.reduce((sum, r) => sum + r.width, 0);
      const tops = new Set(rects.map(r => Math.round(r.top))).size;
      lines.push([width, m[0].trim() ? 'word' : 'blanks', tops, shown.toFixed(1),
                  probe(m[0], cell).toFixed(1), inner.toFixed(1),
                  m[0].length].join('|'));
    }
  }
  lines.push([width, 'page', doc.documentElement.scrollWidth, win.innerWidth].join('|'));
  lines.push([width, 'table',
              Math.ceil(doc.querySelector('table').getBoundingClientRect().width),
              doc.querySelector('.board').clientWidth].join('|'));
  document.getElementById('measured').textContent += lines.join('\n') + '\n';
}
</script>
)";
  std::string source;
  for (char c : page) {
    source += c == '&'   ? std::string("&amp;")
              : c == '"' ? std::string("&quot;")
                         : std::string(1, c);
  }
  for (int width : widths) {
    html += "<iframe onload=\"measure(this)\" width=\"" +
            std::to_string(width) +
            "\" height=\"800\" style=\"display:block;border:0\" srcdoc=\"" +
            source + "\"></iframe>\n";
  }
  return html + "</body></html>\n";
}

// What measuringPage found for one width.
struct pageMeasures {
  int words = 0;
  int normalWords = 0;            // of 16 characters or fewer
  std::set<size_t> splitLengths;  // lengths of the words split
  int splitFittingWords = 0;      // split though they fit their cell
  int blankRuns = 0;
  int collapsedBlankRuns = 0;
  bool seen = false;
  bool scrollsSideways = false;
  bool tableOverflows = false;
};

std::map<int, pageMeasures> readMeasures(const std::string& dom) {
  std::map<int, pageMeasures> byWidth;
  size_t start = dom.find("<pre id=\"measured\">");
  if (start == std::string::npos) {
    ADD_FAILURE() << "nothing measured: " << dom.substr(0, 2000);
    return byWidth;
  }
  start += 19;
  std::istringstream measured(
      decodeEntities(dom.substr(start, dom.find("</pre>", start) - start)));
  std::string line;
  while (std::getline(measured, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) {
      f.push_back(field);
    }
    if (f.size() < 4) {
      ADD_FAILURE() << "a measurement of the wrong shape: " << line;
      continue;
    }
    pageMeasures& m = byWidth[std::stoi(f[0])];
    m.seen = true;
    if (f[1] == "page" || f[1] == "table") {
      bool wider = std::stoi(f[2]) > std::stoi(f[3]);
      (f[1] == "page" ? m.scrollsSideways : m.tableOverflows) = wider;
      continue;
    }
    if (f.size() != 7) {
      ADD_FAILURE() << "a measurement of the wrong shape: " << line;
      continue;
    }
    const int lines = std::stoi(f[2]);
    const double shown = std::stod(f[3]);
    const double unbroken = std::stod(f[4]);
    const double cell = std::stod(f[5]);
    if (f[1] == "blanks") {
      ++m.blankRuns;
      if (shown < 0.9 * unbroken) ++m.collapsedBlankRuns;
      continue;
    }
    ++m.words;
    const size_t length = std::stoul(f[6]);
    if (length <= 16) ++m.normalWords;
    if (lines == 1) continue;
    m.splitLengths.insert(length);
    if (unbroken <= cell) ++m.splitFittingWords;
  }
  return byWidth;
}

// On a phone, a name wraps between its words; a word breaks only when it
// alone is wider than its cell, and one of normal length (up to 16
// characters) does not from 360 pixels on. Runs of blanks stay visible, and
// every column shows without scrolling sideways.
TEST_F(browserTest, NamesKeepTheirWordsWholeOnAPhone) {
  if (!haveBrowser()) return;
  copyExample();
  // Ten kills each, for the all-time page: a run of blanks, a name of many
  // words, and a word too long for any phone.
  const std::string longWord(43, 'W');
  std::string log = readFile("alpha/server.log");
  for (int i = 0; i < 10; ++i) {
    log +=
        "Big   Bad  Wolf killed Bob\nMr Ann the Great and Terrible killed "
        "Bob\n" +
        longWord + " killed Bob\n";
  }
  writeFile("alpha/server.log", log);
  runResult demo = runDemo();
  ASSERT_EQ(0, demo.status) << demo.err;
  // Phones from the smallest to a large one, a phone on its side, a tablet.
  // (The browser's own window is never narrower than 500 pixels, so each
  // width gets a frame of its own.)
  const std::vector<int> widths = {320, 360, 412, 600, 800};
  writeFile("alpha/measure.html",
            measuringPage(readFile("alpha/master.html"), widths));
  const std::map<int, pageMeasures> measures =
      readMeasures(browse("alpha/measure.html", {"--dump-dom"}));

  for (int width : widths) {
    SCOPED_TRACE(std::to_string(width) + " pixels wide");
    auto found = measures.find(width);
    ASSERT_NE(measures.end(), found);
    const pageMeasures& m = found->second;
    EXPECT_GT(m.normalWords, 20);
    EXPECT_GT(m.words, m.normalWords);
    EXPECT_EQ(0, m.splitFittingWords);
    // The long word breaks; from 360 pixels on, no word of normal length.
    EXPECT_EQ(1u, m.splitLengths.count(longWord.size()));
    if (width >= 360) {
      EXPECT_LT(16u, *m.splitLengths.begin());
    }
    EXPECT_EQ(2, m.blankRuns);  // "Big   Bad  Wolf"
    EXPECT_EQ(0, m.collapsedBlankRuns);
    EXPECT_FALSE(m.scrollsSideways);
    EXPECT_FALSE(m.tableOverflows);
  }
  // A picture at phone width stays with the test's files when it fails.
  if (HasFailure()) {
    browse("alpha/master.html",
           {"--window-size=360,800",
            "--screenshot=" + tempDir.path() + "/phone.png"});
  }
}

// The example with its site settings switched on: player pages, the chat
// post and its link, the awards; and a database, whose figures the player
// pages and the awards show.
void enableExampleSite() {
  std::string config = readFile("config.ini");
  for (const char* key : {"PlayerPages", "PlayerTmpl", "Webhook", "SiteUrl",
                          "Awards", "AwardsTmpl"}) {
    const std::string commented = std::string("\n#") + key;
    ASSERT_NE(std::string::npos, config.find(commented)) << key;
    config.replace(config.find(commented), commented.size(),
                   std::string("\n") + key);
  }
  const size_t templateLine = config.find("\nPlayerTmpl");
  config.insert(config.find('\n', templateLine + 1) + 1,
                "Database  = alpha/ladder.db\n");
  writeFile("config.ini", config);
}

// The file of the first page of the index "path", or "".
std::string firstIndexedPage(const std::string& path) {
  const std::string index = readFile(path);
  const size_t name = index.find("\",\"");
  if (name == std::string::npos) return "";
  return index.substr(name + 3, index.find('"', name + 3) - name - 3);
}

// Every page of the example's site is HTML5 as Debian's tidy reads it. Two
// warnings of this tidy are passed over on the ladders: it does not know
// aria-current, and the bar of a row is an empty span by design.
TEST_F(demoTest, TheSitesPagesAreHtml5) {
  const std::string tidy = requireTool({"tidy"}, "tidy");
  if (tidy.empty()) return;
  copyExample();
  enableExampleSite();
  writeFile("alpha/server.log", alphaLog());
  runResult demo = runDemo();
  ASSERT_EQ(0, demo.status) << demo.err;
  const std::string player = firstIndexedPage("alpha/players/index.json");
  ASSERT_FALSE(player.empty());
  // The page checked holds the database's parts: the chart, the victims.
  const std::string playerPage = readFile("alpha/players/" + player);
  EXPECT_NE(std::string::npos, playerPage.find("<svg class=\"days\""));
  EXPECT_NE(std::string::npos, playerPage.find("<h2>Victims</h2>"));
  // The awards page holds its charts and its lists.
  const std::string awards = readFile("alpha/awards.html");
  EXPECT_EQ(2u, countOf(awards, "<svg class=\"bars\""));
  EXPECT_NE(std::string::npos, awards.find("<h2>Playing today</h2>"));
  EXPECT_NE(std::string::npos, awards.find("Player of the day"));
  for (const std::string& page :
       {std::string("alpha/master.html"), std::string("alpha/daily.html"),
        "alpha/players/" + player, std::string("alpha/awards.html")}) {
    SCOPED_TRACE(page);
    runResult checked =
        runBinary(tidy, {"-q", "-e", "--doctype", "html5", "-utf8", page}, 60);
    EXPECT_LE(checked.status, 1) << checked.err;
    std::istringstream lines(checked.err + checked.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("proprietary attribute \"aria-current\"") !=
              std::string::npos ||
          line.find("trimming empty <span>") != std::string::npos) {
        continue;
      }
      ADD_FAILURE() << line;
    }
  }
  // The names link to their pages on both ladders.
  EXPECT_NE(std::string::npos,
            readFile("alpha/master.html").find("<a href=\"players/" + player));
}

// A player page in a frame of "width" pixels, for a page that measures
// whether it scrolls sideways.
std::string frameOf(const std::string& page, int width) {
  std::string source;
  for (char c : page) {
    source += c == '&'   ? std::string("&amp;")
              : c == '"' ? std::string("&quot;")
                         : std::string(1, c);
  }
  return "<iframe onload=\"measure(this)\" width=\"" + std::to_string(width) +
         "\" height=\"900\" style=\"display:block;border:0\" srcdoc=\"" +
         source + "\"></iframe>\n";
}

// A player page and the awards page fit a phone and a desktop: no sideways
// scroll at 390 or 1280 pixels, even for a name of one long word, who wins
// the day's kills. (The browser's own window is never narrower than 500
// pixels: each width gets a frame.) Pictures at both widths stay with the
// test's files when it fails.
TEST_F(browserTest, APlayerPageAndTheAwardsFitAPhoneAndADesktop) {
  if (!haveBrowser()) return;
  copyExample();
  enableExampleSite();
  const std::string longWord(43, 'W');
  std::string log = alphaLog();
  for (int i = 0; i < 10; ++i) log += longWord + " killed Bob\n";
  writeFile("alpha/server.log", log);
  runResult demo = runDemo();
  ASSERT_EQ(0, demo.status) << demo.err;
  const std::string page = "alpha/players/" + playerPageName(longWord);
  ASSERT_TRUE(fileExists(page));
  std::string measuring =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
      "<body style=\"margin:0\"><pre id=\"measured\"></pre><script>\n"
      "function measure(frame) {\n"
      "  const doc = frame.contentDocument;\n"
      "  document.getElementById('measured').textContent += frame.width +\n"
      "    ' ' + doc.documentElement.scrollWidth + ' ' +\n"
      "    frame.contentWindow.innerWidth + '\\n';\n"
      "}\n</script>\n";
  ASSERT_NE(std::string::npos,
            readFile("alpha/awards.html").find("<bdi>" + longWord + "</bdi>"));
  for (const std::string& shown : {page, std::string("alpha/awards.html")}) {
    const std::string text = readFile(shown);
    for (int width : {390, 1280}) measuring += frameOf(text, width);
  }
  writeFile("alpha/measure.html", measuring + "</body></html>\n");
  const std::string dom = browse("alpha/measure.html", {"--dump-dom"});
  const size_t start = dom.find("<pre id=\"measured\">");
  ASSERT_NE(std::string::npos, start) << dom;
  std::istringstream measured(dom.substr(start + 19));
  int seen = 0;
  for (int width, scroll, inner; measured >> width >> scroll >> inner;) {
    SCOPED_TRACE(std::to_string(width) + " pixels wide");
    ++seen;
    EXPECT_EQ(width, inner);
    EXPECT_LE(scroll, inner);
  }
  EXPECT_EQ(4, seen) << dom;
  if (HasFailure()) {
    for (const char* size : {"390,900", "1280,900"}) {
      for (const std::string& shown :
           {page, std::string("alpha/awards.html")}) {
        browse(shown, {std::string("--window-size=") + size,
                       "--screenshot=" + tempDir.path() + "/" +
                           (shown == page ? "player-" : "awards-") +
                           std::string(size, 0, 3) + ".png"});
      }
    }
  }
}

// The ladder's script in a real browser: a click on the Kills heading sorts
// the rows by kills, a second click reverses them, and the search finds a
// player by part of the name through the index, linking the page; the
// player page's script fills its rank from the same index. (The test's
// own script, added to copies of the pages, drives them and writes what it
// saw into the page, which the browser then prints.)
TEST_F(browserTest, TheLaddersScriptSortsAndSearches) {
  if (!haveBrowser()) return;
  copyExample();
  enableExampleSite();
  writeFile("alpha/server.log", alphaLog());
  runResult demo = runDemo();
  ASSERT_EQ(0, demo.status) << demo.err;
  const char kDrive[] = R"(<script>
window.addEventListener("load", function () {
  var out = document.createElement("pre");
  out.id = "seen";
  document.body.appendChild(out);
  var names = function () {
    return Array.prototype.map.call(document.querySelectorAll("tbody th"),
      function (cell) { return cell.textContent; }).join("|");
  };
  var kills = document.querySelectorAll("thead th")[2].querySelector("button");
  kills.click();
  out.textContent += "down " + names() + "\n";
  kills.click();
  out.textContent += "up " + names() + "\n";
  var input = document.querySelector(".search input");
  input.value = "eve";
  input.dispatchEvent(new Event("input"));
});
</script>
)";
  std::string ladder = readFile("alpha/master.html");
  ladder.insert(ladder.rfind("</body>"), kDrive);
  writeFile("alpha/drive.html", ladder);
  const std::string dom =
      browse("alpha/drive.html", {"--allow-file-access-from-files",
                                  "--virtual-time-budget=5000", "--dump-dom"});
  // Eve has 12 kills, Ann 10.
  EXPECT_NE(std::string::npos,
            dom.find("down &lt;b&gt;Eve&lt;/b&gt;|Ann\nup Ann|&lt;b&gt;Eve"))
      << dom;
  const std::string eve = playerPageName("<b>Eve</b>");
  EXPECT_NE(std::string::npos,
            dom.find("<ul class=\"found\"><li>1. <a href=\"file://" +
                     tempDir.path() + "/alpha/players/" + eve +
                     "\">&lt;b&gt;Eve&lt;/b&gt;</a></li></ul>"))
      << dom;

  const std::string page = browse("alpha/players/" + eve,
                                  {"--allow-file-access-from-files",
                                   "--virtual-time-budget=5000", "--dump-dom"});
  EXPECT_NE(std::string::npos,
            page.find("Rank <span data-rank=\"\">1</span> of <span "
                      "data-players=\"\">2</span>"))
      << page;
}

}  // namespace

// End-to-end tests of the ladder site: names linked to player pages, pages
// written only when they change, and the day's chat post.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "playerpages.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// A log with the traps of real ones: chat that quotes the kill wording, a
// name with blanks, quotes and markup, colour codes, a Windows-1252 byte
// and a CRLF line end.
const char kSiteLog[] =
    "Ann killed Bob\n"
    "say: Bob killed Ann (not really)\n"
    "\"><b>x</b> killed Bob\r\n"
    "Big Bad Wolf was fragged by Ann\n"
    "^1Red^7Ann killed Ren\xE9\n"
    "Ann killed Big Bad Wolf\n";

const char kPlayerTemplate[] =
    "<!DOCTYPE html><title><name></title>\n"
    "<h1><name></h1><p><kill> kills, <death> deaths, rank <rank> of "
    "<players></p><p><a href=\"<listpage>\">Ladder</a></p>\n";

const char kLinkedTemplate[] =
    "<ol>\n<loop>\n<li><a href=\"<playerpage>\"><name></a> "
    "<if rating>R<rating></if></li>\n</loop>\n</ol>\n<p><playerindex></p>\n";

class siteTest : public tempDirTest {
 protected:
  void writeSite(const std::string& extra,
                 const std::string& section = "Arena") {
    fs::create_directory("site");
    sectionFiles files;
    files.config = sectionConfig(section) + extra;
    files.masterTemplate = kLinkedTemplate;
    writeSection(files);
    for (const char* page : {"master.html", "daily.html"}) {
      std::string config = readFile("config.ini");
      const std::string from = std::string("= ") + page;
      config.replace(config.find(from), from.size(),
                     std::string("= site/") + page);
      writeFile("config.ini", config);
    }
    writeFile("player.tmpl", kPlayerTemplate);
    log.write(kSiteLog);
  }
  runResult run() { return runBinary(PROGRAM_PATH, {"-c", "config.ini"}, 60); }
  std::string pagePath(const char* name) {
    return "site/players/" + playerPageName(name);
  }
  datedLog log;
};

// The folder ends in a slash, as an admin may write it.
const char kPagesSettings[] =
    "PlayerPages = site/players/\nPlayerTmpl = player.tmpl\n";

TEST_F(siteTest, NamesLinkToPagesThatChangeOnlyWithTheirPlayers) {
  writeSite(kPagesSettings);
  runResult first = run();
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_NE(std::string::npos, first.out.find("Writing player pages ..."));
  const std::string ladder = readFile("site/master.html");
  EXPECT_NE(std::string::npos,
            ladder.find("<li><a href=\"players/" + playerPageName("Ann") +
                        "\">Ann</a> </li>"))
      << ladder;
  EXPECT_NE(std::string::npos,
            ladder.find("<a href=\"players/" + playerPageName("\"><b>x</b>") +
                        "\">&quot;&gt;&lt;b&gt;x&lt;/b&gt;</a>"))
      << ladder;
  EXPECT_NE(std::string::npos, ladder.find("<p>players/index.json</p>"));
  EXPECT_EQ(
      "<!DOCTYPE html><title>Ann</title>\n<h1>Ann</h1><p>3 kills, 0 deaths, "
      "rank <span data-rank>&ndash;</span> of <span "
      "data-players>&ndash;</span></p><p><a "
      "href=\"../master.html\">Ladder</a></p>\n",
      readFile(pagePath("Ann")));
  EXPECT_TRUE(fileExists(pagePath("Big Bad Wolf")));
  EXPECT_TRUE(fileExists(pagePath("Ren\xE9")));

  // Unchanged log: nothing of the site is written again.
  for (const char* page : {"Ann", "Bob", "Big Bad Wolf"}) {
    ASSERT_TRUE(setModificationTime(pagePath(page), 1000));
  }
  log.append("Bob killed Big Bad Wolf\n");
  runResult second = run();
  ASSERT_EQ(0, second.status) << second.err;
  struct stat info;
  ASSERT_EQ(0, ::stat(pagePath("Ann").c_str(), &info));
  EXPECT_EQ(1000, info.st_mtime) << "Ann did not play";
  ASSERT_EQ(0, ::stat(pagePath("Bob").c_str(), &info));
  EXPECT_NE(1000, info.st_mtime) << "Bob scored";
  EXPECT_NE(std::string::npos,
            readFile(pagePath("Bob")).find("1 kills, 2 deaths"));
}

TEST_F(siteTest, ASectionWithoutTheKeysWritesNoSite) {
  writeSite("");
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_FALSE(fileExists("site/players"));
  EXPECT_EQ(std::string::npos, result.out.find("player pages"));
  // The new placeholders are empty, and no rating is shown without one.
  EXPECT_NE(
      std::string::npos,
      readFile("site/master.html").find("<li><a href=\"\">Ann</a> </li>"));
}

TEST_F(siteTest, HalfOfThePagesSettingsIsRefused) {
  writeSite("PlayerPages = site/players\n");
  runResult result = run();
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            readFile("ERROR.txt")
                .find("config.ini ==> 'PlayerTmpl' required by 'PlayerPages' "
                      "before line 12"))
      << readFile("ERROR.txt");
}

// The body is checked against what Discord documents for a webhook's
// message: content up to 2000 characters, at most 10 embeds, a title up to
// 256, at most 25 fields, a field's name up to 256 and value up to 1024,
// an embed's text up to 6000 in all; and Slack's "text".
const char kDiscordCheck[] = R"(
import json, sys
body = json.load(open(sys.argv[1], encoding='utf-8'))
assert isinstance(body['content'], str) and 0 < len(body['content']) <= 2000
assert isinstance(body['text'], str) and body['text']
assert body['allowed_mentions'] == {'parse': []}
embeds = body['embeds']
assert 1 <= len(embeds) <= 10
for embed in embeds:
    assert 0 < len(embed['title']) <= 256
    fields = embed['fields']
    assert len(fields) <= 25
    total = len(embed['title'])
    for field in fields:
        assert 0 < len(field['name']) <= 256 and 0 < len(field['value']) <= 1024
        total += len(field['name']) + len(field['value'])
    assert total <= 6000
    if 'url' in embed:
        assert embed['url'].startswith('https://')
print(len(embeds[0]['fields']))
for field in embeds[0]['fields']:
    print(field['name'])
print(body['content'].splitlines()[-1])
)";

TEST_F(siteTest, TheChatPostHoldsTheDaysTopFive) {
  const std::string python = requireTool({"python3"}, "python3");
  if (python.empty()) return;
  // A section's name as long as a header line allows, with markdown and a
  // mention in it.
  const std::string section = std::string(80, 'x') + " *@here* \xC3\xA9";
  writeSite(
      "Webhook = post.json\nSiteUrl = https://ladder.example/master.html\n",
      section);
  std::string more;
  for (int i = 0; i < 6; ++i) more += numbered("P", i) + " killed Bob\n";
  more += "@everyone killed Bob\n@everyone killed Bob\n";
  log.append(more);
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  writeFile("check.py", kDiscordCheck);
  runResult check = runBinary(python, {"check.py", "post.json"}, 60);
  ASSERT_EQ(0, check.status) << check.err << readFile("post.json");
  // Five players, a mention made harmless, markup escaped, and the link.
  const std::string out = check.out;
  EXPECT_EQ(0u, out.find("5\n1. Ann\n2. \\@everyone\n")) << out;
  EXPECT_NE(std::string::npos, out.find(". \"\\>\\<b\\>x\\</b\\>\n")) << out;
  EXPECT_NE(std::string::npos,
            out.find("\n<https://ladder.example/master.html>\n"))
      << out;
  const std::string body = readFile("post.json");
  EXPECT_EQ(std::string::npos, body.find("\"@everyone")) << body;
  // The mention is escaped for Discord (a backslash, itself escaped in
  // JSON) in the content and the title; Slack's text keeps it as it stands,
  // as Slack mentions only by "<!here>".
  EXPECT_EQ(2u, countOf(body, "\\\\@here")) << body;
  EXPECT_EQ(3u, countOf(body, "@here")) << body;
}

// With a database the pages show what it sums: victims linked to their own
// pages, the best streak, the first sight and the last days' chart.
TEST_F(siteTest, PagesShowTheDatabasesFigures) {
  writeSite(std::string(kPagesSettings) + "Database = ladder.db\n");
  writeFile("player.tmpl",
            "<h1><name></h1><if streak>S<beststreak></if> "
            "<if firstseen>F</if><if victims>\n<loop victims>[<a "
            "href=\"<itempage>\"><item></a> <itemkills>]</loop></if>\n"
            "<if chart><chart></if>\n");
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  const std::string ann = readFile(pagePath("Ann"));
  EXPECT_NE(std::string::npos, ann.find("<h1>Ann</h1>S3 F\n")) << ann;
  EXPECT_NE(std::string::npos,
            ann.find("[<a href=\"" + playerPageName("Bob") + "\">Bob</a> 1]"))
      << ann;
  EXPECT_NE(std::string::npos,
            ann.find("[<a href=\"" + playerPageName("Big Bad Wolf") +
                     "\">Big Bad Wolf</a> 2]"))
      << ann;
  EXPECT_NE(std::string::npos, ann.find("<svg class=\"days\"")) << ann;
  // Today's bar, the last of the chart, is the day's whole height.
  EXPECT_NE(std::string::npos,
            ann.find("y=\"0\" width=\"8\" height=\"60\"/></svg>"))
      << ann;
}

// The names of the files in "folder", sorted.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The awards of a run's day, from its database: on the page, in the JSON
// document beside it and in the chat post; no closed day yet.
TEST_F(siteTest, TheDaysAwardsGoToThePageTheDocumentAndThePost) {
  writeSite(
      "Database = ladder.db\nAwards = site/awards.html\n"
      "AwardsTmpl = awards.tmpl\nAwardMinKills = 2\nWebhook = post.json\n");
  writeFile("awards.tmpl",
            "<a href=\"<listpage>\"><server></a>\n<loop dayawards><award>="
            "<winner>=<score>\n</loop><loop active><item> <itemkills>/"
            "<itemdeaths>\n</loop>");
  // The check finds that it could write them, and writes nothing.
  const runResult checked =
      runBinary(PROGRAM_PATH, {"-c", "config.ini", "--check"}, 60);
  EXPECT_EQ(0, checked.status) << checked.out << checked.err;
  EXPECT_FALSE(fileExists("site/awards.html"));
  EXPECT_FALSE(fileExists("ladder.db"));
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  const std::string page = readFile("site/awards.html");
  EXPECT_EQ(0u, page.find("<a href=\"master.html\">Arena</a>\n"
                          "Player of the day=Ann=100.00%\n"
                          "Most kills=Ann=3 kills\n"
                          "Best streak=Ann=3 in a row\n"))
      << page;
  // A name with markup is text in the players of the day.
  EXPECT_NE(std::string::npos,
            page.find("\n&quot;&gt;&lt;b&gt;x&lt;/b&gt; 1/0\n"))
      << page;
  const std::string json = readFile("site/awards.json");
  EXPECT_NE(std::string::npos,
            json.find("\"day_awards\":[{\"award\":\"player\",\"player\":"
                      "\"Ann\",\"score\":100.00,\"kills\":3}"))
      << json;
  EXPECT_NE(
      std::string::npos,
      readFile("post.json")
          .find("Awards of the day:\\u000aPlayer of the day: Ann, 100.00%"))
      << readFile("post.json");
  EXPECT_EQ(std::vector<std::string>(
                {"awards.html", "awards.json", "daily.html", "master.html"}),
            filesIn("site"));
}

TEST_F(siteTest, AwardsWithoutTheirTemplateOrTheDatabaseAreRefused) {
  struct Case {
    const char* settings;
    const char* message;
  };
  const Case cases[] = {
      {"Awards = a.html\nDatabase = ladder.db\n",
       "'AwardsTmpl' required by 'Awards'"},
      {"AwardsTmpl = a.tmpl\nDatabase = ladder.db\n",
       "'Awards' required by 'AwardsTmpl'"},
      {"Awards = a.html\nAwardsTmpl = a.tmpl\n",
       "'Database' required by 'Awards'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    writeSite(c.settings);
    EXPECT_EQ(1, run().status);
    EXPECT_NE(std::string::npos, readFile("ERROR.txt").find(c.message))
        << readFile("ERROR.txt");
    EXPECT_FALSE(fileExists("a.html"));
  }
}

}  // namespace

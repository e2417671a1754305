// End-to-end tests of the README: the examples it shows are run, so that
// what it says cannot drift from what the program does.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "matcher.h"

namespace {

namespace fs = std::filesystem;

const std::string& readme() {
  static const std::string text = readFile(examplePath("../README.md"));
  return text;
}

// The fenced blocks of the README whose opening line is "```" + "language",
// in order, each without its fences.
std::vector<std::string> blocksOf(const std::string& language) {
  std::vector<std::string> blocks;
  const std::string open = "\n```" + language + "\n";
  for (size_t at = readme().find(open); at != std::string::npos;
       at = readme().find(open, at + 1)) {
    size_t start = at + open.size();
    size_t end = readme().find("\n```\n", start - 1);
    if (end == std::string::npos) break;
    blocks.push_back(readme().substr(start, end + 1 - start));
  }
  return blocks;
}

// The first fenced block after "heading" (a line of the README).
std::string blockAfter(const std::string& heading) {
  size_t at = readme().find(heading);
  if (at == std::string::npos) return "";
  size_t start = readme().find("```", at);
  start = readme().find('\n', start) + 1;
  return readme().substr(start, readme().find("```", start) - start);
}

// The text of the first `code` span of a table cell, or none.
std::optional<std::string> codeIn(const std::string& cell) {
  size_t open = cell.find('`');
  if (open == std::string::npos) return std::nullopt;
  size_t close = cell.find('`', open + 1);
  return cell.substr(open + 1, close - open - 1);
}

// The cells of a table row "| a | b | c |", untrimmed.
std::vector<std::string> cellsOf(const std::string& row) {
  std::vector<std::string> cells;
  size_t start = row.find('|') + 1;
  for (size_t bar = row.find('|', start); bar != std::string::npos;
       start = bar + 1, bar = row.find('|', start)) {
    cells.push_back(row.substr(start, bar - start));
  }
  return cells;
}

using name = std::optional<std::string>;

name asName(std::optional<std::string_view> view) {
  if (!view) return std::nullopt;
  return std::string(*view);
}

// A cell of the killer or victim column: a name in backticks, "nobody", or
// "the empty name".
name expectedName(const std::string& cell) {
  if (std::optional<std::string> code = codeIn(cell)) return code;
  if (cell.find("the empty name") != std::string::npos) return "";
  return std::nullopt;
}

TEST(readmeTest, TheMatchingTableHolds) {
  const killMsg templates =
      killMsg::fromText(blockAfter("With these templates, in this order:"));
  ASSERT_EQ(6u, templates.size());
  std::istringstream lines(
      readme().substr(readme().find("| Log line | Killer")));
  std::string row;
  std::getline(lines, row);  // the header
  std::getline(lines, row);  // the rule
  int rows = 0;
  while (std::getline(lines, row) && row.starts_with("|")) {
    SCOPED_TRACE(row);
    const std::vector<std::string> cells = cellsOf(row);
    ASSERT_EQ(3u, cells.size());
    const std::optional<std::string> line = codeIn(cells[0]);
    ASSERT_TRUE(line);
    std::optional<killMatch> match = matchLine(templates, *line).in(*line);
    ++rows;
    if (cells[1].find("no match") != std::string::npos) {
      EXPECT_FALSE(match);
      continue;
    }
    ASSERT_TRUE(match);
    EXPECT_EQ(expectedName(cells[1]), asName(match->killer()));
    EXPECT_EQ(expectedName(cells[2]), asName(match->victim()));
  }
  EXPECT_GE(rows, 14);
}

// What the README says of a template with one tag, and of the 100-character
// window.
TEST(readmeTest, OneTagTemplatesAndLongLinesDoAsTheReadmeSays) {
  ASSERT_NE(std::string::npos, readme().find("`Bob died by FALL`"));
  ASSERT_NE(std::string::npos,
            readme().find("**Only the first 100 characters"));
  const killMsg diedBy = killMsg::fromText("[name2] died by\n");
  struct Case {
    std::string line;
    name killer, victim;
  };
  const Case cases[] = {
      {"Bob died by FALL", "FALL", "Bob"},
      {"Bob died by", std::nullopt, "Bob"},
      {"Bob died by!", std::nullopt, "Bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<killMatch> match = matchLine(diedBy, c.line).in(c.line);
    ASSERT_TRUE(match);
    EXPECT_EQ(c.killer, asName(match->killer()));
    EXPECT_EQ(c.victim, asName(match->victim()));
  }
  const killMsg killed = killMsg::fromText("[name1] killed [name2]\n");
  // The wording ends at the 100th character, or one past it.
  EXPECT_TRUE(
      matchLine(killed, std::string(92, 'a') + " killed Bob").matched());
  EXPECT_FALSE(
      matchLine(killed, std::string(93, 'a') + " killed Bob").matched());
}

class readmeRunTest : public tempDirTest {
 protected:
  runResult run(const std::vector<std::string>& arguments = {"-c",
                                                             "config.ini"}) {
    return runBinary(PROGRAM_PATH, arguments, 60);
  }
};

// The README's whole configurations: its ini blocks that give a status file
// (the others show a few settings only).
std::vector<std::string> wholeConfigurations() {
  std::vector<std::string> configs;
  for (const std::string& block : blocksOf("ini")) {
    if (block.find("\nStatus") != std::string::npos) configs.push_back(block);
  }
  return configs;
}

// Every whole configuration the README shows runs, its absolute paths moved
// into the test's folder: the walk-through's one section and the two
// servers. Their pages come from the example's templates, which name the
// server and link to each other by the names the configuration gives.
TEST_F(readmeRunTest, TheConfigurationExamplesRun) {
  const std::vector<std::string> configs = wholeConfigurations();
  ASSERT_EQ(2u, configs.size());
  struct Case {
    std::string page;    // a master page the configuration writes
    std::string server;  // the name it shows
    std::string daily;   // the daily page it links to
  };
  const Case cases[] = {
      {"arena.html", "arena", "arena-today.html"},
      {"var/www/html/ladder/ctf.html", "Capture the flag", "ctf-today.html"}};
  for (size_t i = 0; i < configs.size(); ++i) {
    SCOPED_TRACE(configs[i]);
    scopedTempDir dir;
    std::string config = configs[i];
    for (const char* root : {"/srv/", "/var/"}) {
      for (size_t at = config.find(root); at != std::string::npos;
           at = config.find(root, at)) {
        config.erase(at, 1);
      }
    }
    writeFile("config.ini", config);
    writeFile("messages.txt",
              "[name2] was killed by [name1]\n"
              "[name1] killed [name2]\n");
    fs::copy_file(examplePath("master.tmpl.html"), "master.tmpl.html");
    fs::copy_file(examplePath("daily.tmpl.html"), "daily.tmpl.html");
    for (const char* folder :
         {"srv/game/ctf", "srv/game/dm", "var/www/html/ladder", "ctf", "dm"}) {
      fs::create_directories(folder);
    }
    for (const char* log : {"srv/game/server.log", "srv/game/ctf/server.log",
                            "srv/game/dm/server.log"}) {
      writeFile(log, "Ann killed Bob\nBob was killed by Ann\n");
    }
    runResult result = run();
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);

    const std::string page = readFile(cases[i].page);
    EXPECT_NE(std::string::npos, page.find("<h1>" + cases[i].server + "</h1>"));
    EXPECT_NE(std::string::npos,
              page.find("<a href=\"" + cases[i].daily + "\">"));
  }
}

// Step 7 of the walk-through: "head" of the master list shows the date line,
// then name:kills:deaths:last-seen.
TEST_F(readmeRunTest, TheWalkThroughsListReadsAsItSays) {
  std::string config = wholeConfigurations().at(0);
  config.replace(config.find("/srv/game/server.log"), 20, "server.log");
  writeFile("config.ini", config);
  writeFile("messages.txt",
            "[name2] was killed by [name1]\n"
            "[name1] killed [name2]\n");
  writeFile("master.tmpl.html", exampleTemplate("master"));
  writeFile("daily.tmpl.html", exampleTemplate("daily"));
  writeFile("server.log", "Ann killed Bob\nBob was killed by Ann\n");
  ASSERT_NE(std::string::npos,
            readme().find("head arena-master.txt                 # the date "
                          "line, then name:kills:deaths:last-seen"));
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  runResult head = runBinary("/usr/bin/env", {"head", "arena-master.txt"});
  ASSERT_EQ(0, head.status);
  std::string problem;
  std::optional<listFile> list = parseList(head.out, &problem);
  ASSERT_TRUE(list) << problem;
  ASSERT_EQ(2u, list->players.size());
  EXPECT_EQ("Ann", list->players[0].name);
  EXPECT_EQ(2, list->players[0].kills);
  EXPECT_EQ(0, list->players[0].deaths);
}

// The HTML template of "HTML templates" gives the page the README describes.
TEST_F(readmeRunTest, TheTemplateExampleRenders) {
  const std::string html = blockAfter("## HTML templates");
  ASSERT_NE(std::string::npos, html.find("<loop>"));
  writeFile("page.tmpl", html);
  writeFile("messages.txt", "[name1] killed [name2]\n");
  writeFile("server.log", "Ann killed Bob\nAnn killed Bob\nBob killed Ann\n");
  writeFile("config.ini",
            "[ Arena ]\nList=master.txt\nDaily=daily.txt\nLog=server.log\n"
            "Msg=messages.txt\nListTmpl=page.tmpl\nDailyTmpl=page.tmpl\n"
            "HtmList=www/arena.html\nHtmDaily=www/arena-today.html\n"
            "Status=status.txt\nExpire=30\n");
  fs::create_directory("www");
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  const std::string page = readFile("www/arena.html");
  for (const char* part :
       {"<title>Arena ladder</title>", "<h1>Arena</h1>",
        "<a href=\"arena-today.html\">",
        "<tr><td>1</td><td>Ann</td><td>33.33%</td><td>2</td><td>1</td></tr>\n"
        "<tr><td>2</td><td>Bob</td><td>-33.33%</td><td>1</td><td>2</td></tr>\n"
        "</table>"}) {
    EXPECT_NE(std::string::npos, page.find(part)) << part << "\n" << page;
  }
  EXPECT_EQ(std::string::npos, page.find("<updated>"));
}

// "text" with every "word" replaced by "value".
std::string replacedAll(std::string text, const std::string& word,
                        const std::string& value) {
  for (size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + value.size())) {
    text.replace(at, word.size(), value);
  }
  return text;
}

// The recipe of "Weekly and monthly boards": its section beside the
// walk-through's counts the same kills as the server's own section, and its
// cron line moves the week aside, so that the next week starts empty while
// the all-time list keeps counting, and an index links the past weeks.
TEST_F(readmeRunTest, TheWeeklyBoardRecipeWorks) {
  const std::string heading = "### Weekly and monthly boards";
  const std::string weekly = blockAfter(heading);
  ASSERT_NE(std::string::npos, weekly.find("\nStatus")) << weekly;
  // The cron line that follows the section, its folder moved here.
  const size_t after = readme().find(weekly) + weekly.size();
  size_t cron = readme().find("```\n0 0 * * 1 fragladder ", after);
  ASSERT_NE(std::string::npos, cron);
  cron += 4;
  std::string cronLine =
      readme().substr(cron, readme().find('\n', cron) - cron);
  // A monthly board is said to run on the first of the month.
  EXPECT_NE(std::string::npos,
            readme().substr(after, cron - after).find("`0 0 1 * *`"));
  const std::string here = fs::current_path().string() + "/";
  const std::string command =
      replacedAll(cronLine.substr(std::string("0 0 * * 1 fragladder ").size()),
                  "/var/lib/fragladder/", here);

  std::string config = wholeConfigurations().at(0) + "\n" + weekly;
  config = replacedAll(config, "/srv/game/server.log", "server.log");
  writeFile("config.ini", config);
  writeFile("messages.txt",
            "[name2] was killed by [name1]\n"
            "[name1] killed [name2]\n");
  writeFile("master.tmpl.html", exampleTemplate("master"));
  writeFile("daily.tmpl.html", exampleTemplate("daily"));
  writeFile("weekly.tmpl.html",
            replacedAll(exampleTemplate("master"), "All-time", "This week"));
  datedLog log("server.log");
  log.write("Ann killed Bob\nBob was killed by Ann\n");
  runResult first = run();
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_TRUE(
      scores::listHolds("weekly.txt", {{"ann", {2, 0}}, {"bob", {0, 2}}}));
  EXPECT_TRUE(scores::listHolds("arena-master.txt",
                                {{"ann", {2, 0}}, {"bob", {0, 2}}}));
  EXPECT_NE(std::string::npos, readFile("weekly.html").find("This week"));

  // Monday, midnight.
  const std::string contrib = examplePath("../contrib");
  runResult moved =
      runBinary("/bin/sh", {"-c", "PATH='" + contrib + "':$PATH; " + command});
  ASSERT_EQ(0, moved.status) << moved.err << command;
  EXPECT_FALSE(fileExists("weekly.txt"));
  EXPECT_FALSE(fileExists("weekly.html"));

  log.append("Cy killed Ann\n");
  runResult second = run();
  ASSERT_EQ(0, second.status) << second.err;
  EXPECT_TRUE(
      scores::listHolds("weekly.txt", {{"cy", {1, 0}}, {"ann", {0, 1}}}));
  EXPECT_TRUE(scores::listHolds(
      "arena-master.txt", {{"ann", {2, 1}}, {"bob", {0, 2}}, {"cy", {1, 0}}}));
  // The past week stands beside the new one, linked from the index.
  std::vector<std::string> archived;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("weekly-2", 0) == 0) archived.push_back(name);
  }
  std::sort(archived.begin(), archived.end());
  ASSERT_EQ(2u, archived.size());
  EXPECT_TRUE(
      scores::listHolds(archived[1], {{"ann", {2, 0}}, {"bob", {0, 2}}}));
  EXPECT_NE(std::string::npos,
            readFile("weekly-archive.html")
                .find("<li><a href=\"" + archived[0] + "\">"));
}

// The usage text and the progress lines as the README shows them.
TEST_F(readmeRunTest, TheUsageTextAndTheProgressLinesAreTheProgramsOwn) {
  runResult usage = run({"-x"});
  std::string shown = usage.out;
  shown.replace(
      0, std::string("Usage: ").size() + std::string(PROGRAM_PATH).size(),
      "Usage: fragladder");
  // The README's block ends before the usage text's last, empty line.
  EXPECT_EQ(blockAfter("prints the usage text on standard output") + "\n",
            shown);

  writeSection();
  writeFile("server.log", "");
  runResult cycle = run();
  ASSERT_EQ(0, cycle.status) << cycle.err;
  // Markdown keeps no blanks at a line's end: the README says so instead.
  std::string progress;
  std::istringstream lines(cycle.out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "ALL DONE") break;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    progress += line + "\n";
  }
  EXPECT_EQ(blockAfter("by a line on standard output"), progress);
}

}  // namespace

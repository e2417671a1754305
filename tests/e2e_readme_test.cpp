// End-to-end tests of the documents: the examples that the README's start
// and the manual (doc/manual.md) show are run, so that what they say cannot
// drift from what the program does.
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

// The README: what it is, the five-minute start, the links.
const std::string& readme() {
  static const std::string text = readFile(examplePath("../README.md"));
  return text;
}

// The manual: the guide, with most of the examples.
const std::string& manual() {
  static const std::string text = readFile(examplePath("../doc/manual.md"));
  return text;
}

// The fenced blocks of "text" whose opening line is "```" + "language", in
// order, each without its fences.
std::vector<std::string> blocksOf(const std::string& text,
                                  const std::string& language) {
  std::vector<std::string> blocks;
  const std::string open = "\n```" + language + "\n";
  for (size_t at = text.find(open); at != std::string::npos;
       at = text.find(open, at + 1)) {
    size_t start = at + open.size();
    size_t end = text.find("\n```\n", start - 1);
    if (end == std::string::npos) break;
    blocks.push_back(text.substr(start, end + 1 - start));
  }
  return blocks;
}

// The first fenced block of "text" after "heading" (a line of it), or
// nothing when there is none.
std::string blockAfter(const std::string& text, const std::string& heading) {
  size_t at = text.find(heading);
  if (at == std::string::npos) return "";
  size_t start = text.find("```", at);
  if (start == std::string::npos) return "";
  start = text.find('\n', start) + 1;
  return text.substr(start, text.find("```", start) - start);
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

// The manual's table of log lines holds for the templates above it.
TEST(readmeTest, TheMatchingTableHolds) {
  const killMsg templates = killMsg::fromText(
      blockAfter(manual(), "With these templates, in this order:"));
  ASSERT_EQ(6u, templates.size());
  const size_t table = manual().find("| Log line | Killer");
  ASSERT_NE(std::string::npos, table);
  std::istringstream lines(manual().substr(table));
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

// What the manual says of a template with one tag, and of the 100-character
// window.
TEST(readmeTest, OneTagTemplatesAndLongLinesDoAsTheManualSays) {
  ASSERT_NE(std::string::npos, manual().find("`Bob died by FALL`"));
  ASSERT_NE(std::string::npos,
            manual().find("**Only the first 100 characters"));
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

// The whole configurations of the README, then of the manual: their ini
// blocks that give a status file (the others show a few settings only).
std::vector<std::string> wholeConfigurations() {
  std::vector<std::string> configs;
  for (const std::string* text : {&readme(), &manual()}) {
    for (const std::string& block : blocksOf(*text, "ini")) {
      if (block.find("\nStatus") != std::string::npos) {
        configs.push_back(block);
      }
    }
  }
  return configs;
}

// Every whole configuration shown runs, its absolute paths moved into the
// test's folder: the README's walk-through's one section and the manual's
// two servers. Their pages come from the example's templates, which name
// the server and link to each other by the names the configuration gives.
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

// The HTML template of "HTML templates" gives the page the manual describes.
TEST_F(readmeRunTest, TheTemplateExampleRenders) {
  const std::string html = blockAfter(manual(), "## HTML templates");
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

// The manual's recipe of "Weekly and monthly boards": its section beside the
// README's walk-through's counts the same kills as the server's own section,
// and its cron line moves the week aside, so that the next week starts empty
// while the all-time list keeps counting, and an index links the past weeks.
TEST_F(readmeRunTest, TheWeeklyBoardRecipeWorks) {
  const std::string heading = "### Weekly and monthly boards";
  const std::string weekly = blockAfter(manual(), heading);
  ASSERT_NE(std::string::npos, weekly.find("\nStatus")) << weekly;
  // The cron line that follows the section, its folder moved here.
  const size_t after = manual().find(weekly) + weekly.size();
  size_t cron = manual().find("```\n0 0 * * 1 fragladder ", after);
  ASSERT_NE(std::string::npos, cron);
  cron += 4;
  std::string cronLine =
      manual().substr(cron, manual().find('\n', cron) - cron);
  // A monthly board is said to run on the first of the month.
  EXPECT_NE(std::string::npos,
            manual().substr(after, cron - after).find("`0 0 1 * *`"));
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

// The walk-through's configuration with its two game-profile lines taken
// out of their comments reads a Quake III log through the bundled profile:
// the names come out without the line's prefix and colour codes, and a
// death by the world credits the victim alone.
TEST_F(readmeRunTest, TheWalkThroughsProfileLinesRun) {
  std::istringstream shown(wholeConfigurations().at(0));
  std::string config;
  int uncommented = 0;
  for (std::string line; std::getline(shown, line);) {
    if (line.starts_with("# ") && line.find("= games/") != std::string::npos) {
      line.erase(0, 2);
      ++uncommented;
    }
    config += line + "\n";
  }
  ASSERT_EQ(2, uncommented) << config;
  writeFile("config.ini",
            replacedAll(config, "/srv/game/server.log", "server.log"));
  fs::copy(examplePath("games"), "games", fs::copy_options::recursive);
  // The walk-through's own templates, which the profile's must replace.
  writeFile("messages.txt", "[name1] killed [name2]\n");
  writeFile("master.tmpl.html", exampleTemplate("master"));
  writeFile("daily.tmpl.html", exampleTemplate("daily"));
  writeFile("server.log",
            "  3:27 Kill: 2 4 10: ^1Ann ^7Lee killed Bob by MOD_RAILGUN\n"
            "  3:30 Kill: 1022 4 22: <world> killed Bob by MOD_FALLING\n");
  runResult result = run();
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_TRUE(scores::listHolds("arena-master.txt",
                                {{"ann lee", {1, 0}}, {"bob", {0, 2}}}));
}

// The manual's worked example of "Writing rules for another game": its
// rules and the profiles' two templates, on the log it shows, leave the
// list it shows, in the same order (the last-seen times are the run's own).
TEST_F(readmeRunTest, TheRulesForAnotherGameGiveTheListShown) {
  const size_t section = manual().find("### Writing rules for another game");
  ASSERT_NE(std::string::npos, section);
  const std::string rest = manual().substr(section);
  writeFile("rewrite.txt", blockAfter(rest, "**2. The rules**"));
  writeFile("messages.txt",
            replacedAll(blockAfter(rest, "(`<TAB>` is a tab character):"),
                        "<TAB>", "\t"));
  EXPECT_EQ(readFile(examplePath("games/quake3/messages.txt")),
            readFile("messages.txt"));
  writeFile("server.log", blockAfter(rest, "Say your server writes this:"));
  writeFile("test.ini",
            "[test]\nLog=server.log\nRewrite=rewrite.txt\nMsg=messages.txt\n"
            "List=test-master.txt\nDaily=test-daily.txt\n"
            "Status=test-status.txt\nListTmpl=master.tmpl.html\n"
            "DailyTmpl=daily.tmpl.html\nHtmList=test.html\n"
            "HtmDaily=test-today.html\nExpire=30\n");
  writeFile("master.tmpl.html", exampleTemplate("master"));
  writeFile("daily.tmpl.html", exampleTemplate("daily"));
  ASSERT_NE(std::string::npos, rest.find("fragladder -c test.ini\n"));
  runResult result = run({"-c", "test.ini"});
  ASSERT_EQ(0, result.status) << result.err;

  // The block after the command's own.
  const std::string command = "cat test-master.txt\n```\n";
  const size_t cat = rest.find(command);
  ASSERT_NE(std::string::npos, cat);
  std::string problem;
  const std::optional<listFile> shown =
      parseList(blockAfter(rest.substr(cat + command.size()), "```"), &problem);
  ASSERT_TRUE(shown) << problem;
  const std::optional<listFile> written =
      parseList(readFile("test-master.txt"), &problem);
  ASSERT_TRUE(written) << problem;
  ASSERT_EQ(shown->players.size(), written->players.size());
  for (size_t i = 0; i < shown->players.size(); ++i) {
    SCOPED_TRACE(shown->players[i].name);
    EXPECT_EQ(shown->players[i].name, written->players[i].name);
    EXPECT_EQ(shown->players[i].kills, written->players[i].kills);
    EXPECT_EQ(shown->players[i].deaths, written->players[i].deaths);
  }
}

// The usage text and the progress lines as the manual shows them.
TEST_F(readmeRunTest, TheUsageTextAndTheProgressLinesAreTheProgramsOwn) {
  runResult usage = run({"-x"});
  std::string shown = usage.out;
  shown.replace(
      0, std::string("Usage: ").size() + std::string(PROGRAM_PATH).size(),
      "Usage: fragladder");
  // The manual's block ends before the usage text's last, empty line.
  EXPECT_EQ(
      blockAfter(manual(), "prints the usage text on standard output") + "\n",
      shown);

  writeSection();
  writeFile("server.log", "");
  runResult cycle = run();
  ASSERT_EQ(0, cycle.status) << cycle.err;
  // Markdown keeps no blanks at a line's end: the manual says so instead.
  std::string progress;
  std::istringstream lines(cycle.out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "ALL DONE") break;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    progress += line + "\n";
  }
  EXPECT_EQ(blockAfter(manual(), "by a line on standard output"), progress);
}

}  // namespace

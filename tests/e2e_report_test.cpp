// End-to-end tests of the pages: the bundled example run by the built
// program, checked byte for byte and in a headless browser.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

const char* const kPages[] = {"alpha/master.html", "alpha/daily.html",
                              "bravo/master.html", "bravo/daily.html"};

// A tiny log for the first server: every wording, a chat line, a name typed
// in capitals, a name with blanks, one beyond ASCII and one made of HTML.
const char kAlphaLog[] =
    "Ann killed Bob\n"
    "Bob was killed by Ann\n"
    "Zoë fragged Big Bad Wolf with a rocket launcher\n"
    "Bob: gg\n"
    "<b>Eve</b> sent Zoë's ghost home\n"
    "ANN got telefragged by Big Bad Wolf\n";

// Its rows, best first: Eve 100%, Ann 33.33%, Zoë and the Wolf at 0% in the
// order of their first kill or death, Bob -100%.
const char kAlphaRows[] = R"(<tr data-rank="1">
<td class="rank">1</td>
<th scope="row">&lt;b&gt;Eve&lt;/b&gt;</th>
<td class="num">1</td>
<td class="num">0</td>
<td class="num pct" data-p="100.00">100.00%</td>
<td class="bar" aria-hidden="true"><span style="--p: 100.00"></span></td>
</tr>
<tr data-rank="2">
<td class="rank">2</td>
<th scope="row">Ann</th>
<td class="num">2</td>
<td class="num">1</td>
<td class="num pct" data-p="33.33">33.33%</td>
<td class="bar" aria-hidden="true"><span style="--p: 33.33"></span></td>
</tr>
<tr data-rank="3">
<td class="rank">3</td>
<th scope="row">Zoë</th>
<td class="num">1</td>
<td class="num">1</td>
<td class="num pct" data-p="0.00">0.00%</td>
<td class="bar" aria-hidden="true"><span style="--p: 0.00"></span></td>
</tr>
<tr data-rank="4">
<td class="rank">4</td>
<th scope="row">Big Bad Wolf</th>
<td class="num">1</td>
<td class="num">1</td>
<td class="num pct" data-p="0.00">0.00%</td>
<td class="bar" aria-hidden="true"><span style="--p: 0.00"></span></td>
</tr>
<tr data-rank="5">
<td class="rank">5</td>
<th scope="row">Bob</th>
<td class="num">0</td>
<td class="num">2</td>
<td class="num pct" data-p="-100.00">-100.00%</td>
<td class="bar" aria-hidden="true"><span style="--p: -100.00"></span></td>
</tr>
)";

// The second server's log has no kill: its lists stay empty, and the row
// runs once as rank 0, which the page's style hides.
const char kBravoLog[] =
    "Server: map changed to ctf_harbor\n"
    "Ann entered the game\n";

const char kEmptyRows[] = R"(<tr data-rank="0">
<td class="rank">0</td>
<th scope="row"></th>
<td class="num">0</td>
<td class="num">0</td>
<td class="num pct" data-p="0.00">0.00%</td>
<td class="bar" aria-hidden="true"><span style="--p: 0.00"></span></td>
</tr>
)";

// The page a template gives: its text with the block replaced by "rows".
std::string pageOf(const std::string& templateText, const std::string& rows) {
  size_t open = templateText.find("<loop>\n");
  size_t close = templateText.find("</loop>\n");
  if (open == std::string::npos || close == std::string::npos) return "";
  return templateText.substr(0, open) + rows + templateText.substr(close + 8);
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

// The names of a list file, in file order; a file that does not read as a
// list fails the test.
std::vector<std::string> namesInList(const std::string& path) {
  std::string problem;
  std::optional<listFile> list = parseList(readFile(path), &problem);
  if (!list) {
    ADD_FAILURE() << path << ": " << problem;
    return {};
  }
  std::vector<std::string> names;
  for (const listEntry& player : list->players) names.push_back(player.name);
  return names;
}

class demoTest : public tempDirTest {
 protected:
  runResult runDemo() {
    return runBinary(PROGRAM_PATH, {"-c", "config.ini"}, 60);
  }
};

TEST_F(demoTest, TinyLogsGiveTheExpectedPages) {
  copyExample();
  writeFile("alpha/server.log", kAlphaLog);
  writeFile("bravo/server.log", kBravoLog);
  const std::string& master = exampleTemplate("master");
  const std::string& daily = exampleTemplate("daily");
  // Both lists take every kill, so on a first run they agree.
  const std::string expected[] = {
      pageOf(master, kAlphaRows), pageOf(daily, kAlphaRows),
      pageOf(master, kEmptyRows), pageOf(daily, kEmptyRows)};

  runResult first = runDemo();
  ASSERT_EQ(0, first.status) << first.err;
  for (size_t i = 0; i < std::size(kPages); ++i) {
    SCOPED_TRACE(kPages[i]);
    EXPECT_EQ("", firstDifference(expected[i], readFile(kPages[i])));
  }

  // A second run finds the logs unchanged and writes the same pages.
  const std::string status = readFile("alpha/status.txt");
  runResult second = runDemo();
  ASSERT_EQ(0, second.status) << second.err;
  EXPECT_EQ(status, readFile("alpha/status.txt"));
  for (size_t i = 0; i < std::size(kPages); ++i) {
    SCOPED_TRACE(kPages[i]);
    EXPECT_EQ("", firstDifference(expected[i], readFile(kPages[i])));
  }
}

TEST_F(demoTest, AMissingDailyTemplateKeepsTheMasterPage) {
  copyExample();
  writeFile("alpha/server.log", kAlphaLog);
  const std::string& master = exampleTemplate("master");
  fs::remove("daily.tmpl.html");
  runResult result = runDemo();
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("] Cannot open daily.tmpl.html\n"));
  EXPECT_EQ("", firstDifference(pageOf(master, kAlphaRows),
                                readFile("alpha/master.html")));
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
// reads the table back from the browser's document.
TEST_F(demoTest, TheBrowserShowsEveryPlayerAsText) {
  const std::string chromium =
      requireTool({"chromium", "chromium-browser"}, "chromium");
  if (chromium.empty()) return;  // skipped, or failed under CI
  copyExample();
  runResult demo = runDemo();
  ASSERT_EQ(0, demo.status) << demo.err;
  fs::create_directory("profile");
  runResult browser = runBinary(
      chromium,
      {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--disable-background-networking", "--disable-component-update",
       "--disable-sync", "--user-data-dir=" + tempDir.path() + "/profile",
       "--dump-dom", "file://" + tempDir.path() + "/alpha/master.html"},
      120);
  ASSERT_EQ(0, browser.status) << browser.err;
  const std::string& dom = browser.out;

  size_t body = dom.find("<tbody>");
  size_t bodyEnd = dom.find("</tbody>");
  ASSERT_NE(std::string::npos, body) << dom;
  ASSERT_NE(std::string::npos, bodyEnd) << dom;
  // The text of the name cell of every row of the body.
  std::vector<std::string> shown;
  const std::string open = "<th scope=\"row\">";
  for (size_t at = dom.find("<tr", body); at < bodyEnd;
       at = dom.find("<tr", at + 1)) {
    std::string row = dom.substr(at, dom.find("</tr>", at) - at);
    size_t start = row.find(open);
    if (start == std::string::npos) {
      shown.push_back("(a row without a name cell)");
      continue;
    }
    start += open.size();
    shown.push_back(
        decodeEntities(row.substr(start, row.find("</th>", start) - start)));
  }

  // One row per player, in standing order, each name as the log wrote it.
  std::vector<std::string> names = namesInList("alpha/master.txt");
  EXPECT_GT(names.size(), 200u);
  EXPECT_EQ(names.size(), shown.size());
  EXPECT_EQ(names, shown);
  // The hostile name is a name in the table, and made no element: the page
  // itself has no script, so any script tag came from a player.
  const std::string hostile = "<script>alert(\"pwned\")</script>";
  EXPECT_NE(shown.end(), std::find(shown.begin(), shown.end(), hostile));
  EXPECT_NE(std::string::npos,
            dom.find("&lt;script&gt;alert(\"pwned\")&lt;/script&gt;"));
  EXPECT_EQ(std::string::npos, dom.find("<script"));
}

}  // namespace

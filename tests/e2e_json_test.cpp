// End to end: the JSON documents of the standings, read back by a JSON parser
// of its own (Python's json module) and checked against the pages and the
// lists they stand beside; names in Windows-1252 on the pages and in the
// documents.
#include <ctime>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// Reads the JSON document "path" strictly (valid UTF-8, no NaN or
// Infinity, exactly the keys the document has, a rating only after the
// last-seen time) and prints it as lines:
// "server", "updated" as seconds since the epoch, "minKills", then one line
// "rank|name|kills|deaths|percent|lastSeen" per player, the percent with two
// decimals or "null", lastSeen in seconds. Anything else ends it with
// status 1 and says why.
const char kReadJson[] = R"(
import datetime, json, sys
def refuse(constant):
    raise ValueError('not JSON: ' + constant)
with open(sys.argv[1], 'rb') as f:
    text = f.read().decode('utf-8')
d = json.loads(text, parse_constant=refuse)
assert list(d) == ['server', 'updated', 'minKills', 'players'], list(d)
def seconds(stamp):
    when = datetime.datetime.fromisoformat(stamp)
    assert when.tzinfo is not None, stamp
    return str(int(when.timestamp()))
lines = [d['server'], seconds(d['updated']), str(d['minKills'])]
for p in d['players']:
    keys = ['rank', 'name', 'kills', 'deaths', 'percent', 'lastSeen']
    # A section with a rating file gives every player a rating, last.
    assert list(p) in (keys, keys + ['rating']), list(p)
    assert 'rating' not in p or isinstance(p['rating'], float), p
    percent = 'null' if p['percent'] is None else '%.2f' % p['percent']
    lines.append('|'.join([str(p['rank']), p['name'], str(p['kills']),
                           str(p['deaths']), percent, seconds(p['lastSeen'])]))
sys.stdout.buffer.write(('\n'.join(lines) + '\n').encode('utf-8'))
)";

// What a JSON document says, as kReadJson prints it.
struct jsonDocument {
  std::string server;
  int64_t updated = 0;
  int64_t minKills = 0;
  std::vector<std::string> players;  // "rank|name|kills|deaths|percent"
  std::vector<int64_t> lastSeen;
};

// Reads the document "path" with Python; none, after a failure, when Python
// refuses it. "python" is the interpreter's path.
std::optional<jsonDocument> readJson(const std::string& python,
                                     const std::string& path) {
  runResult result = runBinary(python, {"-c", kReadJson, path});
  if (result.status != 0) {
    ADD_FAILURE() << path << " is no valid document: " << result.err;
    return std::nullopt;
  }
  std::istringstream lines(result.out);
  jsonDocument document;
  std::string updated, minKills;
  std::getline(lines, document.server);
  std::getline(lines, updated);
  std::getline(lines, minKills);
  document.updated = std::stoll(updated);
  document.minKills = std::stoll(minKills);
  for (std::string line; std::getline(lines, line);) {
    size_t last = line.rfind('|');
    document.players.push_back(line.substr(0, last));
    document.lastSeen.push_back(std::stoll(line.substr(last + 1)));
  }
  return document;
}

// "code" in UTF-8.
std::string utf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The text of an HTML cell: the five entities the pages write and numeric
// character references decoded.
std::string cellText(const std::string& html) {
  static const std::regex reference("&(#[0-9]+|amp|lt|gt|quot);");
  std::string text;
  size_t at = 0;
  for (std::sregex_iterator i(html.begin(), html.end(), reference), end;
       i != end; ++i) {
    text += html.substr(at, i->position() - at);
    const std::string name = (*i)[1];
    if (name[0] == '#') {
      text += utf8(static_cast<char32_t>(std::stoul(name.substr(1))));
    } else {
      text += name == "amp"  ? "&"
              : name == "lt" ? "<"
              : name == "gt" ? ">"
                             : "\"";
    }
    at = i->position() + i->length();
  }
  return text + html.substr(at);
}

// The rows of a page of the example's templates as
// "rank|name|kills|deaths|percent", the name as a browser shows it.
std::vector<std::string> rowsOfPage(const std::string& page) {
  static const std::regex row(
      "<tr data-rank=\"([0-9]+)\">\n"
      "<td class=\"rank\"[^>]*>[0-9]+</td>\n"
      "<th scope=\"row\">([^\n]*)</th>\n"
      "<td class=\"num\">(-?[0-9]+)</td>\n"
      "<td class=\"num\">(-?[0-9]+)</td>\n"
      "<td class=\"num pct\" data-p=\"([^\"]*)\">");
  std::vector<std::string> rows;
  for (std::sregex_iterator i(page.begin(), page.end(), row), end; i != end;
       ++i) {
    if ((*i)[1] == "0") continue;  // the row of a page that shows nobody
    rows.push_back((*i)[1].str() + "|" + cellText((*i)[2]) + "|" +
                   (*i)[3].str() + "|" + (*i)[4].str() + "|" + (*i)[5].str());
  }
  return rows;
}

// Names that a JSON writer must take care of, each given 12 kills so that
// both of the example's pages show them.
const std::string kTrickyNames[] = {
    "Il N\xE8gre",              // Windows-1252
    "Zo\xC3\xAB \xE2\x82\xAC",  // UTF-8
    "\"Q\" \\ the 3rd",         // quotes and a backslash
    "Tab\there \x01",           // control characters
    "\x81\x8D odd bytes",       // bytes that Windows-1252 leaves undefined
};

// The same names as a JSON parser reads them: UTF-8, each byte that is not
// read as Windows-1252.
const std::string kTrickyNamesRead[] = {
    "Il N\xC3\xA8gre", "Zo\xC3\xAB \xE2\x82\xAC", "\"Q\" \\ the 3rd",
    "Tab\there \x01", "\xEF\xBF\xBD\xEF\xBF\xBD odd bytes"};

class jsonTest : public tempDirTest {
 protected:
  // Finds Python; false when the test is skipped (or, under CI, failed).
  bool havePython() {
    python = requireTool({"python3"}, "python3");
    return !python.empty();
  }
  std::string python;
};

// The example writes a JSON document beside each page of its first server:
// each holds exactly the rows of its page, in order, the list's last-seen
// times, and the page's time and minimum; whatever the names hold, a strict
// parser reads it.
TEST_F(jsonTest, EachDocumentHoldsWhatItsPageShows) {
  if (!havePython()) return;
  copyExample();
  std::string log;
  for (int i = 0; i < 12; ++i) {
    for (const std::string& name : kTrickyNames) log += name + " killed Bob\n";
  }
  appendFile("alpha/server.log", log);
  // A player last seen after 2106, whose time no 32-bit number holds (the
  // first line of a list file is its date line).
  writeFile("alpha/master.txt", "Dec 15 2026\nFar Future:40:1:4354819200\n");
  const std::time_t start = std::time(nullptr);
  runResult result = runBinary(PROGRAM_PATH, {"-c", "config.ini"}, 60);
  const std::time_t end = std::time(nullptr);
  ASSERT_EQ(0, result.status) << result.err;
  // After the pages, once per document of the section.
  EXPECT_NE(std::string::npos,
            result.out.find("Writing daily list html file ...\n"
                            "Writing master list json file ...\n"
                            "Writing daily list json file ...\n"
                            "Cleaning up ...\n"));
  EXPECT_EQ(1u, countOf(result.out, "Writing master list json file ..."));

  struct Case {
    const char* document;
    const char* page;
    const char* list;
    int64_t minimum;
  };
  const Case cases[] = {
      {"alpha/master.json", "alpha/master.html", "alpha/master.txt", 10},
      {"alpha/daily.json", "alpha/daily.html", "alpha/daily.txt", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    std::optional<jsonDocument> document = readJson(python, c.document);
    ASSERT_TRUE(document);
    EXPECT_EQ("Alpha: deathmatch server", document->server);
    EXPECT_LE(start, document->updated);
    EXPECT_GE(end, document->updated);
    EXPECT_EQ(c.minimum, document->minKills);
    const std::vector<std::string> rows = rowsOfPage(readFile(c.page));
    EXPECT_GT(rows.size(), 10u);
    EXPECT_EQ(rows, document->players);
    // Every tricky name is there, read as the page shows it.
    for (const std::string& name : kTrickyNamesRead) {
      bool found = false;
      for (const std::string& player : document->players) {
        found = found || player.find("|" + name + "|12|") != std::string::npos;
      }
      EXPECT_TRUE(found) << name;
    }
    // The last-seen times are the list's, in the order of the page.
    std::optional<listFile> list = parseList(readFile(c.list));
    ASSERT_TRUE(list);
    std::vector<int64_t> lastSeen;
    for (const listEntry& player : list->players) {
      if (player.kills >= c.minimum) lastSeen.push_back(player.lastSeen);
    }
    EXPECT_EQ(lastSeen, document->lastSeen);
  }
  // The lists keep the names' bytes as the log gave them.
  const std::string master = readFile("alpha/master.txt");
  for (const std::string& name : kTrickyNames) {
    EXPECT_NE(std::string::npos, master.find("\n" + name + ":12:0:")) << name;
  }
}

// A list that shows nobody gives an empty array, not the row of zeros a page
// writes; counts edited by hand that add up to 0 give a null percent; a
// section's documents take part in the same-file checks.
TEST_F(jsonTest, EmptyListsInfinitePercentsAndFilesThatMustDiffer) {
  if (!havePython()) return;
  sectionFiles files;
  files.config = sectionConfig("Arena") +
                 "JsonList = master.json\nJsonDaily = daily.json\n"
                 "MinKills = 3\n";
  writeSection(files);
  writeFile("server.log", "");
  const std::string now = std::to_string(std::time(nullptr));
  writeFile("master.txt",
            "Jan  1 2026\nUp:5:-5:" + now + "\nLow:1:0:" + now + "\n");
  runResult result = runBinary(PROGRAM_PATH, {});
  ASSERT_EQ(0, result.status) << result.err;
  std::optional<jsonDocument> master = readJson(python, "master.json");
  ASSERT_TRUE(master);
  EXPECT_EQ("Arena", master->server);
  EXPECT_EQ(3, master->minKills);
  EXPECT_EQ(std::vector<std::string>{"1|Up|5|-5|null"}, master->players);
  std::optional<jsonDocument> daily = readJson(python, "daily.json");
  ASSERT_TRUE(daily);
  EXPECT_EQ(0, daily->minKills);
  EXPECT_TRUE(daily->players.empty());

  struct Case {
    std::string lines;
    std::string message;
  };
  const Case cases[] = {
      {"JsonList = master.html\n",
       "config.ini ==> 'HtmList' and 'JsonList' name the same file before "
       "line 12"},
      {"JsonDaily = server.log\n",
       "config.ini ==> 'Log' and 'JsonDaily' name the same file before line "
       "12"},
      {"JsonList = x.json\nJsonDaily = ./x.json\n",
       "config.ini ==> 'JsonList' and 'JsonDaily' name the same file before "
       "line 13"},
      {"NameEncoding = latin1\n",
       "config.ini ==> Unknown NameEncoding 'latin1' before line 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    writeFile("config.ini", sectionConfig("Arena") + c.lines);
    runResult refused = runBinary(PROGRAM_PATH, {});
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("] " + c.message + "\n"))
        << refused.err;
  }
}

}  // namespace

// Tests of the HTML template formatter: the template language over a table of
// templates and lists, and the files it cannot open.
#include "report.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "players.h"
#include "testutil.h"

namespace {

struct player {
  const char* name;
  int32_t kills;
  int32_t deaths;
};

// The lists the cases run over, by name.
enum class roster { empty, annAndBob, hostile, infinite, encodings };

std::vector<player> playersOf(roster which) {
  switch (which) {
    case roster::empty:
      return {};
    case roster::annAndBob:  // Ann: rank 1, 50.00; Bob: rank 2, -50.00
      return {{"Bob", 1, 3}, {"Ann", 3, 1}};
    case roster::hostile:
      return {{"<i>\"Tom\" & 'Jerry'</i><rank>", 1, 0}};
    case roster::infinite:  // counts that add up to 0: infinite percents
      return {{"Down", -2, 2}, {"Up", 2, -2}};
    case roster::encodings:                         // ranked in this order
      return {{"Ren\xE9 \x80\x81", 9, 0},           // Windows-1252
              {"Zo\xC3\xAB & \xE2\x82\xAC", 8, 0},  // UTF-8
              {"Il N\xE8gre \xC3\xA9t\xE9", 7, 0},  // both in one name
              {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82", 6, 0}};
  }
  return {};
}

// "1<suffix>\n2<suffix>\n..." for the numbers "from" to "to".
std::string numberedLines(int from, int to, const std::string& suffix) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + suffix + "\n";
  return text;
}

class formatterTest : public tempDirTest {
 protected:
  // Writes "templateText", ranks the "which" players and renders the page.
  std::string render(const std::string& templateText, roster which,
                     const pageFacts& facts = {}, int32_t minimumKills = 0) {
    writeFile("page.tmpl", templateText);
    playerList players;
    for (const player& p : playersOf(which)) {
      players.add(p.name, {p.kills, p.deaths}, 1);
    }
    players.setMinimumKills(minimumKills);
    players.computeStandings("list.txt");
    htmlFormatter formatter("page.tmpl", "page.html", players, facts);
    EXPECT_TRUE(formatter.generate());
    return readFile("page.html");
  }
};

TEST_F(formatterTest, TemplatesExpandToTheirPages) {
  const std::string x96(96, 'x');
  const std::string long150 = std::string(150, 'y') + "\n";
  struct Case {
    const char* what;
    std::string templateText;
    roster players;
    std::string page;
  };
  const Case cases[] = {
      {"no block: copied unchanged, placeholders too",
       "<p><name></p>\n <loop>\n<rank>\nno newline", roster::annAndBob,
       "<p><name></p>\n <loop>\n<rank>\nno newline"},
      {"markers in any case; lines per player in turn",
       "a\n<LoOp>\n1 <name>\n2 <rank>\n</LOOP>\nb\n", roster::annAndBob,
       "a\n1 Ann\n2 1\n1 Bob\n2 2\nb\n"},
      {"text after the markers is lost",
       "<loop> lost\n<name>;\n</loop> gone\nend", roster::annAndBob,
       "Ann;\nBob;\nend"},
      {"placeholders in any case; near misses pass through",
       "<loop>\n<NAME> <Kill>/<DEATH> <names> <kill <b>\n</loop>\n",
       roster::annAndBob,
       "Ann 3/1 <names> <kill <b>\nBob 1/3 <names> <kill <b>\n"},
      {"an empty block writes nothing", "<loop>\n</loop>\nx\n",
       roster::annAndBob, "x\n"},
      {"a block of 9 lines drops its end marker",
       "<loop>\n" + numberedLines(1, 9, "<rank>") + "</loop>\n",
       roster::annAndBob, numberedLines(1, 9, "1") + numberedLines(1, 9, "2")},
      {"a block of 10 lines leaves its end marker as text",
       "<loop>\n" + numberedLines(1, 10, "<rank>") + "</loop>\n",
       roster::annAndBob,
       numberedLines(1, 10, "1") + numberedLines(1, 10, "2") + "</loop>\n"},
      {"a block of 12 lines: lines 11 and 12 copied once",
       "<loop>\n" + numberedLines(1, 12, "<rank>") + "</loop>\n",
       roster::annAndBob,
       numberedLines(1, 10, "1") + numberedLines(1, 10, "2") +
           "11<rank>\n12<rank>\n</loop>\n"},
      {"a template ending inside a block", "x\n<loop>\n<name>,<kill>\n",
       roster::annAndBob, "x\nAnn,3\nBob,1\n"},
      {"an empty list runs a block once with zeros",
       "<loop>\n[<name>|<rank>|<percent>|<kill>|<death>]\n</loop>\n",
       roster::empty, "[|0|0.00|0|0]\n"},
      {"a % right after <percent>", "<loop>\n<percent>%\n</loop>\n",
       roster::annAndBob, "50.00%\n-50.00%\n"},
      {"a < right before <name>", "<loop>\n<<name>>\n</loop>\n",
       roster::annAndBob, "<Ann>\n<Bob>\n"},
      {"a placeholder split across two pieces",
       "<loop>\n" + x96 + "<name>\n</loop>\n", roster::annAndBob,
       x96 + "<name>\n" + x96 + "<name>\n"},
      {"a 150-character line outside a block", long150, roster::annAndBob,
       long150},
      {"a 150-character line takes two of the 10 block lines",
       "<loop>\n" + long150 + numberedLines(1, 8, "") + "</loop>\n",
       roster::annAndBob,
       long150 + numberedLines(1, 8, "") + long150 + numberedLines(1, 8, "") +
           "</loop>\n"},
      {"two blocks each walk the list from its first player",
       "<loop>\n<name>\n</loop>\n-\n<loop>\n<rank>\n</loop>\n",
       roster::annAndBob, "Ann\nBob\n-\n1\n2\n"},
      {"infinite percents", "<loop>\n<name> <percent> <rank>\n</loop>\n",
       roster::infinite, "Up inf 1\nDown -inf 2\n"},
      {"names are escaped and never scanned again",
       "<loop>\n<td><name></td>\n</loop>\n", roster::hostile,
       "<td>&lt;i&gt;&quot;Tom&quot; &amp; "
       "&#39;Jerry&#39;&lt;/i&gt;&lt;rank&gt;"
       "</td>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.page, render(c.templateText, c.players));
  }
}

// A section with ratings and player pages, and one without either, render
// each template; the links go through the section's link function.
TEST_F(formatterTest, ConditionalsAndPlayerLinksFollowTheSection) {
  struct Case {
    const char* what;
    std::string templateText;
    std::string plain;  // without ratings and player pages
    std::string site;   // with both
  };
  const Case cases[] = {
      {"a rating cell", "<loop>\n<name><if rating>|<rating></if>.\n</loop>\n",
       "Ann.\nBob.\n", "Ann|1000.\nBob|1000.\n"},
      {"a link around the name",
       "<loop>\n<if pages><a href=\"<playerpage>\"></if><name><if "
       "pages></a></if>\n</loop>\n",
       "Ann\nBob\n", "<a href=\"p/ann&quot;.html\">Ann</a>\nBob\n"},
      {"the index anywhere; a conditional ends with its line",
       "[<playerindex>]<IF PAGES>x\n<if rating>y</IF>z\n", "[]\nz\n",
       "[p/index.json]x\nyz\n"},
      {"a stray close passes", "a</if>b\n", "a</if>b\n", "a</if>b\n"},
  };
  pageFacts site;
  site.rated = true;
  site.playerIndex = "p/index.json";
  site.playerLink = [](std::string_view name) {
    return name == "Ann" ? std::string("p/ann\".html") : std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.plain, render(c.templateText, roster::annAndBob));
    EXPECT_EQ(c.site, render(c.templateText, roster::annAndBob, site));
  }
}

TEST(pagePathTest, LaterPagesAreNumberedBeforeTheExtension) {
  struct Case {
    const char* path;
    int32_t number;
    const char* page;
  };
  const Case cases[] = {
      {"daily.html", 1, "daily.html"},
      {"daily.html", 2, "daily-2.html"},
      {"a.b/list", 3, "a.b/list-3"},
      {"web/.html", 2, "web/.html-2"},
      {"/srv/x.y.htm", 12, "/srv/x.y-12.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.number));
    EXPECT_EQ(c.page, htmlFormatter::pagePath(c.path, c.number));
  }
}

// Four players in pages of three: the first page keeps the path, the second
// goes beside it; every page is the whole template with its own rows, and
// pages that a longer list left past the last go.
TEST_F(formatterTest, LongListsSplitIntoPages) {
  writeFile("page-3.html", "old");
  writeFile("page-4.html", "old");
  writeFile("page-6.html", "not in the run of pages");
  pageFacts facts;
  facts.pageSize = 3;
  const std::string first =
      render("<h1><players></h1>\n<loop>\n<rank>,\n</loop>\n<pagelinks>\n",
             roster::encodings, facts);
  EXPECT_EQ(
      "<h1>4</h1>\n1,\n2,\n3,\n<nav class=\"pagelinks\" aria-label=\"Pages\">"
      "<a href=\"page.html\" aria-current=\"page\">1</a> <a "
      "href=\"page-2.html\">2</a></nav>\n",
      first);
  EXPECT_EQ(
      "<h1>4</h1>\n4,\n<nav class=\"pagelinks\" aria-label=\"Pages\">"
      "<a href=\"page.html\">1</a> <a href=\"page-2.html\" "
      "aria-current=\"page\">2</a></nav>\n",
      readFile("page-2.html"));
  EXPECT_FALSE(fileExists("page-3.html"));
  EXPECT_FALSE(fileExists("page-4.html"));
  EXPECT_TRUE(fileExists("page-6.html"));
  // A list that fits one page writes no links and no second page.
  facts.pageSize = 4;
  EXPECT_EQ("1,\n2,\n3,\n4,\n\n",
            render("<loop>\n<rank>,\n</loop>\n<pagelinks>\n", roster::encodings,
                   facts));
  EXPECT_FALSE(fileExists("page-2.html"));
}

TEST_F(formatterTest, PageLinksShowARunAroundThePageInHand) {
  playerList players;
  for (int i = 0; i < 20; ++i) players.add(numbered("P", i), {20 - i, 0}, 1);
  players.computeStandings("list.txt");
  writeFile("page.tmpl", "<pagelinks>");
  pageFacts facts;
  facts.pageSize = 2;
  htmlFormatter("page.tmpl", "page.html", players, facts).generate();
  // Page 6 of 10: the first, 4 to 8, the last.
  EXPECT_EQ(
      "<nav class=\"pagelinks\" aria-label=\"Pages\"><a href=\"page.html\">1"
      "</a> &hellip; <a href=\"page-4.html\">4</a> <a href=\"page-5.html\">5"
      "</a> <a href=\"page-6.html\" aria-current=\"page\">6</a> <a "
      "href=\"page-7.html\">7</a> <a href=\"page-8.html\">8</a> &hellip; <a "
      "href=\"page-10.html\">10</a></nav>",
      readFile("page-6.html"));
  EXPECT_TRUE(fileExists("page-10.html"));
  EXPECT_FALSE(fileExists("page-11.html"));
}

TEST_F(formatterTest, PageValuesStandInsideAndOutsideBlocks) {
  setenv("TZ", "UTC", 1);
  tzset();
  const pageFacts arena{"Arena & <Friends>", "/var/www/ladder/arena.html",
                        "today's.html", 1797365759};  // Dec 15 2026 20:15:59
  const pageFacts hostile{"<updated>", "a/<listpage>", "", 0};
  const std::string x96(96, 'x');
  struct Case {
    const char* what;
    std::string templateText;
    roster players;
    pageFacts facts;
    std::string page;
  };
  const Case cases[] = {
      {"outside blocks, in any case; player values stay block-only",
       "<title><server></title> <NAME>\n<p><Updated> <a href=\"<LISTPAGE>\">"
       "<a href=\"<dailypage>\">\n",
       roster::annAndBob, arena,
       "<title>Arena &amp; &lt;Friends&gt;</title> <NAME>\n"
       "<p>Dec 15 2026 20:15 UTC <a href=\"arena.html\"><a "
       "href=\"today&#39;s.html\">\n"},
      {"inside a block, beside the player's values",
       "<loop>\n<rank> <name> <server> <dailypage>\n</loop>\n",
       roster::annAndBob, arena,
       "1 Ann Arena &amp; &lt;Friends&gt; today&#39;s.html\n"
       "2 Bob Arena &amp; &lt;Friends&gt; today&#39;s.html\n"},
      {"a list without players runs the block once, page values filled",
       "<loop>\n[<name>|<rank>|<server>]\n</loop>\n", roster::empty, arena,
       "[|0|Arena &amp; &lt;Friends&gt;]\n"},
      {"values are never scanned again",
       "<server> <listpage> <dailypage>|\n<loop>\n<name><server>\n</loop>\n",
       roster::hostile, hostile,
       "&lt;updated&gt; &lt;listpage&gt; |\n"
       "&lt;i&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/i&gt;&lt;rank&gt;"
       "&lt;updated&gt;\n"},
      {"near misses pass through",
       "<server <servers> < server> <up dated> <listpage/>\n", roster::empty,
       arena, "<server <servers> < server> <up dated> <listpage/>\n"},
      {"a placeholder split across two pieces", x96 + "<server>\n",
       roster::annAndBob, arena, x96 + "<server>\n"},
      {"no facts: empty names and the epoch",
       "[<server>|<listpage>|<dailypage>|<updated>]\n",
       roster::empty,
       {},
       "[|||Jan  1 1970 00:00 UTC]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.page, render(c.templateText, c.players, c.facts));
  }
}

// "<players>" counts the players a page shows and "<minkills>" gives its
// minimum, inside blocks and out: "rank N of M".
TEST_F(formatterTest, PlayersAndTheMinimumStandAnywhere) {
  const std::string page =
      "<Players> shown, <MINKILLS> kills needed\n"
      "<loop>\nrank <rank> of <players>: <name> (<minkills>)\n</loop>\n";
  struct Case {
    const char* what;
    roster players;
    int32_t minimumKills;
    std::string page;
  };
  const Case cases[] = {
      {"no minimum", roster::annAndBob, 0,
       "2 shown, 0 kills needed\nrank 1 of 2: Ann (0)\nrank 2 of 2: Bob (0)\n"},
      {"a minimum that leaves Bob out", roster::annAndBob, 2,
       "1 shown, 2 kills needed\nrank 1 of 1: Ann (2)\n"},
      {"a minimum nobody reaches", roster::annAndBob, 4,
       "0 shown, 4 kills needed\nrank 0 of 0:  (4)\n"},
      {"a negative minimum is none", roster::annAndBob, -3,
       "2 shown, 0 kills needed\nrank 1 of 2: Ann (0)\nrank 2 of 2: Bob (0)\n"},
      {"an empty list", roster::empty, 0,
       "0 shown, 0 kills needed\nrank 0 of 0:  (0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.page, render(page, c.players, {}, c.minimumKills));
  }
  // Near misses pass through.
  EXPECT_EQ(
      "<player> <players > <minkill> <min kills>\n",
      render("<player> <players > <minkill> <min kills>\n", roster::annAndBob));
}

// Without NameEncoding a name's bytes reach the page as they stand; with
// windows-1252 each byte that is no part of valid UTF-8 becomes a reference
// to the Windows-1252 character it stands for (undefined ones U+FFFD), and
// valid UTF-8 stays as it is.
TEST_F(formatterTest, NamesInWindows1252ShowAsTheirCharacters) {
  const std::string block = "<loop>\n<name>|\n</loop>\n";
  const std::string names[] = {
      "Ren\xE9 \x80\x81", "Zo\xC3\xAB &amp; \xE2\x82\xAC",
      "Il N\xE8gre \xC3\xA9t\xE9",
      "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82"};
  std::string asTheyStand;
  for (const std::string& name : names) asTheyStand += name + "|\n";
  EXPECT_EQ(asTheyStand, render(block, roster::encodings));
  pageFacts facts;
  facts.names = nameBytes::windows1252;
  EXPECT_EQ(
      "Ren&#233; &#8364;&#65533;|\n"
      "Zo\xC3\xAB &amp; \xE2\x82\xAC|\n"
      "Il N&#232;gre \xC3\xA9t&#233;|\n"
      // An overlong form, a surrogate, a code point past U+10FFFF and a
      // sequence cut short are no UTF-8: every byte of them is decoded.
      "&#192;&#175; &#237;&#160;&#8364; &#244;&#65533;&#8364;&#8364; "
      "&#226;&#8218;|\n",
      render(block, roster::encodings, facts));
}

TEST_F(formatterTest, AMinimumShowsOnlyTheRankedPlayers) {
  const std::string block = "<loop>\n<rank>.<name>:<kill>\n</loop>\nend\n";
  // Ann has 3 kills, Bob 1.
  EXPECT_EQ("1.Ann:3\n2.Bob:1\nend\n", render(block, roster::annAndBob, {}, 0));
  EXPECT_EQ("1.Ann:3\nend\n", render(block, roster::annAndBob, {}, 2));
  // Nobody left: the block runs once, as for a list without players.
  EXPECT_EQ(render(block, roster::empty),
            render(block, roster::annAndBob, {}, 4));
  EXPECT_EQ("0.:0\nend\n", render(block, roster::annAndBob, {}, 4));
}

TEST_F(formatterTest, ThePageIsCompleteWhenGenerateReturns) {
  writeFile("page.tmpl", "<loop>\n<name>\n</loop>\n");
  playerList players;
  players.add("Ann", {.kills = 1}, 1);
  htmlFormatter formatter("page.tmpl", "page.html", players);
  ASSERT_TRUE(formatter.generate());
  // Still alive, yet its page is on disk: a later fatal error keeps it.
  EXPECT_EQ("Ann\n", readFile("page.html"));
  EXPECT_FALSE(formatter.generate());
  EXPECT_EQ("Ann\n", readFile("page.html"));
}

// A web server reading the page during a run gets the old page or the new
// one: the old stays whole until the new one takes its place, and a page
// that is a symbolic link updates the file it points to.
TEST_F(formatterTest, TheOldPageStandsWholeUntilTheNewOneReplacesIt) {
  writeFile("page.tmpl", "new\n");
  writeFile("site.html", "an older and longer page\n");
  ASSERT_EQ(0, symlink("site.html", "page.html"));
  struct stat before;
  ASSERT_EQ(0, stat("site.html", &before));
  playerList players;
  htmlFormatter formatter("page.tmpl", "page.html", players);
  EXPECT_EQ("an older and longer page\n", readFile("page.html"));
  ASSERT_TRUE(formatter.generate());
  EXPECT_EQ("new\n", readFile("site.html"));
  struct stat after;
  ASSERT_EQ(0, lstat("page.html", &after));
  EXPECT_TRUE(S_ISLNK(after.st_mode));
  // A new file in the old one's place: an open reader keeps the old text.
  ASSERT_EQ(0, stat("site.html", &after));
  EXPECT_NE(before.st_ino, after.st_ino);
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    EXPECT_NE('.', entry.path().filename().string()[0]) << entry.path();
  }
}

TEST_F(formatterTest, FilesThatCannotBeOpenedAreFatal) {
  mkdir("folder.html", 0755);
  struct Case {
    const char* templatePath;
    const char* pagePath;
    errorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"missing.tmpl", "page.html", errorKind::cannotRead,
       "Cannot open missing.tmpl"},
      {"page.tmpl", "folder.html", errorKind::cannotWrite,
       "Cannot open folder.html error=" + std::to_string(EISDIR)},
      {"page.tmpl", "no/page.html", errorKind::cannotWrite,
       "Cannot open no/page.html error=" + std::to_string(ENOENT)},
  };
  writeFile("page.tmpl", "x\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    writeFile("page.html", "old page\n");
    auto format = [&] {
      playerList players;
      htmlFormatter formatter(c.templatePath, c.pagePath, players);
      formatter.generate();
    };
    const fatalError error = thrownFatal(format);
    EXPECT_EQ(c.kind, error.kind);
    EXPECT_EQ(c.message, error.message);
    EXPECT_EQ("old page\n", readFile("page.html"));
  }
}

// A full disk, or a file size limit, while the page is written: the old page
// stays whole and the run says so instead of ending well.
TEST_F(formatterTest, APageThatCannotBeWrittenWholeKeepsTheOldOne) {
  writeFile("page.tmpl", "<loop>\n<name> has <kill> kills\n</loop>\n");
  writeFile("page.html", "old page\n");
  auto formatWithSmallFileLimit = [] {
    playerList players;
    for (int i = 0; i < 100; ++i) players.add(numbered("P", i), {i, 0}, 1);
    htmlFormatter formatter("page.tmpl", "page.html", players);
    fileSizeLimit limit(500);
    formatter.generate();
  };
  EXPECT_EQ("Error writing page.html",
            thrownFatal(formatWithSmallFileLimit).message);
  EXPECT_EQ("old page\n", readFile("page.html"));
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    EXPECT_NE('.', entry.path().filename().string()[0]) << entry.path();
  }
}

}  // namespace

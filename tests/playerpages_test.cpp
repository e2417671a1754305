// Tests of the player pages: their file names, the player template, and a
// write that touches only the pages whose content changed.
#include "playerpages.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "players.h"
#include "report.h"
#include "stagedfile.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// Stands for what a page name may be: at most 38 characters, five of them ".html", from lower-case
// ASCII letters, digits, dashes and dots. With no slash a name cannot leave its folder, and with
// no leading dot it cannot look like the temporaries, which begin with one.
bool isSafeFileName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > 20 + 1 + 12 + 5) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.')) {
      return false;
    }
  }
  return name.ends_with(".html");
}

TEST(playerPageNameTest, NamesGiveSafeStableFiles) {
  // The entry with a NUL needs its length given; as a plain literal it would end after "a". No two
  // entries differ in ASCII case alone, so each must get a file of its own.
  const std::string hostile[] = {"../../etc/passwd",
                                 "Ann",
                                 "\"><script>x</script>",
                                 std::string("a\0b", 3),
                                 "Ann\xE2\x80\xAEnib",
                                 "^1Red^7Ann",
                                 "Ren\xE9 \x80",
                                 "...",
                                 std::string(43, '/'),
                                 "Big Bad Wolf",
                                 "x",
                                 "X y"};
  std::set<std::string> files;
  for (const std::string& name : hostile) {
    SCOPED_TRACE(printable(name));
    const std::string file = playerPageName(name);
    EXPECT_TRUE(isSafeFileName(file)) << file;
    // Asked twice, because a page keeps its address only if the name alone decides the file.
    EXPECT_EQ(file, playerPageName(name));
    files.insert(file);
  }
  // A smaller set would mean that two players share a page and overwrite each other.
  EXPECT_EQ(std::size(hostile), files.size());
  // The lists fold ASCII case: one player, one file.
  EXPECT_EQ(playerPageName("BIG bad Wolf"), playerPageName("Big Bad Wolf"));
  EXPECT_TRUE(playerPageName("Big Bad Wolf").starts_with("big-bad-wolf-"));
  // Another second argument gives the same name another file.
  EXPECT_NE(playerPageName("Ann"), playerPageName("Ann", 1));
}

TEST(playerPageNameTest, LinksFollowTheFolders) {
  struct Case {
    const char* page;
    const char* target;
    const char* from;  // linkFrom(page, target)
    const char* back;  // linkBack(target, page)
  };
  // A target below the page's folder is linked relative to that folder, and the way back climbs
  // one "../" per level: two for site/a/b. A target outside it is linked as it stands, and the way
  // back is then the bare file name.
  const Case cases[] = {
      {"site/master.html", "site/players", "players", "../master.html"},
      {"site/master.html", "site/a/b", "a/b", "../../master.html"},
      {"master.html", "players", "players", "../master.html"},
      {"master.html", "./players/", "players/", "../master.html"},
      {"w/master.html", "w/players", "players", "../master.html"},
      {"/srv/www/master.html", "/srv/www/p", "p", "../master.html"},
      {"/srv/www/master.html", "/srv/other", "/srv/other", "master.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.target);
    EXPECT_EQ(c.from, linkFrom(c.page, c.target));
    EXPECT_EQ(c.back, linkBack(c.target, c.page));
  }
}

// The figures have markup in the name and in a weapon, so that missing escapes show, and one
// victim with a page and one without.
playerFigures fullFigures() {
  playerFigures figures;
  figures.name = "<b>Ann</b>";
  figures.kills = 7;
  figures.deaths = 2;
  // Not what 7 kills and 2 deaths work out to (55.56), so the expected "55.50" shows that the
  // field is printed as given.
  figures.percent = 55.5;
  // In hundredths: 104950 is 1049.5, which the template shows rounded, as 1050.
  figures.rating = 104950;
  figures.bestStreak = 4;
  figures.weapons = {{"Rail&Gun", 5}, {"Rocket", 2}};
  figures.victims = {{"Bob", 6}, {"Nobody", 1}};
  figures.lastDays = {0, 3, 6};
  return figures;
}

TEST(playerTemplateTest, MarkersExpandAnywhere) {
  struct Case {
    const char* what;
    std::string templateText;
    bool full;  // with the data source's figures
    bool rated;
    std::string page;
  };
  // The later cases fix the lenient reading: a stray close stays as text, a loop left open runs to
  // the end of the template, and item markers outside a loop give nothing, or false in a
  // condition. Tags that are no markers, such as <b>, pass unescaped, unlike the same text in a
  // name.
  const Case cases[] = {
      {"the list's figures", "<NAME> <kill>/<death> <percent> <kd>", false,
       false, "&lt;b&gt;Ann&lt;/b&gt; 7/2 55.50 3.50"},
      {"ratings only when rated",
       "<if rating>R <rating></if>.<if rating>R <rating></if>", false, true,
       "R 1050.R 1050"},
      {"no rating", "a<if rating>R <rating></if>b", false, false, "ab"},
      {"rank from the index", "<rank>/<players>", false, false,
       "<span data-rank>&ndash;</span>/<span data-players>&ndash;</span>"},
      {"a weapons loop",
       "<if weapons><ul><loop weapons><li><item> <itemkills></loop></ul></if>",
       true, false, "<ul><li>Rail&amp;Gun 5<li>Rocket 2</ul>"},
      {"victims link to their pages",
       "<loop victims>[<itempage>|<item>]</loop>", true, false,
       "[bob.html|Bob][|Nobody]"},
      {"links only to victims with pages",
       "<loop victims><if itempage><a href=\"<itempage>\"></if><item><if "
       "itempage></a></if>,</loop><if itempage>x</if>",
       true, false, "<a href=\"bob.html\">Bob</a>,Nobody,"},
      {"empty figures drop their parts",
       "<if weapons>W</if><if victims>V</if><if streak>S</if><if chart>C</if>"
       "<if firstseen>F</if>.",
       false, false, "."},
      {"a streak", "<if streak><beststreak> in a row</if>", true, false,
       "4 in a row"},
      {"a stray close and a loop left open", "a</if>b<loop weapons>(<item>)",
       true, false, "a</if>b(Rail&amp;Gun)(Rocket)"},
      {"other markup passes", "<p class=\"x\"><itemkills><b>", true, false,
       "<p class=\"x\"><b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    playerFigures figures = fullFigures();
    // Copies only the list's own figures. The weapons, victims, streak and days stay at their
    // defaults, which is what makes the "empty figures" case drop its parts.
    if (!c.full) {
      playerFigures bare;
      bare.name = figures.name;
      bare.kills = figures.kills;
      bare.deaths = figures.deaths;
      bare.percent = figures.percent;
      bare.rating = figures.rating;
      figures = bare;
    }
    playerPageFacts facts;
    facts.rated = c.rated;
    std::string page;
    playerTemplate(c.templateText)
        .render(
            figures, facts,
            [](std::string_view name) {
              // An empty string says that the victim has no page; <if itempage> tests for that.
              return name == "Bob" ? std::string("bob.html") : std::string();
            },
            page);
    EXPECT_EQ(c.page, page);
  }
}

TEST(playerTemplateTest, TheChartIsAnSvgOfTheDays) {
  std::string chart;
  playerFigures figures = fullFigures();
  // The bytes are U+202E, which turns the direction of the text after it; the title must show a
  // replacement character in its place.
  figures.name = "A\xE2\x80\xAE<x>";
  playerTemplate::appendChart(figures, chart);
  EXPECT_TRUE(chart.starts_with("<svg ")) << chart;
  EXPECT_NE(std::string::npos,
            chart.find("<title>A&#65533;&lt;x&gt;: kills per day</title>"));
  // The busiest day fills the height; an idle day has no bar.
  EXPECT_NE(std::string::npos, chart.find("y=\"0\" width=\"8\" height=\"60\""));
  EXPECT_NE(std::string::npos, chart.find("y=\"60\" width=\"8\" height=\"0\""));
  // Bars are scaled to the busiest day: 3 of 6 kills is half of 60, so the bar is 30 high and
  // starts at y 30 to stand on the base line.
  EXPECT_NE(std::string::npos,
            chart.find("y=\"30\" width=\"8\" height=\"30\""));
}

class playerPagesTest : public tempDirTest {
 protected:
  // Every test starts with this template; one that needs another overwrites the file before its
  // next write.
  playerPagesTest() {
    writeFile("player.tmpl", "<h1><name></h1><p><kill>/<death></p>\n");
  }
  void add(const char* name, int kills, int deaths, int64_t seen = 1) {
    master.add(name, {kills, deaths}, seen);
  }
  // Makes the pages anew for each call, as a new run would, so this fixture carries over only the
  // list and the files on disk. The standings come first, because players off the ranks get no
  // page. They only prepare list.txt, which is not committed here.
  playerPages::outcome write() {
    master.computeStandings("list.txt");
    playerPages pages("site/players", "player.tmpl", playerPageFacts{});
    pages.assign(master);
    return pages.write(master, {});
  }
  std::string pageOf(const char* name) {
    return readFile("site/players/" + playerPageName(name));
  }
  // The files of the pages' folder other than the pages.
  std::set<std::string> pageFiles() {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator("site/players")) {
      const std::string name = entry.path().filename();
      // Leaves out index.json, pages.sum and temporaries, which end in ".new". The set makes the
      // comparison independent of the order in which the folder is read.
      if (name.ends_with(".html")) files.insert(name);
    }
    return files;
  }
  playerList master;
};

TEST_F(playerPagesTest, OnlyChangedPagesAreWritten) {
  // Only the parent is made here; the write creates "players" itself.
  fs::create_directory("site");
  add("Ann", 3, 1);
  add("Bob", 1, 3);
  add("Cy", 2, 2);
  playerPages::outcome first = write();
  EXPECT_EQ(3u, first.written);
  EXPECT_EQ("<h1>Ann</h1><p>3/1</p>\n", pageOf("Ann"));
  const std::string index = readFile("site/players/index.json");
  // Position 0 pins the start of the index. Ann leads it with 50 percent, before Cy with 0 and Bob
  // with -50.
  EXPECT_EQ(0u, index.find("{\"players\":3,\"pages\":[[\"Ann\",\"" +
                           playerPageName("Ann") + "\",1],"))
      << index;

  // A quiet cycle writes nothing, not even the index.
  ASSERT_TRUE(setModificationTime("site/players/index.json", 1000));
  EXPECT_EQ(0u, write().written);
  struct stat info;
  ASSERT_EQ(0, ::stat("site/players/index.json", &info));
  EXPECT_EQ(1000, info.st_mtime);

  // A kill changes two pages; ranks that move change none.
  master.credit("Bob", {2, 0});
  // Bob is now at 3/3 and 0 percent, Cy at 2/3 and -20, so they swap ranks. Ann's page must stay
  // unwritten.
  master.credit("Cy", {0, 1});
  playerPages::outcome kill = write();
  EXPECT_EQ(2u, kill.written);
  EXPECT_EQ("<h1>Bob</h1><p>3/3</p>\n", pageOf("Bob"));
  EXPECT_EQ(0u, kill.removed);
}

TEST_F(playerPagesTest, LeaversLoseTheirPagesAndTemplatesRewriteAll) {
  fs::create_directory("site");
  add("Ann", 3, 1);
  add("Bob", 1, 3);
  add("Cy", 5, 0);
  write();
  EXPECT_EQ(3u, pageFiles().size());
  // Bob falls below the minimum, and so off the ranks.
  master.setMinimumKills(2);
  playerPages::outcome left = write();
  EXPECT_EQ(0u, left.written);
  EXPECT_EQ(1u, left.removed);
  EXPECT_EQ(
      std::set<std::string>({playerPageName("Ann"), playerPageName("Cy")}),
      pageFiles());
  writeFile("player.tmpl", "<name>!");
  // No figure changed, so the new template alone must cause both writes.
  EXPECT_EQ(2u, write().written);
  EXPECT_EQ("Cy!", pageOf("Cy"));
}

TEST_F(playerPagesTest, AForeignDigestsFileRemovesNoOtherFile) {
  fs::create_directories("site/players");
  writeFile("site/keep.html", "mine");
  ASSERT_TRUE(setModificationTime("site/keep.html", 1000));
  // Neither entry is a page of this list's players, so both look like leavers' pages. One path
  // climbs out of the folder and the other starts with a dot, as no page name does; both files
  // must survive the write.
  writeFile("site/players/pages.sum",
            "fragladder player pages 1\n0000000000000000 ../keep.html\n"
            "0000000000000000 .hidden-0123456789ab.html\n");
  writeFile("site/players/.hidden-0123456789ab.html", "x");
  add("Ann", 1, 0);
  write();
  EXPECT_EQ("mine", readFile("site/keep.html"));
  EXPECT_TRUE(fileExists("site/players/.hidden-0123456789ab.html"));
}

// A run killed while it wrote pages leaves their temporary files; the next
// write removes them, and nothing else that looks alike.
TEST_F(playerPagesTest, TemporariesOfAKilledRunGo) {
  fs::create_directories("site/players");
  const std::string page = playerPageName("Ann");
  // The form of a temporary: a dot, the page's name, a unique part, then ".new". The two files
  // below each lack some of it, and so must stay.
  const std::string left =
      "site/players/." + page + "." + uniquePart() + ".new";
  writeFile(left, "half a page");
  writeFile("site/players/.notes.txt.new", "mine");
  writeFile("site/players/." + page + ".new", "no unique part");
  add("Ann", 1, 0);
  write();
  EXPECT_FALSE(fileExists(left));
  EXPECT_TRUE(fileExists("site/players/.notes.txt.new"));
  EXPECT_TRUE(fileExists("site/players/." + page + ".new"));
}

TEST_F(playerPagesTest, AMissingTemplateIsFatal) {
  add("Ann", 1, 0);
  master.computeStandings("list.txt");
  playerPages pages("players", "missing.tmpl", playerPageFacts{});
  pages.assign(master);
  fatalError error = thrownFatal([&] { pages.write(master, {}); });
  EXPECT_EQ(errorKind::cannotRead, error.kind);
  EXPECT_EQ("Cannot open missing.tmpl", error.message);
  // The template is read before the folder is made, so a failed run leaves no empty folder behind.
  EXPECT_FALSE(fileExists("players"));
}

}  // namespace

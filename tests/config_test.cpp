// Tests of the configuration reader: sections, settings and every message.
#include "config.h"

#include <unistd.h>

#include <regex>
#include <string_view>
#include <vector>

#include "errorlog.h"
#include "testutil.h"

namespace {

// A complete section's ten setting lines, each value named after its key.
const char kComplete[] =
    "List=l\nDaily=d\nLog=g\nMsg=m\nListTmpl=lt\nDailyTmpl=dt\n"
    "HtmList=hl\nHtmDaily=hd\nStatus=s\nExpire=7\n";

// The settings of every section, one text per section:
// "List Daily Log Msg ListTmpl DailyTmpl HtmList HtmDaily Status Expire".
std::vector<std::string> readFrom(const std::string& path) {
  // Errors are not caught here. A fatalError from open() or readSection() leaves through this
  // function, and the error tests catch it with thrownFatal().
  configFile config;
  config.open(path);
  std::vector<std::string> sections;
  // readSection() returns 1 for each section it has read and checked; any other value ends the
  // loop.
  while (config.readSection() == 1) {
    const configSettings& s = config.settings();
    // The text is built before clear(), which empties the settings so that the next section starts
    // from nothing.
    sections.push_back(s.List + " " + s.Daily + " " + s.Log + " " + s.Msg +
                       " " + s.ListTmpl + " " + s.DailyTmpl + " " + s.HtmList +
                       " " + s.HtmDaily + " " + s.Status + " " +
                       std::to_string(s.Expire));
    config.clear();
  }
  config.close();
  return sections;
}

std::vector<std::string> readAll(const std::string& content) {
  // The name is relative, so a caller must first set up a temporary directory, through the fixture
  // or a scopedTempDir. It is also the name that opens each expected message, "config.ini ==>
  // ...".
  writeFile("config.ini", content);
  return readFrom("config.ini");
}

class configFileTest : public tempDirTest {};

TEST_F(configFileTest, ReadsSectionsAndSettings) {
  // What kComplete reads as, in the order readFrom() writes the settings. A case that expects it
  // says that its extra text or spelling changed nothing.
  const std::string plain = "l d g m lt dt hl hd s 7";
  const std::string complete = kComplete;
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> sections;
  };
  // A later line wins over an earlier one with the same key, so most cases append to "complete"
  // just the lines they are about. Second sections need a status file of their own, hence
  // "Status=s2". In the long line case "List=" and 94 letters make 99 characters, which are read
  // as one line; "Daily=d2" behind them is then read as the next. The NUL case passes its length,
  // 11, because the literal would otherwise end at the NUL.
  const Case cases[] = {
      {"no header is one section", complete, {plain}},
      {"one header", "[one]\n" + complete, {plain}},
      {"settings above the first header belong to it",
       "List=l\nDaily=d\n[one]\nLog=g\nMsg=m\nListTmpl=lt\nDailyTmpl=dt\n"
       "HtmList=hl\nHtmDaily=hd\nStatus=s\nExpire=7\n",
       {plain}},
      {"the only header is the last line", complete + "[x]\n", {plain}},
      {"two sections",
       "[a]\n" + complete + "[b]\n" + complete +
           "List=L2\nDaily=d2\nStatus=s2\n",
       {plain, "L2 d2 g m lt dt hl hd s2 7"}},
      {"[end] lines are ignored anywhere",
       "[END]\n[a]\n" + complete + "  [End] of a\n[b]\n" + complete +
           "Log=g2\nStatus=s2\n[end]",
       {plain, "l d g2 m lt dt hl hd s2 7"}},
      {"servers feeding one ladder share lists, pages and what is read",
       "[a]\n" + complete + "[b]\n" + complete + "Log=g2\nStatus=s2\n",
       {plain, "l d g2 m lt dt hl hd s2 7"}},
      {"keys in any case, both spellings of the page keys, sleep dropped",
       "LIST=l\ndAiLy=d\nlog=g\nMSG=m\nlisttmpl=lt\nDAILYTMPL=dt\n"
       "htmlist=hl\nHTMLDAILY=hd\nstatus=s\nexpire=7\nsleep=99\n",
       {plain}},
      {"htmllist and htmdaily",
       complete + "HtmlList=HL\nHtmDaily=HD\n",
       {"l d g m lt dt HL HD s 7"}},
      {"separators and white space",
       "List : l\nDaily\t=\td\nLog:g\nMsg = m more words\n"
       "ListTmpl=lt\nDailyTmpl=dt\nHtmList=hl\nHtmDaily=hd\nStatus=s\n"
       "Expire=7\n",
       {plain}},
      {"no separator: the value's first character is taken for one",
       complete + "List xl\nDaily  .d\n",
       {plain}},
      {"comments cut the value",
       complete + "List=l#x\nDaily=d;x\n# c\n; c\n",
       {plain}},
      {"CRLF line ends",
       "[a]\r\nList=l\r\nDaily=d\r\nLog=g\r\nMsg=m\r\n"
       "ListTmpl=lt\r\nDailyTmpl=dt\r\nHtmList=hl\r\n"
       "HtmDaily=hd\r\nStatus=s\r\nExpire=7\r\n",
       {plain}},
      {"files that are only read may be shared",
       complete + "Msg=g\nListTmpl=dt\n",
       {"l d g g dt dt hl hd s 7"}},
      {"expire by the number rule, later value wins",
       complete + "Expire=abc\n",
       {"l d g m lt dt hl hd s 0"}},
      {"expire clamped",
       complete + "Expire= -99999999999x\n",
       {"l d g m lt dt hl hd s -2147483648"}},
      {"a long line's remainder is a line of its own",
       complete + "List=" + std::string(94, 'v') + "Daily=d2\n",
       {std::string(94, 'v') + " d2 g m lt dt hl hd s 7"}},
      {"a NUL byte ends the line",
       complete + std::string("List=L\0x y\n", 11),
       {"L d g m lt dt hl hd s 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole list is compared, so a section too many or too few fails as well as a wrong value.
    EXPECT_EQ(c.sections, readAll(c.content));
  }
}

// Each section's name and minimums: "name|MinKills|DailyMinKills".
std::vector<std::string> namesAndMinimums(const std::string& content) {
  // The same loop as in readFrom(), but over the settings that a complete section may leave out.
  writeFile("config.ini", content);
  configFile config;
  config.open("config.ini");
  std::vector<std::string> sections;
  while (config.readSection() == 1) {
    const configSettings& s = config.settings();
    sections.push_back(s.name + "|" + std::to_string(s.MinKills) + "|" +
                       std::to_string(s.DailyMinKills));
    // Without this call the minimums of one section could show up in the next, which the case
    // "nothing carries over" checks: "a|5|3" is followed by "b|0|0".
    config.clear();
  }
  return sections;
}

TEST_F(configFileTest, NamesSectionsAndReadsTheOptionalMinimums) {
  const std::string complete = kComplete;
  // A later section reads a log of its own, with a status file of its own.
  const std::string second = complete + "Log=g2\nStatus=s2\n";
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> sections;
  };
  // A missing minimum reads as 0. The number rule takes the leading digits and their sign: "2x"
  // gives 2, "-3" stays -3 and "abc" gives 0. In "[Two #2" there is no closing bracket, so the
  // comment is cut first and the name is "Two".
  const Case cases[] = {
      {"no header: no name, no minimums", complete, {"|0|0"}},
      {"the text up to the ]",
       "[Alpha: deathmatch server]\n" + complete,
       {"Alpha: deathmatch server|0|0"}},
      {"blanks at both ends removed, words after the ] dropped",
       "  [ \tCapture  the flag\t ]  more words\r\n" + complete,
       {"Capture  the flag|0|0"}},
      {"no ]: the rest of the line, its comment cut",
       "[Deathmatch ; free text\n" + complete + "[Two #2\n" + second,
       {"Deathmatch|0|0", "Two|0|0"}},
      {"markup is kept as written",
       "[<b>Tom & Jerry's</b>]\n" + complete,
       {"<b>Tom & Jerry's</b>|0|0"}},
      {"an empty name",
       "[]\n" + complete + "[   ]\n" + second,
       {"|0|0", "|0|0"}},
      {"settings above the first header: its name",
       "List=l\n[first]\n" + complete + "[end]\n[second]\n" + second,
       {"first|0|0", "second|0|0"}},
      {"both minimums, by the number rule, the later value winning",
       complete + "MinKills = 5\ndailyminkills: 2x\nMINKILLS=7\n",
       {"|7|2"}},
      {"no digits, a negative value",
       complete + "MinKills=abc\nDailyMinKills=-3\n",
       {"|0|-3"}},
      {"nothing carries over to the next section",
       "[a]\n" + complete + "MinKills=5\nDailyMinKills=3\n[b]\n" + second,
       {"a|5|3", "b|0|0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.sections, namesAndMinimums(c.content));
  }
}

// The rating file and the order of every section, "Rating|byRating".
std::vector<std::string> ratingsOf(const std::string& content) {
  writeFile("config.ini", content);
  configFile config;
  config.open("config.ini");
  std::vector<std::string> sections;
  while (config.readSection() == 1) {
    // The order is asked of ranksByRating() rather than read from the RankBy text, so the cases
    // hold for what the rest of the program would be told.
    sections.push_back(config.settings().Rating + "|" +
                       (ranksByRating(config.settings()) ? "1" : "0"));
    config.clear();
  }
  return sections;
}

TEST_F(configFileTest, ReadsTheRatingFileAndTheOrder) {
  const std::string complete = kComplete;
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> sections;
  };
  // In the last case both sections keep the master list "l", which is what lets them share the
  // rating file "r". Their orders may still differ: the first ranks by percent, the second by
  // rating.
  const Case cases[] = {
      {"neither: no ratings, the order by percent", complete, {"|0"}},
      {"a rating file alone", complete + "Rating = r.txt\n", {"r.txt|0"}},
      {"ranked by rating, any case",
       complete + "rating=r\nRANKBY: Rating\n",
       {"r|1"}},
      {"ranked by percent", complete + "Rating=r\nRankBy=percent\n", {"r|0"}},
      // Several servers may feed one ladder, ratings and all.
      {"one rating file for two sections",
       "[a]\n" + complete + "Rating=r\n[b]\n" + complete +
           "Log=g2\nStatus=s2\nRating=r\nRankBy=rating\n",
       {"r|0", "r|1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.sections, ratingsOf(c.content));
  }
}

// A configuration handed over through a pipe cannot be read twice: the
// header that ends one section must still begin the next.
TEST_F(configFileTest, APipeIsReadSectionBySection) {
  const std::string complete = kComplete;
  // Each later section gets its own list, log and status file, so that the checks across sections
  // pass and only the reading from a pipe is tested.
  const std::string content = "[a]\n" + complete + "[b]\n" + complete +
                              "List=L2\nLog=g2\nStatus=s2\n[c]\n" + complete +
                              "List=L3\nLog=g3\nStatus=s3\n";
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  // All of the text is written before anything reads it. That works because a few hundred bytes
  // fit into the pipe's buffer; a text larger than the buffer would block here for good.
  ASSERT_EQ(static_cast<ssize_t>(content.size()),
            write(ends[1], content.data(), content.size()));
  // The reader sees the end of the input only when no write end is open any more. Left open, this
  // one would keep the last read waiting.
  close(ends[1]);
  const std::vector<std::string> sections = {"l d g m lt dt hl hd s 7",
                                             "L2 d g2 m lt dt hl hd s2 7",
                                             "L3 d g3 m lt dt hl hd s3 7"};
  // open() takes a path, so the read end is handed over as "/dev/fd/N". The descriptor has to stay
  // open until the reading is done, which is why it is closed only afterwards.
  EXPECT_EQ(sections, readFrom("/dev/fd/" + std::to_string(ends[0])));
  close(ends[0]);
}

TEST(configErrorTest, ErrorsNameTheLine) {
  const std::string complete = kComplete;
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"empty file", "", "config.ini ==> 'List' required before line 0"},
      {"comments only", "# a\n\n  ; b\n",
       "config.ini ==> 'List' required before line 3"},
      {"key without value", complete + "List\n",
       "config.ini ==> Missing VALUE on line 11!"},
      {"separator without value", complete + "List =  \n",
       "config.ini ==> Missing VALUE on line 11!"},
      {"unknown key without value", "Bogus=\n",
       "config.ini ==> Missing VALUE on line 1!"},
      {"a minimum without value", complete + "MinKills =\n",
       "config.ini ==> Missing VALUE on line 11!"},
      {"sleep without value", "sleep\n",
       "config.ini ==> Missing VALUE on line 1!"},
      {"unknown key", "# c\nColour = red\n",
       "config.ini ==> Unknown variable 'Colour' on line 2"},
      {"empty key", "=x\n", "config.ini ==> Unknown variable '' on line 1"},
      {"value cut by a comment", "List=#x\n",
       "config.ini ==> Missing VALUE on line 1!"},
      {"missing Expire says Expired",
       "[a]\nList=l\nDaily=d\nLog=g\nMsg=m\nListTmpl=lt\nDailyTmpl=dt\n"
       "HtmList=hl\nHtmDaily=hd\nStatus=s\n[b]\n",
       "config.ini ==> 'Expired' required before line 11"},
      {"empty section between headers", "[a]\n" + complete + "[b]\n\n[c]\n",
       "config.ini ==> 'List' required before line 14"},
      {"header at the end after a complete section",
       "[a]\n" + complete + "[b]\n",
       "config.ini ==> 'List' required before line 12"},
      {"second section misses Log: line numbers are the file's",
       "[a]\n" + complete + "[b]\nList=l\nDaily=d\nMsg=m\n[c]\n",
       "config.ini ==> 'Log' required before line 16"},
      {"only the first missing setting", "Status=s\n",
       "config.ini ==> 'List' required before line 1"},
      {"each missing setting in its turn",
       "List=l\nDaily=d\nLog=g\nMsg=m\nListTmpl=lt\nDailyTmpl=dt\n"
       "HtmList=hl\n",
       "config.ini ==> 'HtmDaily' required before line 7"},
      {"the status file over the log", complete + "Status=g\n",
       "config.ini ==> 'Log' and 'Status' name the same file before line 11"},
      {"the daily list over the master list", complete + "Daily=./x/../l\n",
       "config.ini ==> 'List' and 'Daily' name the same file before line 11"},
      {"a page over its template, ended by a header",
       "[a]\n" + complete + "HtmList=lt\n[b]\n" + complete,
       "config.ini ==> 'ListTmpl' and 'HtmList' name the same file before "
       "line 13"},
      {"a NUL byte cannot hide a shared file",
       complete + std::string("Daily=l\0.new\n", 13),
       "config.ini ==> 'List' and 'Daily' name the same file before line 11"},
      {"the first pair in setting order", complete + "HtmDaily=d\nStatus=l\n",
       "config.ini ==> 'List' and 'Status' name the same file before line 12"},
      // Across sections the message names the earlier section's setting
      // first and gives the line that ends the later section.
      {"a page of one section over the master list of another",
       "[a]\n" + complete + "[b]\n" + complete +
           "Status=s2\nHtmList=hl2\nList=hl\n",
       "config.ini ==> 'HtmList' and 'List' name the same file before line "
       "25"},
      {"two logs sharing a status file",
       "[a]\n" + complete + "[b]\n" + complete + "Log=g2\n[c]\n",
       "config.ini ==> 'Status' and 'Status' name the same file before line "
       "24"},
      {"one section's status file as another's log",
       "[a]\n" + complete + "[b]\n" + complete + "Status=s2\nLog=s\n",
       "config.ini ==> 'Status' and 'Log' name the same file before line 24"},
      {"one section's template as another's page",
       "[a]\n" + complete + "[b]\n" + complete + "Status=s2\nHtmDaily=lt\n",
       "config.ini ==> 'ListTmpl' and 'HtmDaily' name the same file before "
       "line 24"},
      {"an order that is neither rating nor percent",
       complete + "RankBy = kills\n",
       "config.ini ==> Unknown RankBy 'kills' before line 11"},
      {"an order by rating without a rating file",
       complete + "rankby = Rating\n",
       "config.ini ==> 'Rating' required by RankBy before line 11"},
      {"the rating file over the master list", complete + "Rating=l\n",
       "config.ini ==> 'List' and 'Rating' name the same file before line 11"},
      {"one section's rating file as another's daily list",
       "[a]\n" + complete + "Rating=r\n[b]\n" + complete +
           "Status=s2\nDaily=r\n",
       "config.ini ==> 'Rating' and 'Daily' name the same file before line "
       "25"},
      {"a long line's remainder is counted",
       complete + "List=" + std::string(94, 'v') + "Bogus=b\n",
       "config.ini ==> Unknown variable 'Bogus' on line 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These are plain tests without the fixture, so each case makes its own directory, and no file
    // of one case can be found by the next.
    scopedTempDir dir;
    // thrownFatal() hands back the fatalError that the call raised, so its message can be compared
    // in full, line number included.
    EXPECT_EQ(c.message, thrownFatal([&] { readAll(c.content); }).message);
  }
}

TEST(configErrorTest, LinksToOneFileAreTheSameFile) {
  scopedTempDir dir;
  // The file has to exist here: a hard link needs a target, and two names can be known for one
  // file only through the file itself. The texts "l" and "hard" have nothing in common.
  writeFile("l", "");
  ASSERT_EQ(0, link("l", "hard"));
  const fatalError error =
      thrownFatal([] { readAll(std::string(kComplete) + "HtmDaily=hard\n"); });
  // The kind is checked beside the message, so that code which tells errors apart by kind is
  // covered as well.
  EXPECT_EQ(errorKind::sameFile, error.kind);
  EXPECT_EQ(
      "config.ini ==> 'List' and 'HtmDaily' name the same file before line 11",
      error.message);
}

// A page turned into a symbolic link to another section's master list
// would replace that server's ladder with a page.
TEST(configErrorTest, ALinkAcrossSectionsIsTheSameFile) {
  scopedTempDir dir;
  writeFile("l", "");
  // The link has its target already when the configuration is read. The next test covers a link
  // whose target appears only between two sections.
  ASSERT_EQ(0, symlink("l", "page.html"));
  EXPECT_EQ(
      "config.ini ==> 'List' and 'HtmList' name the same file before line 25",
      thrownFatal([] {
        // The two sections also read the log "g" into the same daily list "d", which is an error
        // of its own. The expected message shows that the clash of files is reported first. The
        // line is 1 + 10 + 1 + 10 + 3 = 25.
        readAll("[a]\n" + std::string(kComplete) + "[b]\n" + kComplete +
                "List=l2\nStatus=s2\nHtmList=page.html\n");
      }).message);
}

// Reads the sections of "content" one by one and calls "between" after
// each, where the program runs the section; returns how many were read.
int readRunning(const std::string& content, void (*between)(int section)) {
  writeFile("config.ini", content);
  configFile config;
  config.open("config.ini");
  int sections = 0;
  while (config.readSection() == 1) {
    // The callback gets the section's number counted from 0, and runs before clear(), while the
    // section's settings are still held. After the last section the counter equals the number of
    // sections read.
    between(sections++);
    config.clear();
  }
  return sections;
}

// The files of earlier sections are compared as they stand when a later
// section is read: after the earlier ones ran, which creates and replaces
// files.
TEST(configErrorTest, EarlierFilesAreComparedAsTheyStandNow) {
  scopedTempDir dir;
  const std::string second =
      std::string(kComplete) + "List=l2\nStatus=s2\nHtmList=page.html\n";
  // A link to a list that did not exist when its section was read, and
  // that its run created.
  ASSERT_EQ(0, symlink("l", "page.html"));
  EXPECT_EQ(
      "config.ini ==> 'List' and 'HtmList' name the same file before line 25",
      thrownFatal([&] {
        readRunning("[a]\n" + std::string(kComplete) + "[b]\n" + second,
                    [](int section) {
                      // Creating "l" after the first section gives the link its target. When the
                      // second section is read, "page.html" and the first section's list are one
                      // file, and the reading fails there.
                      if (section == 0) writeFile("l", "");
                    });
      }).message);
}

TEST(configErrorTest, AFileMovedAwaySinceItsSectionIsNotTakenForAnother) {
  scopedTempDir dir;
  writeFile("l", "");
  // The first section's list moves to the name the third section's page
  // has, keeping its inode: the page is not that list any more.
  const std::string third = std::string(kComplete) +
                            "List=l3\nLog=g3\nStatus=s3\nHtmList=page.html\n";
  // A count of 3 means that no section was refused; an error would leave readRunning() as an
  // exception and fail the test.
  EXPECT_EQ(3, readRunning("[a]\n" + std::string(kComplete) + "[b]\n" +
                               kComplete + "Log=g2\nStatus=s2\n[c]\n" + third,
                           [](int section) {
                             // Section 1 is the second one, which still reads into "l". After the
                             // move "l" is gone and "page.html" has its inode, so comparing with
                             // an inode remembered from the first section would refuse the third
                             // one wrongly.
                             if (section == 1) rename("l", "page.html");
                           }));
}

// Two sections that read one log into one list would count each kill of
// it twice; one log into lists of their own (a weekly board), or several
// logs into one list (one ladder for several servers), are fine.
TEST(configErrorTest, OneLogIsReadIntoOneListOnce) {
  scopedTempDir dir;
  // The log must exist for "link-to-g" to lead to it. The other spelling, "./g", names the same
  // file without a link.
  writeFile("g", "");
  ASSERT_EQ(0, symlink("g", "link-to-g"));
  // The header's name matters here: the message points to the earlier section as "[Alpha]".
  const std::string first = "[Alpha]\n" + std::string(kComplete);
  struct Case {
    const char* what;
    std::string second;   // the second section's settings after kComplete
    std::string message;  // empty: both sections are read
  };
  // Sharing the log is not enough for a refusal; the master list or the daily list has to be
  // shared too. With "Status=s2" alone both are, and 'List' is the one named. With a list of its
  // own, the second section still shares "d", so 'Daily' is named. The lines follow from 1 + 10 +
  // 1 + 10 = 22 plus the lines each case adds.
  const Case cases[] = {
      {"a copy with a status file of its own", "Status=s2\n",
       "config.ini ==> 'Log' and 'List' name the 'Log' and the 'List' of "
       "[Alpha], whose kills would count twice, before line 23"},
      {"the same daily list", "List=l2\nStatus=s2\n",
       "config.ini ==> 'Log' and 'Daily' name the 'Log' and the 'Daily' of "
       "[Alpha], whose kills would count twice, before line 24"},
      {"the log through a link", "Log=link-to-g\nDaily=d2\nStatus=s2\n",
       "config.ini ==> 'Log' and 'List' name the 'Log' and the 'List' of "
       "[Alpha], whose kills would count twice, before line 25"},
      {"the log by another spelling", "Log=./g\nList=l2\nStatus=s2\n",
       "config.ini ==> 'Log' and 'Daily' name the 'Log' and the 'Daily' of "
       "[Alpha], whose kills would count twice, before line 25"},
      {"lists of its own over the same log",
       "List=week\nDaily=week-d\nHtmList=w\nHtmDaily=wd\nStatus=s2\n", ""},
      {"another log into the same lists", "Log=g2\nStatus=s2\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content =
        first + "[Bravo]\n" + std::string(kComplete) + c.second;
    // An empty message marks a case that must be read without an error, so the number of sections
    // is checked instead.
    if (c.message.empty()) {
      EXPECT_EQ(2u, readAll(content).size());
      continue;
    }
    const fatalError error = thrownFatal([&] { readAll(content); });
    EXPECT_EQ(errorKind::sharedLogAndList, error.kind);
    EXPECT_EQ(c.message, error.message);
  }
}

// A rating file holds the players of one master list: sections with other
// lists would drop each other's players from it at every run.
TEST(configErrorTest, ARatingFileGoesWithOneMasterList) {
  scopedTempDir dir;
  const std::string first = "[Alpha]\n" + std::string(kComplete) +
                            "Rating=r\n[Bravo]\n" + kComplete +
                            "Log=g2\nStatus=s2\n";
  // With the same master list "l" and logs of their own, both sections may keep their ratings in
  // one file.
  EXPECT_EQ(2u, readAll(first + "Rating=r\n").size());
  // "./r" is recognised as Alpha's "r" although the test creates no such file, so the match cannot
  // rest on an existing file alone.
  const fatalError error =
      thrownFatal([&] { readAll(first + "List=l2\nRating=./r\n"); });
  EXPECT_EQ(errorKind::sharedRating, error.kind);
  EXPECT_EQ(
      "config.ini ==> 'Rating' names the 'Rating' of [Alpha] with "
      "another 'List': each would drop the other's players from it, "
      "before line 27",
      error.message);
}

// A run removes the pages of the players who are not on its master list:
// two sections with other lists in one folder would remove each other's.
TEST(configErrorTest, APlayerPagesFolderGoesWithOneMasterList) {
  scopedTempDir dir;
  // The folder has to exist for the link to it to be followed. "pages2" is not created, and the
  // section that names it is still accepted.
  ASSERT_EQ(0, mkdir("pages", 0755));
  ASSERT_EQ(0, symlink("pages", "link-to-pages"));
  // Both sections use the template "pt", which is no clash because templates are only read.
  // "PlayerPages" is left out of the second section, so that each case can name the folder in its
  // own way.
  const std::string first = "[Alpha]\n" + std::string(kComplete) +
                            "PlayerPages=pages\nPlayerTmpl=pt\n[Bravo]\n" +
                            kComplete + "Log=g2\nStatus=s2\nPlayerTmpl=pt\n";
  struct Case {
    const char* what;
    std::string second;  // the second section's lines after its template
    bool refused;
  };
  // The folder may be shared as long as the master list is the same, as in the first case. The
  // refused cases change the list and reach the same folder by another name, once with "./" and a
  // slash at the end and once through the link.
  const Case cases[] = {
      {"the same folder and list", "PlayerPages=pages\n", false},
      {"a folder of its own", "List=l2\nPlayerPages=pages2\n", false},
      {"the folder by another spelling", "List=l2\nPlayerPages=./pages/\n",
       true},
      {"the folder through a link", "List=l2\nPlayerPages=link-to-pages\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.refused) {
      EXPECT_EQ(2u, readAll(first + c.second).size());
      continue;
    }
    const fatalError error = thrownFatal([&] { readAll(first + c.second); });
    EXPECT_EQ(errorKind::sharedPlayerPages, error.kind);
    EXPECT_EQ(
        "config.ini ==> 'PlayerPages' names the 'PlayerPages' of [Alpha] "
        "with another 'List': each would remove the other's players' pages, "
        "before line 29",
        error.message);
  }
}

// The awards page is written with a JSON twin beside it, and the player
// pages with two files of their own: none may be another written file, of
// its section or of another.
TEST(configErrorTest, FilesWrittenBesideAnotherAreWrittenFiles) {
  scopedTempDir dir;
  // The lines that go with an awards page, without "Awards" itself: each case adds that line with
  // the file name it is about.
  const std::string awards = "Database=db\nAwardsTmpl=at\n";
  struct Case {
    const char* what;
    std::string content;
    std::string message;  // empty: read
  };
  // The twin's name comes from the page's: "aw.html", "aw.htm" and "aw" all give "aw.json". A page
  // already called "aw.json" would be its own twin and is refused. The player pages count with
  // "index.json" and "pages.sum" inside their folder, whether it is written "site" or "site/". In
  // the message the file of the earlier section comes first, and within one section the order is
  // that of the settings, not of the lines.
  const Case cases[] = {
      {"a twin of its own",
       "[a]\n" + std::string(kComplete) + awards +
           "Awards=aw.html\nJsonList=list.json\n",
       ""},
      {"the section's JSON list",
       "[a]\n" + std::string(kComplete) + awards +
           "JsonList=aw.json\nAwards=aw.html\n",
       "config.ini ==> 'JsonList' and the JSON twin of 'Awards' name the "
       "same file before line 15"},
      {"the section's master list, by another spelling",
       "[a]\n" + std::string(kComplete) + "List=./aw.json\n" + awards +
           "Awards=aw\n",
       "config.ini ==> 'List' and the JSON twin of 'Awards' name the same "
       "file before line 15"},
      {"a page whose name ends in .json",
       "[a]\n" + std::string(kComplete) + awards + "Awards=aw.json\n",
       "config.ini ==> 'Awards' and the JSON twin of 'Awards' name the same "
       "file before line 14"},
      {"an earlier section's daily JSON",
       "[a]\n" + std::string(kComplete) + "JsonDaily=aw.json\n[b]\n" +
           kComplete + "Log=g2\nStatus=s2\n" + awards + "Awards=aw.htm\n",
       "config.ini ==> 'JsonDaily' and the JSON twin of 'Awards' name the "
       "same file before line 28"},
      {"a later section's page",
       "[a]\n" + std::string(kComplete) + awards + "Awards=aw.html\n[b]\n" +
           kComplete + "Log=g2\nStatus=s2\nHtmList=aw.json\n",
       "config.ini ==> the JSON twin of 'Awards' and 'HtmList' name the same "
       "file before line 28"},
      {"the player pages' index",
       "[a]\n" + std::string(kComplete) +
           "PlayerPages=site/\nPlayerTmpl=pt\nJsonList=site/index.json\n",
       "config.ini ==> 'JsonList' and the index.json of 'PlayerPages' name "
       "the same file before line 14"},
      {"the player pages' digests, as a later section's page",
       "[a]\n" + std::string(kComplete) +
           "PlayerPages=site\nPlayerTmpl=pt\n[b]\n" + kComplete +
           "Log=g2\nStatus=s2\nHtmDaily=site/pages.sum\n",
       "config.ini ==> the pages.sum of 'PlayerPages' and 'HtmDaily' name the "
       "same file before line 27"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The accepted case has a single section, hence one section here where the tests above expect
    // two.
    if (c.message.empty()) {
      EXPECT_EQ(1u, readAll(c.content).size());
      continue;
    }
    const fatalError error = thrownFatal([&] { readAll(c.content); });
    EXPECT_EQ(errorKind::sameFile, error.kind);
    EXPECT_EQ(c.message, error.message);
  }
}

TEST(configErrorTest, ACopyOfTheFileNameIsInTheOpenMessage) {
  scopedTempDir dir;
  configFile config;
  // The folder "nowhere" does not exist in the new directory, so opening fails. The message must
  // carry the path as it was given, not just the file's name.
  const fatalError error = thrownFatal([&] { config.open("nowhere/my.ini"); });
  EXPECT_EQ(errorKind::configMissing, error.kind);
  EXPECT_EQ("nowhere/my.ini ==> Cannot open config file!", error.message);
}

}  // namespace

// The manual page shows every spelling the reader accepts in bold, as a term
// of its own (".B key", ".BR key ,"), so that a key added to the table
// without its paragraph fails here.
TEST(configKeysTest, EveryKeyIsDocumentedInTheManualPage) {
  const std::string page = readFile(MANPAGE_PATH);
  // Without this check a page that could not be read would show up as one failure for every key
  // instead of a single one.
  ASSERT_FALSE(page.empty());
  const std::vector<std::string_view> keys = keySpellings();
  // An empty list of keys would skip the loop, and the test would pass without having looked at
  // anything.
  ASSERT_FALSE(keys.empty());
  for (std::string_view key : keys) {
    // The line must start with ".B", ".BR" or ".BI", and the key must be followed by a blank or
    // the end of the line; otherwise "ListTmpl" would pass for "List". Case is ignored, as the
    // reader ignores it in keys. The key is put into the pattern unescaped, so it may hold only
    // characters that stand for themselves.
    const std::regex term("^\\.B[IR]? +" + std::string(key) + "( |$)",
                          std::regex::icase | std::regex::multiline);
    EXPECT_TRUE(std::regex_search(page, term))
        << "key " << key << " is not documented in " << MANPAGE_PATH;
  }
}

namespace {

// A check goes on past a section whose error raised: each section after it
// is read whole, whether the error was on a setting line or in the checks
// made once the section's lines were read.
TEST_F(configFileTest, ASectionAfterAFailedOneIsReadWhole) {
  const std::string complete = kComplete;
  struct Case {
    const char* name;
    std::string failing;  // the second section's lines
    std::string message;
  };
  const Case cases[] = {
      {"an unknown key", "Lgo=x\n" + complete,
       "config.ini ==> Unknown variable 'Lgo' on line 13"},
      {"a key without a value", complete + "Rewrite\n",
       "config.ini ==> Missing VALUE on line 23!"},
      {"a missing key", "List=l2\n",
       "config.ini ==> 'Daily' required before line 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third section uses files of its own for what it writes and for its log, so a clash with
    // "one" cannot hide whether it was read whole.
    writeFile("config.ini", "[one]\n" + complete + "[two]\n" + c.failing +
                                "[three]\n" +
                                "List=l3\nDaily=d3\nLog=g3\nMsg=m\n"
                                "ListTmpl=lt\nDailyTmpl=dt\nHtmList=hl3\n"
                                "HtmDaily=hd3\nStatus=s3\nExpire=3\n");
    configFile config;
    config.open("config.ini");
    std::vector<std::string> names;
    std::string raised;
    // The loop of a check: an error is kept and the reading goes on. It ends only when
    // readSection() returns something other than 1.
    for (;;) {
      try {
        if (config.readSection() != 1) break;
      } catch (const fatalError& error) {
        raised = error.message;
        // This has to come before the next readSection(): it passes over what is left of the
        // failed section, so that its remaining lines are not taken for a section of their own.
        config.skipFailedSection();
      }
      // Reached after a failure too. The failed section then shows its name but an empty log,
      // "two:", even in the second case, where "Log=g" had been read before the error.
      names.push_back(config.settings().name + ":" + config.settings().Log);
      config.clear();
    }
    EXPECT_EQ(c.message, raised);
    // The failed section appears once and the third with its own log, so nothing was read twice or
    // lost. The extra parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<std::string>{"one:g", "two:", "three:g3"}), names);
  }
}

// The notes of every section, "line key=given:readAs (kind)", one text per
// note, sections apart by "|".
std::string notesOf(const std::string& content) {
  writeFile("config.ini", content);
  configFile config;
  config.open("config.ini");
  std::string notes;
  for (int section = 0; config.readSection() == 1; ++section) {
    // The bar goes before each section but the first, so a section without notes still shows: one
    // note and then an empty section give "... |".
    if (section > 0) notes += "|";
    for (const settingNote& each : config.notes()) {
      // Indexed by the value of "holds", so the words must stand in the order of that enumeration:
      // path, word, number.
      static const char* const kKinds[] = {"path", "word", "number"};
      notes += std::to_string(each.line) + " " + each.key + "=" + each.given +
               ":" + each.readAs + " (" + kKinds[static_cast<int>(each.holds)] +
               ") ";
    }
    config.clear();
    // Notes belong to the section they were made for; left in place, they would be listed again
    // with the next one.
    EXPECT_TRUE(config.notes().empty());
  }
  return notes;
}

TEST_F(configFileTest, NotesSayHowALineWithMoreThanItsValueIsRead) {
  const std::string complete = kComplete;
  struct Case {
    const char* what;
    std::string lines;  // after a header and a complete section's ten lines
    std::string notes;
  };
  const Case cases[] = {
      {"nothing after the values", "", ""},
      {"words after a number", "Expire = 30 days\n",
       "12 Expire=30 days:30 (number) "},
      {"letters against the digits", "expire=30days\n",
       "12 expire=30days:30 (number) "},
      {"no digits", "MinKills = ten\n", "12 MinKills=ten:0 (number) "},
      {"beyond the range", "Expire = 99999999999\n",
       "12 Expire=99999999999:2147483647 (number) "},
      {"a sign and leading zeros are a number's",
       "Expire=+7\nMinKills=-3\n"
       "DailyMinKills=007\n",
       ""},
      {"a blank in a path", "Log = /srv/my  server.log \t \n",
       "12 Log=/srv/my  server.log:/srv/my (path) "},
      {"a blank in a word", "RankBy = percent please\n",
       "12 RankBy=percent please:percent (word) "},
      {"a comment is no part of the line's value",
       "Expire = 30 # days\nLog = g ; the log\nMsg=m\t#\n", ""},
      {"the words before a comment are", "Log = my server.log # the log\n",
       "12 Log=my server.log:my (path) "},
      {"the dropped sleep setting", "Sleep = 5 minutes\n", ""},
      {"in file order, each on its line",
       "Log = a b\n\n# comment\nExpire = 1 day\n",
       "12 Log=a b:a (path) 15 Expire=1 day:1 (number) "},
      {"each section has its own",
       "Expire = 30 days\n[two]\n" + complete + "Log=g2\nStatus=s2\n",
       "12 Expire=30 days:30 (number) |"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case comes after a complete section, whose own ten lines give no notes, as the first
    // case shows. Whatever is noted thus comes from the lines of the case.
    EXPECT_EQ(c.notes, notesOf("[one]\n" + complete + c.lines));
  }
}

}  // namespace

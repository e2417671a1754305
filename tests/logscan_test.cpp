// Kill-message templates, the matcher, the status file and the scan.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commit.h"
#include "errorlog.h"
#include "matcher.h"
#include "namerules.h"
#include "players.h"
#include "rating.h"
#include "rewrite.h"
#include "serverlog.h"
#include "statusfile.h"
#include "testutil.h"

namespace {

std::string printable(std::string_view text) {
  std::string shown;
  for (char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

// --- templates ---------------------------------------------------------------

TEST(killTemplateTest, ParsesKindDelimitersAndTexts) {
  struct Case {
    std::string line;
    bool parses;
    int kind = 0;
    char firstDelimiter = '\0';
    std::string firstText = "";
    char secondDelimiter = '\0';
    std::string secondText = "";
  };
  const Case cases[] = {
      {"[name1] defeated [name2]", true, 1, ' ', "defeated", '\0', ""},
      {"[name2] was defeated by [name1]", true, 2, ' ', "was defeated by", '\0',
       ""},
      {"[name1] hit [name2] with a stick", true, 1, ' ', "hit", ' ',
       "with a stick"},
      {"[name1] defeated [name2]'s ghost", true, 1, ' ', "defeated", '\'',
       "s ghost"},
      {"[NAME1] left the game", true, 1, ' ', "left the game", '\0', ""},
      // The kind looks at the first seven characters only.
      {" [name1] x [name2]", true, 2, ' ', "x", '\0', ""},
      {"[killer] x [name2]", true, 2, ' ', "x", '\0', ""},
      {"x] y", true, 2, ' ', "y", '\0', ""},
      // The character before the second "[" is dropped, whatever it is.
      {"[name1] hit:[name2]", true, 1, ' ', "hit", '\0', ""},
      {"[name1] x[name2]", true, 1, ' ', "", '\0', ""},
      {"[name1]:hit [name2]", true, 1, ':', "hit", '\0', ""},
      // A carriage return after the second tag is its delimiter.
      {"[name1] defeated [name2]\r", true, 1, ' ', "defeated", '\r', ""},
      // A "]" in the first text ends the second tag early.
      {"[name1] a]b [name2] c", true, 1, ' ', "a]b", 'b', " [name2] c"},
      // Only the first "[" after the first tag opens the second one.
      {"[name1] hit [name2] in [the] end", true, 1, ' ', "hit", ' ',
       "in [the] end"},
      // Texts are cut to 80 characters.
      {"[name1] " + std::string(91, 'a'), true, 1, ' ', std::string(80, 'a'),
       '\0', ""},
      {"[name1] x [name2] " + std::string(85, 'b'), true, 1, ' ', "x", ' ',
       std::string(80, 'b')},
      // Lines of the wrong shape.
      {"", false},
      {"no tags here", false},
      {"[name1]", false},
      {"killed by [name1]", false},
      {"[name1] [name2]", false},
      {"[name1] hit [name2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.line));
    killTemplate parsed;
    ASSERT_EQ(c.parses, killMsg::parseLine(c.line, parsed));
    if (!c.parses) continue;
    EXPECT_EQ(c.kind, static_cast<int>(parsed.kind));
    EXPECT_EQ(c.firstDelimiter, parsed.firstDelimiter);
    EXPECT_EQ(c.firstText, parsed.firstText);
    EXPECT_EQ(c.secondDelimiter, parsed.secondDelimiter);
    EXPECT_EQ(c.secondText, parsed.secondText);
  }
}

class killMsgTest : public tempDirTest {};

TEST_F(killMsgTest, ReadsTheFileInPiecesAndKeepsOrder) {
  // A 150-character line is read as a piece of 99 and one of 51.
  std::string first = "[name1] fragged [name2] with ";
  first += std::string(99 - first.size(), 'x');
  std::string second = "[name2] fell to [name1] ";
  second += std::string(51 - second.size(), 'y');
  writeFile("msg.txt", "[name1] defeated [name2]\r\n\nnot a template\n" +
                           first + second + "\n[name2] lost to [name1]");
  killMsg templates("msg.txt");

  struct Row {
    int kind;
    std::string firstText;
    char secondDelimiter;
    std::string secondText;
  };
  const Row expected[] = {
      {1, "defeated", '\r', ""},
      {1, "fragged", ' ', "with " + std::string(70, 'x')},
      {2, "fell to", ' ', std::string(27, 'y')},
      {2, "lost to", '\0', ""},
  };
  ASSERT_EQ(std::size(expected), templates.size());
  auto t = templates.begin();
  for (const Row& row : expected) {
    SCOPED_TRACE(row.firstText);
    EXPECT_EQ(row.kind, static_cast<int>(t->kind));
    EXPECT_EQ(row.firstText, t->firstText);
    EXPECT_EQ(row.secondDelimiter, t->secondDelimiter);
    EXPECT_EQ(row.secondText, t->secondText);
    ++t;
  }
}

TEST(killMsgText, ReadsTextExactlyAsAFile) {
  const std::string text = "[name1] defeated [name2]\r\n\nnot a template\n" +
                           std::string(150, 'x') +
                           "] y\n[name2] lost to [name1]";
  scopedTempDir dir;
  writeFile("msg.txt", text);
  killMsg fromFile("msg.txt");
  killMsg fromText = killMsg::fromText(text);
  ASSERT_EQ(fromFile.size(), fromText.size());
  for (auto a = fromFile.begin(), b = fromText.begin(); a != fromFile.end();
       ++a, ++b) {
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->firstText, b->firstText);
    EXPECT_EQ(a->firstDelimiter, b->firstDelimiter);
    EXPECT_EQ(a->secondText, b->secondText);
    EXPECT_EQ(a->secondDelimiter, b->secondDelimiter);
  }
}

TEST_F(killMsgTest, MissingFileIsFatal) {
  const fatalError error = thrownFatal([] { killMsg("nowhere/msg.txt"); });
  EXPECT_EQ(errorKind::cannotRead, error.kind);
  EXPECT_EQ("nowhere/msg.txt", error.path);
  EXPECT_EQ("Cannot open nowhere/msg.txt", error.message);
}

// --- matching ----------------------------------------------------------------

// One line against a kill-message file, and what the match must give.
struct matchCase {
  std::string templates;  // the kill-message file
  std::string logLine;
  bool matches;
  int kind = 0;
  std::optional<std::string> first = std::nullopt;
  std::optional<std::string> second = std::nullopt;
};

// Matches "c.logLine" against the templates of "templatesText" and checks
// the outcome "c" names.
void expectMatch(const matchCase& c, const std::string& templatesText) {
  SCOPED_TRACE(printable(c.templates) + " | " + printable(c.logLine));
  const killMsg templates = killMsg::fromText(templatesText);
  std::optional<killMatch> match =
      matchLine(templates, c.logLine).in(c.logLine);
  // The scan matches from the places its filter passed, in a buffer that
  // may be read past the line (here blanks, the usual delimiter, which must
  // not count): the same outcome.
  const firstTextFilter filter(templates);
  std::optional<killMatch> fromPlaces;
  const std::string padded = c.logLine + std::string(16, ' ');
  if (filter.active()) {
    const killSpans spans = matchLine(
        templates, std::string_view(padded).substr(0, c.logLine.size()),
        filter.placesIn(c.logLine), true);
    fromPlaces = spans.in(c.logLine);
  } else {
    fromPlaces = match;
  }
  for (const std::optional<killMatch>& found : {match, fromPlaces}) {
    ASSERT_EQ(c.matches, found.has_value());
    if (!c.matches) continue;
    EXPECT_EQ(c.kind, static_cast<int>(found->kind));
    EXPECT_EQ(c.first, found->firstName);
    EXPECT_EQ(c.second, found->secondName);
  }
}

TEST(matchLine, FindsTheNamesOfTheFirstMatchingTemplate) {
  const char* const defeated = "[name1] defeated [name2]";
  const char* const defeatedBy = "[name2] was defeated by [name1]";
  const char* const stick = "[name1] hit [name2] with a stick";
  const char* const ghost = "[name1] defeated [name2]'s ghost";
  using name = std::optional<std::string>;
  const name none;
  using Case = matchCase;
  const Case cases[] = {
      {defeated, "Ann defeated Bob", true, 1, "Ann", "Bob"},
      {defeated, "Mr Ann defeated Bo b", true, 1, "Mr Ann", "Bo b"},
      {defeated, "x Ann defeated Bob defeated Cy", true, 1, "x Ann",
       "Bob defeated Cy"},
      {defeated, "Ann defeated", false},
      {defeated, "Ann defeated ", true, 1, "Ann", none},
      {defeated, "defeated Bob", true, 1, "", "Bob"},
      {defeated, "Ann DEFEATED Bob", false},
      {defeated, "Ann defeated Ann", true, 1, "Ann", "Ann"},
      {defeated, "Ann defeated Bob\r", true, 1, "Ann", "Bob\r"},
      {defeated, "Ann defeated " + std::string(200, 'B'), true, 1, "Ann",
       std::string(87, 'B')},
      // Delimiters on either side of every 16th and 64th character, and a
      // short line after a longer one with a blank past the short one's end.
      {defeated, std::string(63, 'a') + " defeated Bob", true, 1,
       std::string(63, 'a'), "Bob"},
      {defeated,
       std::string(16, 'a') + " " + std::string(47, 'a') + " defeated " +
           std::string(80, 'b'),
       true, 1, std::string(16, 'a') + " " + std::string(47, 'a'),
       std::string(26, 'b')},
      {defeated, std::string(15, 'a') + " defeated " + std::string(80, 'b'),
       true, 1, std::string(15, 'a'), std::string(75, 'b')},
      // Only the first 100 characters take part: a first text that the
      // 100th cuts fits not, nor one that leaves no blank after its start.
      {defeated, std::string(92, 'a') + " defeated Bob", false},
      {defeated, std::string(91, 'a') + " defeated Bob", false},
      {defeated, std::string(90, 'a') + " defeated Bob", true, 1,
       std::string(90, 'a'), none},
      {defeated, "Ann defeated Bob", true, 1, "Ann", "Bob"},
      {defeated, "Ann defeated", false},
      {defeatedBy, "Bob was defeated by Ann", true, 2, "Bob", "Ann"},
      {defeatedBy, "Bob was defeated by", true, 2, "Bob", none},
      {defeatedBy, "Bob was defeated byAnn", true, 2, "Bob", "nn"},
      {stick, "Ann hit Bob Jr with a stick now", true, 1, "Ann", "Bob Jr"},
      {stick, "Ann hit Bob with Jr with a stick", true, 1, "Ann",
       "Bob with Jr"},
      {stick, "Ann hit  with a stick", true, 1, "Ann", ""},
      {stick, "Ann hit Bob with a stone", false},
      // The 100th character cuts the second text: it fits not.
      {stick, std::string(80, 'a') + " hit Bob with a stick", false},
      {stick, std::string(79, 'a') + " hit Bob with a stick", true, 1,
       std::string(79, 'a'), "Bob"},
      {stick, "Ann hit Bob with a stick with a stick", true, 1, "Ann", "Bob"},
      {stick, "Ann hit with a stick", false},
      {stick, "Ann hit Bob  with a stick", true, 1, "Ann", "Bob "},
      // A second name that ends at a blank: one past the line's end, where
      // the buffer holds more, does not count.
      {"[name1] hit [name2] ", "Ann hit Bob", false},
      {"[name1] hit [name2] ", "Ann hit Bob Jr", true, 1, "Ann", "Bob"},
      {stick, "Ann hit Bob", false},
      {ghost, "Ann defeated Bob's ghost", true, 1, "Ann", "Bob"},
      {ghost, "Ann defeated Bob", false},
      // A template ending in a carriage return wants one after the name.
      {std::string(defeated) + "\r", "Ann defeated Bob\r", true, 1, "Ann",
       "Bob"},
      {std::string(defeated) + "\r", "Ann defeated Bob", false},
      // The earlier of two matching templates wins.
      {std::string(defeatedBy) + "\n" + defeated, "Bob was defeated by Ann",
       true, 2, "Bob", "Ann"},
      {std::string(defeated) + "\n" + defeatedBy, "Bob was defeated by Ann",
       true, 1, "Bob was", "by Ann"},
      {std::string(stick) + "\n" + defeated, "Ann defeated Bob", true, 1, "Ann",
       "Bob"},
      // No template, no match.
      {"not a template", "Ann defeated Bob", false},
  };
  for (const Case& c : cases) expectMatch(c, c.templates + "\n");
}

// Templates whose first texts share their beginnings, are empty or are each
// other's prefixes: only the templates whose first text a line holds are
// tried, and the earliest of them in the file still wins.
TEST(matchLine, TriesTemplatesInFileOrderWhateverTheirFirstTexts) {
  using name = std::optional<std::string>;
  const name none;
  using Case = matchCase;
  // "kill" is a prefix of "killed", and "killed" of "killed by"; "kiss"
  // shares their first two characters.
  const std::string prefixes =
      "[name1] kill [name2]\n"
      "[name2] killed by [name1]\n"
      "[name1] killed [name2]\n"
      "[name1] kiss [name2]\n";
  const std::string longestFirst =
      "[name2] killed by [name1]\n"
      "[name1] killed [name2]\n"
      "[name1] kill [name2]\n";
  // An empty first text stands at the start of every line with a blank.
  const std::string emptyLast = "[name1] hit [name2]\n[name1]  [name2]\n";
  const std::string emptyFirst = "[name1]  [name2]\n[name1] hit [name2]\n";
  // The same first text with different second texts; and a first text that
  // only a later delimiter reaches.
  const std::string seconds =
      "[name1] hit [name2] with a stick\n"
      "[name1] hit [name2] with a stone\n"
      "[name1] hit [name2]\n";
  const std::string delimiters = "[name1]:hit [name2]\n[name1] hit [name2]\n";
  // Long first texts alike in their first sixteen characters and more, so
  // that only their ends tell them apart; the one tried first in the file
  // stands whole only at a later place.
  const std::string longTexts =
      "[name2] was killed by magic whilst fleeing [name1]\n"
      "[name2] was killed by magic [name1]\n"
      "[name2] was killed by [name1]\n";
  const Case cases[] = {
      // The one character after "kill" is skipped: the second name starts
      // with the "d" of "killed".
      {prefixes, "Ann killed Bob", true, 1, "Ann", "d Bob"},
      {prefixes, "Ann kiss Bob", true, 1, "Ann", "Bob"},
      {prefixes, "Ann kisses Bob", true, 1, "Ann", "s Bob"},
      {prefixes, "Ann kil Bob", false},
      {longestFirst, "Bob killed by Ann", true, 2, "Bob", "Ann"},
      {longestFirst, "Bob killed Ann", true, 1, "Bob", "Ann"},
      {longestFirst, "Bob kills Ann", true, 1, "Bob", " Ann"},
      // "killed by" stands after the first blank only as "killed": the
      // later "killed by" decides.
      {longestFirst, "Mr killed Bob killed by Ann", true, 2, "Mr killed Bob",
       "Ann"},
      {emptyLast, "Ann hit Bob", true, 1, "Ann", "Bob"},
      {emptyLast, "Ann met Bob", true, 1, "", "nn met Bob"},
      {emptyLast, "AnnmetBob", false},
      {emptyFirst, "Ann hit Bob", true, 1, "", "nn hit Bob"},
      {seconds, "Ann hit Bob with a stone", true, 1, "Ann", "Bob"},
      {seconds, "Ann hit Bob with a stick", true, 1, "Ann", "Bob"},
      {seconds, "Ann hit Bob with a rock", true, 1, "Ann", "Bob with a rock"},
      {delimiters, "Ann hit Bob", true, 1, "Ann", "Bob"},
      {delimiters, "Ann:hit Bob", false},
      {delimiters, "Ann:hit Bob:", true, 1, "Ann", "Bob:"},
      // A first text at the very end leaves no delimiter after it.
      {prefixes, "Ann kill", false},
      {longTexts, "Bob was killed by magic whilst fleeing Ann", true, 2, "Bob",
       "Ann"},
      {longTexts, "Bob was killed by magic whilst flying Ann", true, 2, "Bob",
       "whilst flying Ann"},
      {longTexts, "Bob was killed by magic Ann", true, 2, "Bob", "Ann"},
      {longTexts, "Bob was killed by magicians", true, 2, "Bob", "ans"},
      {longTexts,
       "Bob was killed by magic whilst flying was killed by magic whilst "
       "fleeing Ann",
       true, 2, "Bob was killed by magic whilst flying", "Ann"},
      {longTexts, "Bob was killed by magic whilst flee", true, 2, "Bob",
       "whilst flee"},
      // The 100th character cuts a first text with blanks in it: it fits
      // not; ending at the 100th, it does.
      {longTexts, std::string(88, 'a') + " was killed by Bob", false},
      {longTexts, std::string(86, 'a') + " was killed by Bob", true, 2,
       std::string(86, 'a'), none},
  };
  for (const Case& c : cases) expectMatch(c, c.templates);
}

// Many templates: the one whose wording a line holds is found among
// hundreds, and one among more templates with the same first text than are
// kept as candidates of one line.
TEST(matchLine, FindsTheTemplateAmongMany) {
  std::string file;
  for (int i = 0; i < 300; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i);
    file +=
        "[name" + std::to_string(1 + i % 2) + "] hit" + number + " [name2]\n";
  }
  for (int i = 0; i < 100; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i);
    file += "[name" + std::to_string(1 + i % 2) + "] shot [name2] with gun" +
            number + "\n";
  }
  ASSERT_EQ(400u, killMsg::fromText(file).size());
  struct Case {
    std::string logLine;
    bool matches;
    int kind = 0;
    std::string first = "";
    std::string second = "";
  };
  const Case cases[] = {
      {"Ann hit000 Bob", true, 1, "Ann", "Bob"},
      {"Ann hit001 Bob", true, 2, "Ann", "Bob"},
      {"Ann hit298 Bob", true, 1, "Ann", "Bob"},
      {"Mr Ann hit299 Bo b", true, 2, "Mr Ann", "Bo b"},
      {"Ann hit29 Bob", false},
      {"Ann hit300 Bob", false},
      {"Ann shot Bob with gun097 today", true, 2, "Ann", "Bob"},
      {"Ann shot Bob with gun098", true, 1, "Ann", "Bob"},
      {"Ann shot Bob with gun100", false},
      {"Ann shot Bob with a gun", false},
      {"Ann says: hit000 shot", true, 1, "Ann says:", "shot"},
      {"Ann says: gg", false},
  };
  for (const Case& c : cases) {
    // Plain, and from the filter's places.
    expectMatch({"", c.logLine, c.matches, c.kind, c.first, c.second}, file);
  }
}

// A match names its template, by its number in file order, whichever way
// the matcher found it: by columns, by the trie of first texts, by the
// tries of second texts; and the template knows its line in the file, past
// blank lines, lines of the wrong shape and lines read in two pieces.
TEST(matchLine, NamesTheTemplateThatMatched) {
  const std::string few =
      "\n"
      "[name1] killed [name2]\n"
      "killed\n" +
      std::string(120, 'x') +
      "\n"
      "[name2] was fragged by [name1]\n"
      "[name1] hit [name2] with a rail\n";
  std::string many;
  for (int i = 0; i < 300; ++i) {
    many += "[name1] shot [name2] with gun" + std::to_string(100 + i) + "\n";
  }
  many += "[name1] shot [name2]\n";
  struct Case {
    const std::string* file;
    std::string logLine;
    size_t number;
    int64_t line;
  };
  const Case cases[] = {
      {&few, "Ann killed Bob", 0, 2},
      {&few, "Bob was fragged by Ann", 1, 5},
      {&few, "Ann hit Bob with a rail", 2, 6},
      {&many, "Ann shot Bob with gun100", 0, 1},
      {&many, "Ann shot Bob with gun399 again", 299, 300},
      {&many, "Ann shot Bob with a spoon", 300, 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logLine);
    const killMsg templates = killMsg::fromText(*c.file);
    const firstTextFilter filter(templates);
    const std::string padded = c.logLine + std::string(16, ' ');
    for (const killSpans found :
         {matchLine(templates, c.logLine),
          matchLine(templates,
                    std::string_view(padded).substr(0, c.logLine.size()),
                    filter.placesIn(c.logLine), true)}) {
      ASSERT_TRUE(found.matched());
      EXPECT_EQ(c.number, found.matchedTemplate());
      EXPECT_EQ(
          c.line,
          templates.begin()[static_cast<ptrdiff_t>(found.matchedTemplate())]
              .line);
    }
  }
  // The line of the wrong shape and the long line (both its pieces) are no
  // templates; the blank line is not listed.
  EXPECT_EQ((std::vector<int64_t>{3, 4}),
            killMsg::fromText(few).rejectedLines());
}

// Past 65,535 templates every later one is counted as the last of them.
TEST(matchLine, CountsTemplatesPastTheLastNumberAsOne) {
  std::string file;
  const int count = kLastCountedTemplate + 3;
  // Wordings of one width: none is the beginning of another.
  auto wording = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "w%05d", i);
    return std::string(text);
  };
  for (int i = 0; i < count; ++i)
    file += "[name1] " + wording(i) + " [name2]\n";
  const killMsg templates = killMsg::fromText(file);
  struct Case {
    int template_;
    size_t number;
  };
  const Case cases[] = {{kLastCountedTemplate - 1, kLastCountedTemplate - 1},
                        {kLastCountedTemplate, kLastCountedTemplate},
                        {count - 1, kLastCountedTemplate}};
  for (const Case& c : cases) {
    const std::string line = "Ann " + wording(c.template_) + " Bob";
    SCOPED_TRACE(line);
    const killSpans found = matchLine(templates, line);
    ASSERT_TRUE(found.matched());
    EXPECT_EQ(c.number, found.matchedTemplate());
  }
}

// Templates of one first text by the hundred (one per weapon), and lines
// whose places reach more nodes of the index than a line's candidates are
// kept at once: the earliest template in the file that fits still wins,
// however late in the file it stands.
TEST(matchLine, TriesManyTemplatesOfOneFirstTextInFileOrder) {
  std::string weapons;
  for (int i = 0; i < 100; ++i) {
    const std::string number = std::to_string(100 + i);
    if (i == 97) {
      weapons += "[name2] with [name1]\n";
    } else if (i == 98) {
      // A prefix of every other second text.
      weapons += "[name1] hit [name2] with a\n";
    } else if (i == 99) {
      weapons += "[name2] hit [name1]\n";
    } else if (i % 7 == 3) {
      weapons += "[name2] hit [name1]'s helm" + number + "\n";
    } else {
      weapons += "[name" + std::to_string(1 + i % 2) +
                 "] hit [name2] with a stick" + number + "\n";
    }
  }
  ASSERT_EQ(100u, killMsg::fromText(weapons).size());
  // First texts that are each other's prefixes ("a", "a a", ...), so that
  // each place of a line of "a"s reaches dozens of nodes; only the line's
  // last "a" is followed by " b".
  auto as = [](int count) {
    std::string text = "a";
    for (int i = 1; i < count; ++i) text += " a";
    return text;
  };
  std::string chain;
  for (int k = 1; k <= 38; ++k) {
    if (k == 11) chain += "[name2] a b [name1]\n";
    chain += "[name1] " + as(k) + " [name2] zz\n";
  }
  chain += "[name1] a a [name2]\n";
  const std::string manyAs = "x " + as(40);
  using name = std::optional<std::string>;
  const name none;
  using Case = matchCase;
  const Case cases[] = {
      {weapons, "Ann hit Bob with a stick105", true, 2, "Ann", "Bob"},
      {weapons, "Ann hit Bob with a stick190", true, 1, "Ann", "Bob"},
      {weapons, "Ann hit Bob's helm194", true, 2, "Ann", "Bob"},
      {weapons, "Mr Ann hit Bo b with a stick155", true, 2, "Mr Ann", "Bo b"},
      // Two templates fit: the earlier in the file, whose second text
      // stands later in the line.
      {weapons, "Ann hit Bob with a stick170 with a stick102", true, 1, "Ann",
       "Bob with a stick170"},
      // No weapon fits: a template of another first text, earlier than the
      // others that fit.
      {weapons, "Ann hit Bob with a stick", true, 2, "Ann hit Bob", "a stick"},
      {weapons, "Ann hit Bob with a stick100", true, 1, "Ann", "Bob"},
      // Only the last template fits.
      {weapons, "Ann hit Bob by a stick199", true, 2, "Ann",
       "Bob by a stick199"},
      {weapons, "Ann hit Bob by", true, 2, "Ann", "Bob by"},
      // The first text stands at two places: the first decides.
      {weapons, "Ann hit Cy hit Bob with a stick109", true, 2, "Ann",
       "Cy hit Bob"},
      {weapons, "Ann hit", false},
      // The one character after the first text is skipped whatever it is.
      {weapons, "Ann hitBob with a stick105", true, 2, "Ann", "ob"},
      {chain, manyAs + " b y", true, 2, "x " + as(39), "y"},
      {chain, manyAs + " c y", true, 1, "x", as(38) + " c y"},
      {chain, manyAs + " zz", true, 1, "x", as(39)},
      {chain, "x a", false},
  };
  for (const Case& c : cases) expectMatch(c, c.templates);
}

// The scan's filter passes a line when the first characters of a first
// text (two or three, as the processor allows) stand at its start or right
// after a first delimiter, within the characters that take part; it passes
// every line when it cannot tell.
TEST(firstTextFilter, PassesLinesWhereAFirstTextMayBegin) {
  const std::string samples =
      "[name2] was killed by [name1]\n[name1] killed [name2]\n";
  struct Case {
    const char* what;
    std::string templates;
    std::string logLine;
    bool active;
    bool passes;
  };
  const Case cases[] = {
      {"a kill line", samples, "Ann killed Bob", true, true},
      {"the pair at the line's start", samples, "killed Bob", true, true},
      {"the text cut short", samples, "Ann kil", true, true},
      {"no pair after a blank", samples, "Ann says: gg", true, false},
      {"a pair inside a word", samples, "Ann skilled", true, false},
      {"after another delimiter", samples, "Ann:killed", true, false},
      {"a text at character 99", "[name1] ki [name2]\n",
       std::string(98, 'x') + " ki", true, true},
      {"a text past character 100", "[name1] ki [name2]\n",
       std::string(99, 'x') + " ki", true, false},
      {"a first text of one character", "[name1] x [name2]\n", "Ann xyz", true,
       true},
      {"two first delimiters", samples + "[name1]:hit [name2]\n",
       "Ann says: gg", false, true},
      {"an empty first text", samples + "[name1]  [name2]\n", "Ann says: gg",
       false, true},
      {"no templates", "", "Ann killed Bob", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const firstTextFilter filter(killMsg::fromText(c.templates));
    EXPECT_EQ(c.active, filter.active());
    EXPECT_EQ(c.passes, filter.mayMatch(c.logLine));
  }
}

// --- the status file
// ------------------------------------------------------------

class statusFileTest : public tempDirTest {
 protected:
  statusFileTest() { writeFile("log.txt", "Ann defeated Bob\n"); }
};

TEST_F(statusFileTest, ReadsCountTimeAndLastLine) {
  struct Case {
    std::string content;
    int64_t count;
    int64_t time;
    std::string lastLine;
  };
  const Case cases[] = {
      {"", 0, 0, ""},
      {"12\n34\nAnn defeated Bob", 12, 34, "Ann defeated Bob"},
      {"12\n34\n", 12, 34, ""},
      {"12", 12, 0, ""},
      {"  +7abc\n-5\n", 7, -5, ""},
      {"x\ny\nz", 0, 0, "z"},
      // Both numbers are read over 64 bits: a log of more than 2^31 lines
      // must not look replaced.
      {"99999999999\n4294967295\nx", 99999999999LL, 4294967295LL, "x"},
      {"2147483651\n1\n", 2147483651LL, 1, ""},
      {"99999999999999999999\n1\n", INT64_MAX, 1, ""},
      {"1\n99999999999999999999\n", 1, INT64_MAX, ""},
      // A line end in the last line is kept as read.
      {"5\n6\nline\nmore", 5, 6, "line\n"},
      // Every line is one piece of at most 99 characters.
      {std::string(98, ' ') + "12345\n77\nlast", 1, 2345, "77\n"},
      {"1\n2\n" + std::string(120, 'z'), 1, 2, std::string(99, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.content));
    writeFile("status.txt", c.content);
    myLog memory;
    int64_t count = -1;
    memory.open("log.txt", "status.txt", count);
    EXPECT_EQ(c.count, count);
    EXPECT_EQ(c.time, memory.storedTime());
    EXPECT_EQ(c.lastLine, memory.storedLine());
  }
}

TEST_F(statusFileTest, MissingStatusFileIsCreatedEmpty) {
  myLog memory;
  int64_t count = -1;
  memory.open("log.txt", "status.txt", count);
  EXPECT_EQ(0, count);
  EXPECT_TRUE(fileExists("status.txt"));
  EXPECT_EQ("", readFile("status.txt"));
  EXPECT_TRUE(memory.logChanged());
}

TEST_F(statusFileTest, LogChangedWhenTheTimeDiffersEitherWay) {
  struct Case {
    std::string storedTime;
    int64_t logTime;
    bool changed;
  };
  const Case cases[] = {
      {"1000", 1001, true},
      {"1000", 1000, false},
      // A log restored from a copy, or dated by a corrected clock.
      {"1000", 999, true},
      {"2000000000", 1765781234, true},
      {"-5", 0, true},
      {"0", 1765781234, true},
      // Times after January 2038 are compared whole.
      {"0", 3000000000LL, true},
      {"3000000000", 3000000000LL, false},
      {"3000000000", 3000000001LL, true},
      {"2147483647", 2147483648LL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedTime + " vs " + std::to_string(c.logTime));
    writeFile("status.txt", "1\n" + c.storedTime + "\nx");
    ASSERT_TRUE(setModificationTime("log.txt", c.logTime));
    myLog memory;
    int64_t count = 0;
    memory.open("log.txt", "status.txt", count);
    EXPECT_EQ(c.changed, memory.logChanged());
  }
}

TEST_F(statusFileTest, LastLineIsAPrefixTest) {
  struct Case {
    std::string stored;
    std::string line;
    bool matches;
  };
  const Case cases[] = {
      {"", "anything", true},
      {"", "", true},
      {"Ann defeated Bob", "Ann defeated Bob", true},
      {"Ann defeated Bo", "Ann defeated Bob", true},
      {"Ann defeated Bob", "Ann defeated Bo", false},
      {"ann defeated bob", "Ann defeated Bob", false},
      {"Ann defeated Bob\n", "Ann defeated Bob", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.stored) + " | " + c.line);
    writeFile("status.txt", "1\n2\n" + c.stored);
    myLog memory;
    int64_t count = 0;
    memory.open("log.txt", "status.txt", count);
    EXPECT_EQ(c.matches, memory.isLastLine(c.line));
  }
}

TEST_F(statusFileTest, SaveRendersThreeLinesAndTouchesNoFileUntilCommitted) {
  ASSERT_TRUE(setModificationTime("log.txt", 1765781234));
  const std::string longLine(100, 'L');
  struct Case {
    int64_t count;
    std::string lastLine;
    std::string content;
  };
  const Case cases[] = {
      {12345, "Ann defeated Bob", "12345\n1765781234\nAnn defeated Bob"},
      {0, "", "0\n1765781234\n"},
      {3, longLine + "tail", "3\n1765781234\n" + longLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    writeFile("status.txt", "999999\n2000000000\n" + std::string(90, 'o'));
    myLog memory;
    int64_t count = 0;
    memory.open("log.txt", "status.txt", count);
    stagedFile status;
    // The scan began long after the log's last change.
    memory.save(c.count, c.lastLine, 1765781234 + 60, status);
    EXPECT_EQ(c.content, status.content());
    EXPECT_EQ(0, readFile("status.txt").find("999999\n"));
    commitFiles({&status});
    EXPECT_EQ(c.content, readFile("status.txt"));
  }
  // A 100-character last line reads back as its first 99, which still
  // begin the line.
  myLog memory;
  int64_t count = 0;
  memory.open("log.txt", "status.txt", count);
  EXPECT_EQ(std::string(99, 'L'), memory.storedLine());
  EXPECT_TRUE(memory.isLastLine(longLine));
}

TEST_F(statusFileTest,
       ALogChangedNoEarlierThanTheScanBeganIsStoredASecondEarlier) {
  constexpr int64_t kLogTime = 1765781234;
  setModificationTime("log.txt", kLogTime);
  struct Case {
    std::time_t scanStart;
    int64_t stored;
  };
  const Case cases[] = {
      {kLogTime + 1, kLogTime},
      {kLogTime, kLogTime - 1},
      // A log dated ahead of the clock.
      {kLogTime - 3600, kLogTime - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scanStart);
    myLog memory;
    int64_t count = 0;
    memory.open("log.txt", "status.txt", count);
    stagedFile status;
    memory.save(1, "x", c.scanStart, status);
    EXPECT_EQ("1\n" + std::to_string(c.stored) + "\nx", status.content());
  }
}

TEST_F(statusFileTest, FatalConditions) {
  ASSERT_EQ(0, mkdir("folder", 0755));
  struct Case {
    std::string log;
    std::string status;
    std::string message;
    errorKind kind;
  };
  const Case cases[] = {
      {"log.txt", "missing/status.txt", "Cannot open missing/status.txt",
       errorKind::cannotWrite},
      {"log.txt", "folder", "Cannot open folder", errorKind::cannotWrite},
      {"gone.txt", "status.txt", "No server log file in current directory!",
       errorKind::noLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const fatalError error = thrownFatal([&] {
      myLog memory;
      int64_t count = 0;
      memory.open(c.log, c.status, count);
      memory.logChanged();
    });
    EXPECT_EQ(c.kind, error.kind);
    EXPECT_EQ(c.message, error.message);
  }
}

}  // namespace

// --- the scan
// -------------------------------------------------------------------

// scan(): runs one process() over log.txt with the status file status.txt
// and hands back the status content it staged, or "(unchanged)".
class scanTest : public tempDirTest {
 protected:
  static constexpr int64_t kLogTime = 1765781234;
  // A log is read in two halves only from this size on: never, in a test.
  static constexpr int64_t kNeverSplit = int64_t{1} << 40;

  void writeInputs(const std::string& log, const std::string& status) {
    writeFile("msg.txt", "[name1] defeated [name2]\n");
    writeFile("log.txt", log);
    ASSERT_TRUE(setModificationTime("log.txt", kLogTime));
    writeFile("status.txt", status);
  }

  // The log is scanned whole and in two halves side by side, which must
  // stage the same.
  std::string scan(const std::string& log, const std::string& status) {
    std::string staged[2];
    for (int split = 0; split < 2; ++split) {
      writeInputs(log, status);
      killMsg templates("msg.txt");
      playerList master;
      playerList daily;
      serverLog server("log.txt", "status.txt");
      server.setSplitBytesForTesting(split ? 1 : kNeverSplit);
      server.process(templates, master, daily);
      staged[split] = server.pendingStatus().isStaged()
                          ? server.pendingStatus().content()
                          : "(unchanged)";
    }
    EXPECT_EQ(staged[0], staged[1]) << "read in two halves";
    return staged[0];
  }
};

TEST_F(scanTest, CountsCompleteLinesAndPieces) {
  const std::string saved = "\n1765781234\n";
  const std::string x100(100, 'x');
  struct Case {
    const char* what;
    std::string log;
    std::string status;
    std::string staged;
  };
  const Case cases[] = {
      {"empty log", "", "", "0" + saved},
      {"blank last line", "a\n\n", "", "2" + saved},
      {"a negative count reads from the top", "a\nb\n", "-3\n0\n",
       "2" + saved + "b"},
      {"a line of 9998 is one line", std::string(9998, 'x') + "\n", "",
       "1" + saved + x100},
      {"a line of 9999 is a piece and an empty line",
       std::string(9999, 'x') + "\n", "", "2" + saved},
      {"a line of 20000 is three pieces", std::string(20000, 'x') + "\n", "",
       "3" + saved + "xx"},
      {"an unfinished last line waits", "a\nAnn defeated Bo", "",
       "1" + saved + "a"},
      {"an unfinished long line waits", "a\n" + std::string(15000, 'x'), "",
       "1" + saved + "a"},
      {"only an unfinished line", "Ann defeated Bo", "", "0" + saved},
      {"an unfinished line is not resumed on", "a\nb", "2\n1\nb",
       "1" + saved + "a"},
      {"unchanged log", "a\n", "1\n1765781234\na", "(unchanged)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.staged, scan(c.log, c.status));
  }
}

TEST_F(scanTest, MissingLogIsFatalAndShownOnStandardOutputToo) {
  const fatalError error =
      thrownFatal([] { serverLog("gone.log", "status.txt"); });
  EXPECT_EQ(errorKind::noLog, error.kind);
  EXPECT_EQ("Error opening gone.log", error.message);
  EXPECT_EQ(echoToOutput::yes, error.echo);
}

// The players of "players" in list order, as "name kills/deaths".
std::vector<std::string> playersOf(playerList& players) {
  std::vector<std::string> shown;
  players.rewind();
  if (players.size() == 0) return shown;
  do {
    shown.push_back(std::string(players.currentName()) + " " +
                    std::to_string(players.currentKills()) + "/" +
                    std::to_string(players.currentDeaths()));
  } while (players.advance());
  return shown;
}

// What matching each piece of "log" alone gives: the players it credits,
// in list order, the number of pieces of complete lines and the first
// characters of the last.
struct pieceByPiece {
  std::vector<std::string> players;
  int64_t count = 0;
  std::string last;
};
pieceByPiece matchEachPiece(const killMsg& templates, std::string_view log,
                            rewriteRules* rules = nullptr) {
  playerList credited;
  pieceByPiece result;
  log = log.substr(0, log.rfind('\n') + 1);  // an unfinished line waits
  forEachPieceOf(log, kLogPieceLength, [&](std::string_view piece) {
    ++result.count;
    std::string_view line = withoutNewline(piece);
    result.last = std::string(line.substr(0, kLogLineLength));
    if (rules != nullptr) {
      std::optional<std::string_view> rewritten = rules->apply(line);
      if (!rewritten) return;
      line = *rewritten;
    }
    std::optional<killMatch> match = matchLine(templates, line).in(line);
    if (!match) return;
    if (match->killer()) credited.credit(*match->killer(), {.kills = 1});
    if (match->victim()) credited.credit(*match->victim(), {.deaths = 1});
  });
  result.players = playersOf(credited);
  return result;
}

// One scan of log.txt with the status file status.txt, in windows of
// "windowBytes", a log counted anew read in two halves from "splitBytes" on:
// the players of both lists and the status it staged.
struct scanResult {
  std::vector<std::string> master;
  std::vector<std::string> daily;
  std::string staged;
};
scanResult scanOnce(const killMsg& templates, size_t windowBytes,
                    int64_t splitBytes, rewriteRules* rules = nullptr,
                    bool sideThread = true) {
  playerList master;
  playerList daily;
  serverLog server("log.txt", "status.txt");
  server.setWindowBytesForTesting(windowBytes);
  server.setSplitBytesForTesting(splitBytes);
  if (!sideThread) server.setNoThreadForTesting();
  server.process(templates, master, daily, rules);
  return {playersOf(master), playersOf(daily),
          server.pendingStatus().content()};
}

TEST_F(scanTest, CreditsKillerThenVictimToBothLists) {
  // The longer wording first: "[name1] defeated [name2]" matches its lines
  // too.
  writeFile("msg.txt",
            "[name2] was defeated by [name1]\n[name1] defeated [name2]\n");
  writeFile("log.txt",
            "Ann defeated Bob\n"        // kind 1: killer first
            "Cy was defeated by Dee\n"  // kind 2: victim first
            "Bob says: again!\n"        // no match
            "Mr Ed defeated \n"         // no second name: a kill only
            "Fay was defeated by\n"     // no second name: a death only
            "defeated Gus\n"            // an empty first name
            "ann defeated ANN\n"        // one player, either case
            "Ann DEFEATED Bob\n");      // case matters in the wording
  killMsg templates("msg.txt");
  playerList master;
  playerList daily;
  serverLog server("log.txt", "status.txt");
  server.process(templates, master, daily);

  const std::vector<std::string> expected = {"Ann 2/1", "Bob 0/1",   "Dee 1/0",
                                             "Cy 0/1",  "Mr Ed 1/0", "Fay 0/1",
                                             " 1/0",    "Gus 0/1"};
  EXPECT_EQ(expected, playersOf(master));
  EXPECT_EQ(expected, playersOf(daily));
  EXPECT_EQ("8\n", server.pendingStatus().content().substr(0, 2));
}

// What a scan counts besides credits is the same however the log is read:
// whole or in two halves, on one thread or two, in small windows or large,
// with rules or without.
TEST_F(scanTest, FiguresAreTheSameHoweverTheLogIsRead) {
  writeFile("msg.txt",
            "[name2] was defeated by [name1]\n"
            "[name1] defeated [name2]\n"
            "[name1] hit [name2] with a stick\n");
  std::string log;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    log += "P" + n + " defeated Q" + n + "\n";  // a kill, two new players
    log += "Q" + n + " was defeated by\n";      // a death only
    log += "P" + n + " hit Q" + n + " with a stone\n";  // a near miss
    log += "chat: gg\n";                                // neither
  }
  writeFile("log.txt", log);
  writeFile("rules.txt", "/^chat/d\ns/stone/stone/\ns/never//\n");
  const killMsg templates("msg.txt");
  for (const bool withRules : {false, true}) {
    for (const int64_t split : {kNeverSplit, int64_t{1}, int64_t{500}}) {
      for (const size_t window : {size_t{7}, size_t{1} << 20}) {
        for (const bool sideThread : {true, false}) {
          SCOPED_TRACE(testing::Message()
                       << "rules " << withRules << ", split " << split
                       << ", window " << window << ", thread " << sideThread);
          writeFile("status.txt", "");
          std::optional<rewriteRules> rules;
          if (withRules) rules.emplace(rewriteRules::readFile("rules.txt"));
          playerList master;
          playerList daily;
          serverLog server("log.txt", "status.txt");
          server.setWindowBytesForTesting(window);
          server.setSplitBytesForTesting(split);
          if (!sideThread) server.setNoThreadForTesting();
          server.countNearMisses();
          server.process(templates, master, daily, rules ? &*rules : nullptr);
          const scanFigures& f = server.figures();
          EXPECT_EQ(scanFigures::logState::firstRead, f.state);
          EXPECT_EQ(160, f.logLines);
          EXPECT_EQ(160, f.newLines);
          EXPECT_EQ(40, f.kills);
          EXPECT_EQ(40, f.deathsOnly);
          EXPECT_EQ(80, f.newPlayers);
          EXPECT_EQ(40, f.notCredited);
          EXPECT_EQ((std::vector<int64_t>{40, 40, 0}), f.perTemplate);
          ASSERT_EQ(kExamplesKept, f.examples.size());
          EXPECT_EQ("P0 hit Q0 with a stone", f.examples[0]);
          EXPECT_EQ("P4 hit Q4 with a stone", f.examples[4]);
          if (withRules) {
            EXPECT_EQ(40, f.dropped);
            ASSERT_EQ(3u, f.rules.size());
            // The drop rule sees every line, the others the lines kept.
            EXPECT_EQ(1, f.rules[0].line);
            EXPECT_EQ(40, f.rules[0].matched);
            EXPECT_EQ(40, f.rules[1].matched);
            EXPECT_EQ(3, f.rules[2].line);
            EXPECT_EQ(0, f.rules[2].matched);
          } else {
            EXPECT_EQ(0, f.dropped);
            EXPECT_TRUE(f.rules.empty());
          }
        }
      }
    }
  }
}

// A check's scan reads a missing status file as a new one and creates
// nothing; it stages nothing either, and its figures are a run's.
TEST_F(scanTest, ACheckWritesNothing) {
  writeFile("msg.txt", "[name1] defeated [name2]\n");
  writeFile("log.txt", "Ann defeated Bob\nCy defeated \n");
  const killMsg templates("msg.txt");
  playerList master;
  playerList daily;
  serverLog server("log.txt", "status.txt");
  server.checkOnly();
  server.process(templates, master, daily);
  EXPECT_FALSE(fileExists("status.txt"));
  EXPECT_FALSE(server.pendingStatus().isStaged());
  EXPECT_EQ(2, server.figures().newLines);
  EXPECT_EQ(2, server.figures().kills);
  EXPECT_EQ(3, server.figures().newPlayers);
}

// A clock that moves on a second each time it is read.
std::time_t tickingNow = 0;
std::time_t tickingClock() { return ++tickingNow; }

// The players of "players" in list order, as "name kills/deaths@lastSeen".
std::vector<std::string> stampsOf(playerList& players) {
  std::vector<std::string> shown;
  for (const playerRecord* p = players.first(); p != nullptr; p = p->next) {
    shown.push_back(std::string(p->nameText()) + " " +
                    std::to_string(p->kills) + "/" + std::to_string(p->deaths) +
                    "@" + std::to_string(p->lastSeen));
  }
  return shown;
}

// A scan credits a name met again without looking it up: the counts, the
// saturation at the 32-bit limit and the time of the last credit must come
// out as if every credit went to the lists in turn, also for a player whose
// name the log spells in several ways.
TEST_F(scanTest, CreditsNamesMetAgainAsIfEachWereLookedUp) {
  writeInputs(
      "Ann defeated Bob\n"  // read at 1001
      "ANN defeated Cy\n"   // 1002: Ann, spelt anew
      "Ann defeated Bob\n"  // 1003: the first spelling again, the latest
      "Bob defeated Cy\n"   // 1004
      "Max defeated Bob\n"  // 1005
      "Max defeated Cy\n",  // 1006
      "");
  writeFile("master.txt", "Dec 14 2025\nMax:2147483646:0:900\n");
  killMsg templates("msg.txt");
  playerList master;
  playerList daily;
  master.load("master.txt", INT32_MAX);
  serverLog server("log.txt", "status.txt");
  // The scan reads the clock once as it begins (1000), then once per credit.
  tickingNow = 999;
  setTimeSourceForTesting(tickingClock);
  server.process(templates, master, daily);
  setTimeSourceForTesting(nullptr);

  EXPECT_EQ((std::vector<std::string>{"Max 2147483647/0@1006", "Ann 3/0@1003",
                                      "Bob 1/3@1005", "Cy 0/3@1006"}),
            stampsOf(master));
  EXPECT_EQ((std::vector<std::string>{"Ann 3/0@1003", "Bob 1/3@1005",
                                      "Cy 0/3@1006", "Max 2/0@1006"}),
            stampsOf(daily));
}

std::time_t testClock = 0;
std::time_t readTestClock() { return testClock; }

// Lines appended in the second in which a scan ran leave the log's time as
// the scan saw it: the next run must read them all the same.
TEST_F(scanTest, LinesAppendedInTheSecondOfAScanAreReadByTheNextRun) {
  setTimeSourceForTesting(readTestClock);
  auto scanAndCommit = [&](std::time_t now) {
    testClock = now;
    killMsg templates("msg.txt");
    playerList master;
    playerList daily;
    serverLog server("log.txt", "status.txt");
    server.process(templates, master, daily);
    commitFiles({&server.pendingStatus()});
    return playersOf(master);
  };
  writeInputs("Ann defeated Bob\n", "");
  scanAndCommit(kLogTime);
  EXPECT_EQ("1\n" + std::to_string(kLogTime - 1) + "\nAnn defeated Bob",
            readFile("status.txt"));

  // Appended within the same second: the log's time does not move.
  std::ofstream("log.txt", std::ios::app) << "Cy defeated Dee\n";
  setModificationTime("log.txt", kLogTime);
  EXPECT_EQ(std::vector<std::string>({"Cy 1/0", "Dee 0/1"}),
            scanAndCommit(kLogTime + 1));
  EXPECT_EQ("2\n" + std::to_string(kLogTime) + "\nCy defeated Dee",
            readFile("status.txt"));
  EXPECT_EQ(std::vector<std::string>(), scanAndCommit(kLogTime + 2));
  setTimeSourceForTesting(nullptr);
}

TEST_F(scanTest, AStatusFileThatCannotBeWrittenStaysAsItWas) {
  const std::string old = "1\n1\nAnn defeated Bob";
  auto scanAndCommitWithSmallFileLimit = [&] {
    writeInputs("Ann defeated Bob\n" + std::string(99, 'x') + "\n", old);
    killMsg templates("msg.txt");
    playerList master;
    playerList daily;
    serverLog server("log.txt", "status.txt");
    server.process(templates, master, daily);
    // Files may not grow past 60 bytes: the new status (112) cannot be
    // written.
    fileSizeLimit limit(60);
    commitFiles({&server.pendingStatus()});
  };
  EXPECT_EQ("Error writing status.txt",
            thrownFatal(scanAndCommitWithSmallFileLimit).message);
  EXPECT_EQ(old, readFile("status.txt"));
  EXPECT_FALSE(fileExists(".status.txt.new"));
}

// The reading thread hands kills over in batches; however the batches cut
// the log (inside a line, right after one, inside a piece of a long line),
// the lines counted, the last line kept and the credits, in log order, are
// the same. A resumed scan reads in batches too, on one thread.
TEST_F(scanTest, BatchesCutTheLogAnywhereWithTheSameResult) {
  const std::string saved = "\n1765781234\n";
  struct Case {
    const char* what;
    std::string log;
    std::string status;
    std::string staged;
    std::vector<std::string> players;
  };
  const Case cases[] = {
      {"several lines",
       "Ann defeated Bob\nCy defeated Ann\nAnn defeated Cy\n",
       "",
       "3" + saved + "Ann defeated Cy",
       {"Ann 2/1", "Bob 0/1", "Cy 1/1"}},
      {"empty lines around a kill",
       "\n\nAnn defeated Bob\n\n",
       "",
       "4" + saved,
       {"Ann 1/0", "Bob 0/1"}},
      {"a line of three pieces",
       "Ann defeated Bob\n" + std::string(20050, 'x') + "\nCy defeated Ann\n",
       "",
       "5" + saved + "Cy defeated Ann",
       {"Ann 1/1", "Bob 0/1", "Cy 1/0"}},
      {"a piece that ends in a kill",
       std::string(9999, 'x') + "Ann defeated Bob\n",
       "",
       "2" + saved + "Ann defeated Bob",
       {"Ann 1/0", "Bob 0/1"}},
      {"a line of 9999: a piece and an empty line",
       std::string(9999, 'x') + "\nAnn defeated Bob\n",
       "",
       "3" + saved + "Ann defeated Bob",
       {"Ann 1/0", "Bob 0/1"}},
      {"an unfinished last line",
       "Ann defeated Bob\nCy defeated Dee",
       "",
       "1" + saved + "Ann defeated Bob",
       {"Ann 1/0", "Bob 0/1"}},
      {"an unfinished long last line",
       "Ann defeated Bob\n" + std::string(12000, 'x'),
       "",
       "1" + saved + "Ann defeated Bob",
       {"Ann 1/0", "Bob 0/1"}},
      {"names longer than a list keeps",
       std::string(45, 'n') + " defeated " + std::string(45, 'm') + "\n",
       "",
       "1" + saved + std::string(45, 'n') + " defeated " + std::string(45, 'm'),
       {std::string(43, 'n') + " 1/0", std::string(43, 'm') + " 0/1"}},
      {"resumed after the first line",
       "Ann defeated Bob\nCy defeated Ann\nAnn defeated Cy\n",
       "1\n0\nAnn defeated Bob",
       "3" + saved + "Ann defeated Cy",
       {"Cy 1/1", "Ann 1/1"}},
      {"a kill by the empty name alone, resumed",
       "Ann defeated Bob\ndefeated \nCy defeated Ann\n",
       "1\n0\nAnn defeated Bob",
       "3" + saved + "Cy defeated Ann",
       {" 1/0", "Cy 1/0", "Ann 0/1"}},
  };
  const size_t sizes[] = {1, 2, 3, 5, 7, 16, 17, 18, 33, 64, 9999, 10000};
  for (const Case& c : cases) {
    for (size_t bytes : sizes) {
      // Read whole, and in two halves side by side.
      for (int64_t split : {kNeverSplit, int64_t{1}}) {
        SCOPED_TRACE(testing::Message() << c.what << ", windows of " << bytes
                                        << ", halves from " << split);
        writeInputs(c.log, c.status);
        const scanResult scanned = scanOnce(killMsg("msg.txt"), bytes, split);
        EXPECT_EQ(c.staged, scanned.staged);
        EXPECT_EQ(c.players, scanned.master);
        EXPECT_EQ(c.players, scanned.daily);
      }
    }
  }
}

// The scan passes a line to the matcher only when the filter finds a place
// in it, taking the log 64 bytes at a time: a first text that stands
// across those steps, after the 100th character, or on a line that follows
// a passing one must come out as matching each line alone does.
TEST_F(scanTest, FilteredScanCreditsWhatEachLineMatches) {
  std::string log;
  for (size_t pad = 0; pad < 140; ++pad) {
    const std::string name = std::to_string(pad) + std::string(pad, 'x');
    log += name + " defeated Bob\n";
    log += name + " says: gg\n";
    log += std::string(pad, ' ') + "defeated " + name + "\n";
  }
  writeInputs(log, "");
  const killMsg templates("msg.txt");
  const pieceByPiece expected = matchEachPiece(templates, log);
  for (size_t bytes : {size_t{7}, size_t{64}, size_t{65}, size_t{1} << 20}) {
    SCOPED_TRACE(testing::Message() << "windows of " << bytes);
    writeFile("status.txt", "");
    const scanResult scanned = scanOnce(templates, bytes, bytes);
    EXPECT_EQ(expected.players, scanned.master);
    EXPECT_EQ("420\n", scanned.staged.substr(0, 4));
  }
}

// Random logs made of kill wording, blanks and newlines, against templates
// that share beginnings, end with a second text or another delimiter: the
// scan, which takes the log a chunk at a time and matches only the lines its
// filter passes, from the places it passed, must credit exactly what
// matching each piece of the log alone credits, and count and keep the same
// last line, whether it reads the log whole or in two halves side by side.
// Lines run past the 100 characters that take part, across chunks, and past
// a piece.
TEST_F(scanTest, ChunkedScanEqualsMatchingEachPiece) {
  const std::string templatesText =
      "[name2] was killed by [name1]\n"
      "[name1] killed [name2] with a rail\n"
      "[name1] killed [name2]\n"
      "[name1] kil [name2]'s ghost\n"
      "[name2] was [name1]\n";
  const char* const words[] = {
      "was",         "killed",  "kil",      "by",    "Ann",   "Mr Bob",
      "with a rail", "s ghost", "'",        "wa",    "ki",    "k",
      "w",           "\r",      "\xff\xfe", "says:", "killer"};
  std::mt19937 random(20261215);
  writeFile("msg.txt", templatesText);
  const killMsg templates("msg.txt");
  ASSERT_TRUE(firstTextFilter(templates).active());
  for (int round = 0; round < 300; ++round) {
    std::string log;
    const int lines = static_cast<int>(random() % 40);
    for (int line = 0; line < lines; ++line) {
      if (random() % 40 == 0) {
        log += std::string(9990 + random() % 30, 'x');  // about a piece
      } else if (random() % 10 == 0) {
        log += std::string(random() % 120, random() % 2 ? ' ' : 'y');
      }
      const int parts = static_cast<int>(random() % 9);
      for (int part = 0; part < parts; ++part) {
        log += words[random() % std::size(words)];
        if (random() % 4 != 0) log += ' ';
      }
      if (random() % 8 == 0) {
        log += std::string(100 + random() % 200, 'z');  // a long tail
      }
      log += '\n';
    }
    if (random() % 3 == 0) log += "Ann killed Bob";  // unfinished
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ": " << printable(log.substr(0, 400)));

    writeFile("log.txt", log);
    ASSERT_TRUE(setModificationTime("log.txt", kLogTime));
    // Rewrite rules in one round of four: each half of a log read in two
    // runs rules of its own.
    std::optional<rewriteRules> rules;
    std::optional<rewriteRules> referenceRules;
    if (round % 4 == 1) {
      std::string error;
      const char* const text =
          "s/  */ /g\n/says:/d\ns/^x+//\ns/kil /killed /\n";
      ASSERT_TRUE(rules.emplace().compile(text, error)) << error;
      ASSERT_TRUE(referenceRules.emplace().compile(text, error)) << error;
    }
    const pieceByPiece expected = matchEachPiece(
        templates, log, referenceRules ? &*referenceRules : nullptr);
    const size_t bytes = round % 2 ? size_t{1} << 20 : 1 + random() % 200;
    // Two halves side by side in two rounds of three.
    const int64_t split = round % 3 == 0 ? kNeverSplit : 1 + random() % 400;
    writeFile("status.txt", "");
    // The halves one after the other, as without a thread, in one round of
    // five.
    const scanResult scanned = scanOnce(
        templates, bytes, split, rules ? &*rules : nullptr, round % 5 != 2);
    EXPECT_EQ(expected.players, scanned.master);
    EXPECT_EQ(expected.players, scanned.daily);
    EXPECT_EQ(std::to_string(expected.count) + "\n" + std::to_string(kLogTime) +
                  "\n" + expected.last,
              scanned.staged);
  }
}

// --- ratings ----------------------------------------------------------------

// A log of kills among a few players, some of whom kill far more often, with
// deaths by the world between them and names in changing case.
std::string ratedLog(std::mt19937& random, int lines) {
  const char* const names[] = {"Ann", "Bob", "Cy",  "Dee", "Eve",  "Fay",
                               "Gus", "Hal", "Ida", "Jo",  "Bot1", "ann2"};
  std::uniform_int_distribution<int> pick(0, 11);
  std::string log;
  for (int i = 0; i < lines; ++i) {
    const int roll = pick(random);
    std::string killer = names[roll < 6 ? roll % 3 : pick(random)];
    const std::string victim = names[pick(random)];
    if (roll == 7) {
      log += victim + " fell to their death\n";  // moves no points
    } else {
      if (roll == 9) killer[0] = static_cast<char>(killer[0] ^ 0x20);
      log += killer + " defeated " + victim + "\n";
    }
  }
  return log;
}

// The ratings the lines of "log" give, each kill in turn, players by their
// the names "nameFor" gives them (capitals folded), or "" for an ignored
// one.
std::map<std::string, playerRecord> rateInTurn(
    const std::string& log,
    const std::function<std::string(std::string)>& nameFor) {
  std::map<std::string, playerRecord> rated;
  forEachPieceOf(log, kLogPieceLength, [&](std::string_view piece) {
    const std::string line(withoutNewline(piece));
    const size_t wording = line.find(" defeated ");
    if (wording == std::string::npos) {
      // A fall: the player is on the list, the ratings stay.
      const std::string victim = nameFor(line.substr(0, line.find(' ')));
      if (!victim.empty()) rated[victim];
      return;
    }
    const std::string killer = nameFor(line.substr(0, wording));
    const std::string victim = nameFor(line.substr(wording + 10));
    if (killer.empty() || victim.empty()) return;
    rateKill(rated[killer], rated[victim]);
  });
  return rated;
}

// The kills of a log are rated in log order however the scan reads it:
// whole, in small windows, in two halves side by side or one after the
// other, and in several runs that each resume where the last one stopped;
// with the name rules too, applied before the ratings.
TEST_F(scanTest, RatesKillsInLogOrderHoweverTheLogIsRead) {
  std::mt19937 random(20261216);
  const std::string log = ratedLog(random, 4000);
  struct Case {
    const char* what;
    size_t windowBytes;
    int64_t splitBytes;
    bool sideThread;
    int runs;  // the log is read in this many runs, a part in each
    bool names;
  };
  const Case cases[] = {
      {"whole", size_t{1} << 20, kNeverSplit, true, 1, false},
      {"small windows", 37, kNeverSplit, true, 1, false},
      {"two halves side by side", size_t{1} << 20, 1, true, 1, false},
      {"two halves in turn", 53, 1, false, 1, false},
      {"three runs", size_t{1} << 20, 1, true, 3, false},
      {"name rules, whole", size_t{1} << 20, kNeverSplit, true, 1, true},
      {"name rules, two halves", 41, 1, true, 1, true},
      {"name rules, three runs", size_t{1} << 20, 1, true, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("msg.txt",
              "[name1] defeated [name2]\n[name2] fell to their death\n");
    writeFile("status.txt", "");
    const killMsg templates("msg.txt");
    nameRules rules;
    std::string error;
    ASSERT_TRUE(rules.compileIgnore("Bot[0-9]+\n", error)) << error;
    ASSERT_TRUE(rules.compileAliases("Ann\tann2\n", error)) << error;
    playerList master;
    playerList daily;
    // Each run reads a part of the log, ending at a line's end.
    std::string written;
    for (int run = 1; run <= c.runs; ++run) {
      size_t end =
          log.size() * static_cast<size_t>(run) / static_cast<size_t>(c.runs);
      end = log.rfind('\n', end - 1) + 1;
      written = log.substr(0, end);
      writeFile("log.txt", written);
      ASSERT_TRUE(setModificationTime("log.txt", kLogTime + run));
      serverLog server("log.txt", "status.txt");
      server.setWindowBytesForTesting(c.windowBytes);
      server.setSplitBytesForTesting(c.splitBytes);
      if (!c.sideThread) server.setNoThreadForTesting();
      server.rateKills(true);
      server.process(templates, master, daily, nullptr,
                     c.names ? &rules : nullptr);
      commitFiles({&server.pendingStatus()});
    }
    ASSERT_EQ(log, written);
    const auto expected = rateInTurn(log, [&](std::string name) {
      for (char& letter : name) letter = foldCase(letter);
      if (!c.names) return name;
      if (name.starts_with("bot")) return std::string();
      return name == "ann2" ? std::string("ann") : name;
    });
    int64_t sum = 0;
    for (const auto& [name, player] : expected) {
      SCOPED_TRACE(name);
      const playerRecord* record = master.find(name);
      ASSERT_NE(nullptr, record);
      EXPECT_EQ(ratingText(player.rating), ratingText(record->rating));
      sum += record->rating;
    }
    EXPECT_EQ(kStartRating * static_cast<int64_t>(master.size()), sum);
    EXPECT_EQ(static_cast<int32_t>(expected.size()), master.size());
  }
}

// Without ratings no kill is noted, and every player keeps the start value.
TEST_F(scanTest, AScanThatDoesNotRateLeavesEveryRatingAlone) {
  writeInputs("Ann defeated Bob\nAnn defeated Bob\n", "");
  playerList master;
  playerList daily;
  serverLog server("log.txt", "status.txt");
  server.process(killMsg("msg.txt"), master, daily);
  ASSERT_EQ(2, master.size());
  for (const playerRecord* r = master.first(); r != nullptr; r = r->next) {
    EXPECT_EQ(kStartRating, r->rating);
  }
}

// A stretch that meets more spellings than two to a word can number notes
// those kills in a longer form, in log order all the same, also where a
// pair of each form follows the other and across the blocks of the record.
TEST_F(scanTest, RatesKillsAmongMoreNamesThanAWordPacks) {
  std::string log;
  // 70,000 names, each first met as a victim of Ann.
  for (int i = 0; i < 70000; ++i)
    log += "Ann defeated " + numbered("N", i) + "\n";
  // Kills between old and new names, and among the newest, mixed: some
  // 2.7 words a kill, more than the million words of one block.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> any(0, 69999);
  std::uniform_int_distribution<int> late(65530, 69999);
  for (int i = 0; i < 380000; ++i) {
    const int killer = i % 3 == 0 ? any(random) : late(random);
    const int victim = i % 2 == 0 ? any(random) : late(random);
    log += numbered("N", killer) + " defeated " + numbered("N", victim) + "\n";
  }
  writeInputs(log, "");
  playerList master;
  playerList daily;
  serverLog server("log.txt", "status.txt");
  server.setSplitBytesForTesting(kNeverSplit);
  server.rateKills(true);
  server.process(killMsg("msg.txt"), master, daily);
  const auto expected = rateInTurn(log, [](std::string name) {
    for (char& letter : name) letter = foldCase(letter);
    return name;
  });
  ASSERT_EQ(static_cast<int32_t>(expected.size()), master.size());
  int wrong = 0;
  for (const auto& [name, player] : expected) {
    const playerRecord* record = master.find(name);
    ASSERT_NE(nullptr, record) << name;
    wrong += record->rating != player.rating;
  }
  EXPECT_EQ(0, wrong);
}

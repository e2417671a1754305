// Kill-message templates: one template line parsed, and the file read in
// pieces, in order, from a file or from text.
#include "killmsg.h"

#include <iterator>
#include <string>

#include "errorlog.h"
#include "testutil.h"

namespace {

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

// Where the weapon stands, what ends it, and the faults of its tags.
TEST(killTemplateTest, PlacesTheWeaponAndItsHeadshotMarker) {
  constexpr auto none = weaponPlace::none;
  constexpr auto afterFirst = weaponPlace::afterFirst;
  constexpr auto afterSecond = weaponPlace::afterSecond;
  struct Case {
    std::string line;
    weaponPlace weapon;
    std::string firstText = "";
    std::string secondText = "";
    int weaponOffset = 0;
    char headshotDelimiter = '\0';
    std::string fault = "";
  };
  const std::string endsTemplate =
      "[weapon] ends a template, or one character and [headshot] do";
  const std::string afterNames = "[weapon] follows the names and their wording";
  const std::string headshotFirst =
      "[headshot] follows [weapon] and one character";
  const Case cases[] = {
      // The character before the tag is dropped, as before a second name.
      {"[name1] killed [name2] with [weapon]", afterSecond, "killed", "with",
       6},
      {"[name1] killed [name2] by:[WEAPON] [Headshot]", afterSecond, "killed",
       "by", 4, ' '},
      {"[name1] killed [name2]|[weapon]|[headshot]", afterSecond, "killed", "",
       1, '|'},
      {"[name1] killed [name2] " + std::string(90, 'w') + "[weapon]",
       afterSecond, "killed", std::string(80, 'w'), 91},
      {"[name2] died by [weapon]", afterFirst, "died by"},
      {"[name1] scored\t[weapon] [headshot]", afterFirst, "scored", "", 0, ' '},
      // Other tags stay wording.
      {"[name1] hit [name2] in [the] end", none, "hit", "in [the] end"},
      {"[weapon] killed [name2]", none, "", "", 0, '\0', afterNames},
      {"[name1][weapon]", none, "", "", 0, '\0', afterNames},
      {"[name2] [weapon]", none, "", "", 0, '\0',
       "a wording stands between the first name and [weapon]"},
      {"[name1] killed [name2][weapon]", none, "", "", 0, '\0',
       "a character after the second name's tag ends that name"},
      {"[name1] killed [name2] with [weapon] now", none, "", "", 0, '\0',
       endsTemplate},
      {"[name1] killed [name2] with [weapon]  [headshot]", none, "", "", 0,
       '\0', endsTemplate},
      {"[name1] killed [name2] with [weapon] [headshot].", none, "", "", 0,
       '\0', endsTemplate},
      {"[name1] killed [name2] with [weapon] [weapon]", none, "", "", 0, '\0',
       endsTemplate},
      {"[name1] killed [name2] [headshot]", none, "", "", 0, '\0',
       headshotFirst},
      {"[name1] killed [name2] [headshot] [weapon]", none, "", "", 0, '\0',
       headshotFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.line));
    killTemplate parsed;
    std::string fault;
    ASSERT_EQ(c.fault.empty(), killMsg::parseLine(c.line, parsed, &fault));
    EXPECT_EQ(c.fault, fault);
    if (!c.fault.empty()) continue;
    EXPECT_EQ(c.weapon, parsed.weapon);
    EXPECT_EQ(c.firstText, parsed.firstText);
    EXPECT_EQ(c.secondText, parsed.secondText);
    EXPECT_EQ(c.weaponOffset, parsed.weaponOffset);
    EXPECT_EQ(c.headshotDelimiter, parsed.headshotDelimiter);
  }
}

class killMsgTest : public tempDirTest {};

// A misplaced weapon tag ends the program with its line, the first such
// line of the file, even where other lines give templates.
TEST_F(killMsgTest, MisplacedWeaponTagsAreFatalWithTheirLine) {
  writeFile("msg.txt",
            "[name1] killed [name2] with [weapon]\n"
            "not a template\n"
            "[name1] shot [name2] [weapon] twice\n"
            "[name2] [headshot]\n");
  const fatalError error = thrownFatal([] { killMsg("msg.txt"); });
  EXPECT_EQ(errorKind::badTemplate, error.kind);
  EXPECT_EQ("msg.txt", error.path);
  EXPECT_EQ(
      "msg.txt line 3: [weapon] ends a template, or one character and "
      "[headshot] do",
      error.message);
  EXPECT_FALSE(killMsg::fromText("[name1] killed [name2]\n").namesWeapons());
  EXPECT_TRUE(killMsg::fromText("[name1] killed [name2]\n[name2] died by "
                                "[weapon]\n")
                  .namesWeapons());
}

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
      {1, "defeated", '\0', ""},  // the carriage return ends the line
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

// A kill-message file saved with Windows line ends gives exactly the
// templates, line numbers and rejected lines of the same file with Unix
// ones: whatever its lengths, even where a piece of 99 characters is cut
// right before a newline, and with a last line without a newline.
TEST_F(killMsgTest, WindowsLineEndsGiveTheTemplatesOfUnixOnes) {
  const std::string hit = "[name1] hit [name2] with ";
  auto lineOf = [&](size_t length) {
    return hit + std::string(length - hit.size(), 'r');
  };
  struct Case {
    const char* what;
    std::string text;  // with Unix line ends
    size_t templates;
    size_t rejected;
  };
  const Case cases[] = {
      {"two kinds", "[name1] killed [name2]\n[name2] was killed by [name1]\n",
       2, 0},
      {"a second text", "[name1] hit [name2] with a rail\n", 1, 0},
      {"a second delimiter last", "[name1] killed [name2]:\n", 1, 0},
      {"no last newline", "[name2] died\n[name1] killed [name2]", 2, 0},
      {"blank and faulty lines",
       "\n \t\nnot a template\n[name1] x [name2]\n[broken\n", 1, 2},
      {"97 characters", lineOf(97) + "\n[name2] died\n", 2, 0},
      {"98 characters: cut before the newline", lineOf(98) + "\n[name2] died\n",
       2, 0},
      {"98 characters last", lineOf(98), 1, 0},
      {"99 characters", lineOf(99) + "\n[name2] died\n", 2, 0},
      {"150 characters: two pieces", lineOf(150) + "\n[name2] died\n", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("unix.txt", c.text);
    writeFile("windows.txt", withWindowsLineEnds(c.text));
    const killMsg fromUnix("unix.txt");
    const killMsg fromWindows("windows.txt");
    ASSERT_EQ(c.templates, fromUnix.size());
    EXPECT_EQ(c.rejected, fromUnix.rejectedLines().size());
    ASSERT_EQ(fromUnix.size(), fromWindows.size());
    EXPECT_EQ(fromUnix.rejectedLines(), fromWindows.rejectedLines());
    for (auto a = fromUnix.begin(), b = fromWindows.begin();
         a != fromUnix.end(); ++a, ++b) {
      SCOPED_TRACE(printable(a->firstText + "|" + a->secondText));
      EXPECT_EQ(a->kind, b->kind);
      EXPECT_EQ(a->firstDelimiter, b->firstDelimiter);
      EXPECT_EQ(a->firstText, b->firstText);
      EXPECT_EQ(a->secondDelimiter, b->secondDelimiter);
      EXPECT_EQ(a->secondText, b->secondText);
      EXPECT_EQ(a->line, b->line);
    }
    // Read from text, the same.
    EXPECT_EQ(fromWindows.size(),
              killMsg::fromText(withWindowsLineEnds(c.text)).size());
  }
}

TEST_F(killMsgTest, MissingFileIsFatal) {
  const fatalError error = thrownFatal([] { killMsg("nowhere/msg.txt"); });
  EXPECT_EQ(errorKind::cannotRead, error.kind);
  EXPECT_EQ("nowhere/msg.txt", error.path);
  EXPECT_EQ("Cannot open nowhere/msg.txt", error.message);
}

}  // namespace

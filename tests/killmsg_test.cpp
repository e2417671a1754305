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

}  // namespace

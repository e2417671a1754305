// Tests of the name rules: the ignore patterns and the aliases, their faulty
// lines and files.
#include "namerules.h"

#include <string>
#include <string_view>
#include <vector>

#include "errorlog.h"
#include "testutil.h"

namespace {

bool ignores(const nameRules& rules, std::string_view name) {
  nameRules::matchSpace space;
  return rules.isIgnored(name, space);
}

TEST(nameRulesTest, APatternMustMatchTheWholeNameInAnyCase) {
  const nameRules rules = rulesOf(
      "# bots\n"
      "\n"
      "   # an indented comment\n"
      "\\[3arc\\].*\n"
      "bot[0-9]+\r\n"  // a file with Windows line ends
      "Ann Lee\n"
      "\xc9mile\n",  // a byte of another encoding
      "Big Bob\tbob\n");
  struct Case {
    const char* name;
    bool ignored;
  };
  const Case cases[] = {
      {"[3arc]Sarge", true}, {"[3ARC]sarge", true}, {"x[3arc]Sarge", false},
      {"Bot12", true},       {"BOT7", true},        {"Bot12x", false},
      {"Abbot12", false},    {"Ann Lee", true},     {"ann lee", true},
      {"Ann Leex", false},   {"Ann", false},        {"\xc9mile", true},
      {"\xe9mile", false},  // no case beyond ASCII
      {"", false},           {"Big Bob", false},    {"# bots", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ignored, ignores(rules, c.name));
  }
  EXPECT_TRUE(rules.ignoresAny());
  EXPECT_FALSE(rulesOf("").ignoresAny());
  EXPECT_FALSE(ignores(rulesOf("# only a comment\n"), "x"));
}

TEST(nameRulesTest, AnAliasOfAnIgnoredNameIsIgnored) {
  const nameRules rules = rulesOf("Epsilon.*\n", "Epsilon\tsch\tScho cky\n");
  EXPECT_TRUE(ignores(rules, "Epsilon"));
  EXPECT_TRUE(ignores(rules, "SCH"));
  EXPECT_TRUE(ignores(rules, "scho CKY"));
  EXPECT_FALSE(ignores(rules, "schocky"));
  nameRules::matchSpace space;
  EXPECT_EQ(std::nullopt, rules.nameFor("sch", space));
  EXPECT_EQ("schocky", rules.nameFor("schocky", space));
}

TEST(nameRulesTest, AnAliasLeadsToItsCanonicalNameWithCaseFolded) {
  const nameRules rules =
      rulesOf("",
              "# canonical, then aliases\n"
              "Epsilon .schocky\t.schocky\tschocky\n"
              "a:b=c|d\tx y:z\n"
              "Epsilon .schocky\tEps\n"  // a second line adds aliases
              "Ann\tANN\tAnnie\r\n"  // an alias that is the name in other case
              "\xc9mile\t\xe9mile\n");
  struct Case {
    const char* name;
    const char* canonical;
  };
  const Case cases[] = {
      {".schocky", "Epsilon .schocky"},
      {".SchOcky", "Epsilon .schocky"},
      {"schocky", "Epsilon .schocky"},
      {"eps", "Epsilon .schocky"},
      {"Epsilon .schocky", "Epsilon .schocky"},
      {"epsilon .schocky", "epsilon .schocky"},  // a name, not an alias
      {"X Y:Z", "a:b=c|d"},
      {"x y", "x y"},
      {"ANNIE", "Ann"},
      {"ANN", "ANN"},
      {"\xe9mile", "\xc9mile"},
      {"\xc9MILE", "\xc9MILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.canonical, rules.canonical(c.name));
  }
  // Names are cut to the length a list keeps, on both sides.
  const nameRules cut =
      rulesOf("", std::string(50, 'c') + "\t" + std::string(44, 'a') + "\n");
  EXPECT_EQ(std::string(43, 'c'), cut.canonical(std::string(43, 'A')));
}

TEST(nameRulesTest, FaultyLinesAreReportedWithTheirNumber) {
  struct Case {
    const char* what;
    bool aliases;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"unclosed group", false, "# bots\n(bot\n",
       "line 2: missing closing parenthesis at offset 4"},
      {"bad repeat", false, "ok\n\n*x\n",
       "line 3: quantifier does not follow a repeatable item at offset 0"},
      {"one name", true, "# x\nAnn\n",
       "line 2: a line is NAME<TAB>ALIAS, with more aliases after tabs"},
      {"blanks are no separator", true, "Ann  Annie\n",
       "line 1: a line is NAME<TAB>ALIAS, with more aliases after tabs"},
      {"an empty alias", true, "Ann\t\tAnnie\n", "line 1: an empty name"},
      {"a trailing tab", true, "Ann\tAnnie\t\n", "line 1: an empty name"},
      {"an empty canonical name", true, "\tAnnie\n", "line 1: an empty name"},
      {"two players' alias", true, "Ann\tAl\nBob\tAL\n",
       "line 2: 'AL' is an alias of 'Ann' already"},
      {"an alias with aliases", true, "Ann\tAl\nal\tAlly\n",
       "line 2: 'al' is an alias and cannot have aliases"},
      {"a name as an alias", true, "Ann\tAl\nBob\tANN\n",
       "line 2: 'ANN' has aliases and cannot be one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nameRules rules;
    std::string error;
    EXPECT_FALSE(c.aliases ? rules.compileAliases(c.text, error)
                           : rules.compileIgnore(c.text, error));
    EXPECT_EQ(c.error, error);
    // What a faulty text gave is dropped.
    EXPECT_FALSE(rules.ignoresAny());
    EXPECT_FALSE(rules.hasAliases());
  }
}

class nameRulesFileTest : public tempDirTest {};

TEST_F(nameRulesFileTest, FaultyFilesEndTheProgram) {
  writeFile("ignore.txt", "# bots\nbot[\n");
  writeFile("aliases.txt", "Ann\tAl\nAl\tBob\n");
  struct Case {
    bool aliases;  // else the ignore file
    const char* path;
    errorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {false, "missing.txt", errorKind::cannotRead, "Cannot open missing.txt"},
      {true, "missing.txt", errorKind::cannotRead, "Cannot open missing.txt"},
      {false, "ignore.txt", errorKind::badNameRule,
       "ignore.txt line 2: missing terminating ] for character class at "
       "offset 4"},
      {true, "aliases.txt", errorKind::badNameRule,
       "aliases.txt line 2: 'Al' is an alias and cannot have aliases"},
      // A directory is no file.
      {false, ".", errorKind::cannotRead, "Cannot open ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    nameRules rules;
    const fatalError error = thrownFatal([&] {
      if (c.aliases) {
        rules.readAliases(c.path);
      } else {
        rules.readIgnore(c.path);
      }
    });
    EXPECT_EQ(c.kind, error.kind);
    EXPECT_EQ(c.path, error.path);
    EXPECT_EQ(c.message, error.message);
  }
}

// Ignore and aliases files saved with Windows line ends hold the rules of
// the same files with Unix ones: the same names ignored and the same
// aliases, and a faulty line reported at the same number.
TEST_F(nameRulesFileTest, WindowsLineEndsGiveTheRulesOfUnixOnes) {
  const std::string ignore = "# bots\n\nbot[0-9]+\n\\[3arc\\].*\nAnn Lee";
  const std::string aliases =
      "# canonical, then aliases\n"
      "Epsilon .schocky\t.schocky\tschocky\n"
      "Big Bob\tbob\tBobby";
  struct Name {
    const char* name;
    bool ignored;
    const char* canonical;
  };
  const Name names[] = {
      {"Bot12", true, "Bot12"},        {"[3arc]Sarge", true, "[3arc]Sarge"},
      {"ann lee", true, "ann lee"},    {"schocky", false, "Epsilon .schocky"},
      {"BOBBY", false, "Big Bob"},     {"Bobby\r", false, "Bobby\r"},
      {"Ann Leex", false, "Ann Leex"},
  };
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "Windows line ends" : "Unix line ends");
    writeFile("ignore.txt", windows ? withWindowsLineEnds(ignore) : ignore);
    writeFile("aliases.txt", windows ? withWindowsLineEnds(aliases) : aliases);
    nameRules rules;
    rules.readIgnore("ignore.txt");
    rules.readAliases("aliases.txt");
    for (const Name& n : names) {
      SCOPED_TRACE(printable(n.name));
      EXPECT_EQ(n.ignored, ignores(rules, n.name));
      EXPECT_EQ(n.canonical, rules.canonical(n.name));
    }
  }

  struct Faulty {
    bool aliases;  // else the ignore file
    const char* text;
    const char* message;
  };
  const Faulty faults[] = {
      {false, "ok\n\n*x\n",
       "rules.txt line 3: quantifier does not follow a repeatable item at "
       "offset 0"},
      {true, "Ann\tAnnie\t\n", "rules.txt line 1: an empty name"},
      {true, "# x\nAnn\tAl\nBob\tAL",
       "rules.txt line 3: 'AL' is an alias of 'Ann' already"},
  };
  for (const Faulty& f : faults) {
    for (bool windows : {false, true}) {
      SCOPED_TRACE(printable(f.text) + (windows ? " (Windows)" : ""));
      writeFile("rules.txt", windows ? withWindowsLineEnds(f.text) : f.text);
      nameRules rules;
      const fatalError error = thrownFatal([&] {
        if (f.aliases) {
          rules.readAliases("rules.txt");
        } else {
          rules.readIgnore("rules.txt");
        }
      });
      EXPECT_EQ(f.message, error.message);
    }
  }
}

}  // namespace

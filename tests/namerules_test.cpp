// Tests of the name rules: the ignore patterns and the aliases, their faulty
// lines and files.
#include "namerules.h"

#include <string>
#include <string_view>
#include <vector>

#include "errorlog.h"
#include "ignoreindex.h"
#include "pcre2owned.h"
#include "players.h"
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

// Whether "pattern" matches the whole of "name", caseless, as the library
// matches it with its own limits, which are far above the rules' own.
bool matchesUnlimited(const std::string& pattern, const std::string& name) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  codePointer compiled(pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
      PCRE2_NEVER_UTF | PCRE2_CASELESS | PCRE2_ANCHORED | PCRE2_ENDANCHORED,
      &code, &offset, nullptr));
  EXPECT_TRUE(compiled) << pattern;
  if (!compiled) return false;
  matchDataPointer match(pcre2_match_data_create(1, nullptr));
  const int found =
      pcre2_match(compiled.get(), reinterpret_cast<PCRE2_SPTR>(name.data()),
                  name.size(), 0, 0, match.get(), nullptr);
  EXPECT_TRUE(found >= 0 || found == PCRE2_ERROR_NOMATCH) << pattern;
  return found >= 0;
}

// Ordinary patterns, the kinds the index files them by (a literal, a first
// byte, a required byte, nothing) and the kinds its reader gives up on.
const std::vector<std::string> kOrdinaryPatterns = {
    "\\[3arc\\].*",  "Bot[0-9]+",
    "bot",           ".*bot.*",
    "[a-z]+_bot",    "(bot|cpu)[0-9]*",
    "x(bot)?y",      "ab{2,3}c.*",
    "ab{0,2}cd",     "a+bc",
    "Ann Lee",       ".*a.*b.*c.*x",
    "(?i)UnNamed.*", "(?-i)Zed",
    "\\QTag|\\E.*",  "[[:digit:]]{3}",
    "\\x41nn",       "(a)\\1nn",
    "[]x]yz.*",      "player( number)? [0-9]+",
    "\\d+ ?kills",   "(?:ab)+cd",
    "ab*",           "\\bzz\\b.*",
    "clan-?tag.*",   "xyz{0,2}abc",
    "bigg*bob",
};
const std::vector<std::string> kOrdinaryNames = {
    "[3arc]Sarge",
    "[3ARC]",
    "Bot12",
    "bot",
    "BOT",
    "xbotx",
    "Abbot",
    "my_bot",
    "MY_BOT",
    "cpu7",
    "Bot",
    "xy",
    "xboty",
    "xBOTy",
    "abbc",
    "abbbcd",
    "abcd",
    "abbbbcd",
    "acd",
    "aaabc",
    "abc",
    "Ann Lee",
    "ann lee",
    "alpha bravo charlie x",
    "abcxy",
    "unnamed player",
    "UNNAMED",
    "Zed",
    "zed",
    "Tag|",
    "TAG|x",
    "123",
    "12",
    "Ann",
    "aann",
    "]yz",
    "xyz",
    "player 7",
    "Player Number 12",
    "player number",
    "10 kills",
    "10kills",
    "ababcd",
    "abcd",
    "a",
    "abbb",
    "zz",
    "zz top",
    "",
    "bo",
    "clantag",
    "CLAN-TAG x",
    "xyabc",
    "xyzzabc",
    "bibob",
    "bigbob",
};

TEST(nameRulesTest, VerdictsAreTheUnlimitedOnes) {
  // Each pattern alone, then all of them in one file: the index may leave a
  // pattern out for a name only when the pattern cannot match it.
  std::string all;
  for (const std::string& pattern : kOrdinaryPatterns) all += pattern + "\n";
  const nameRules together = rulesOf(all);
  for (const std::string& name : kOrdinaryNames) {
    SCOPED_TRACE("name \"" + name + "\"");
    bool any = false;
    for (const std::string& pattern : kOrdinaryPatterns) {
      SCOPED_TRACE("pattern " + pattern);
      const bool expected = matchesUnlimited(pattern, name);
      EXPECT_EQ(expected, ignores(rulesOf(pattern + "\n"), name));
      // The interpreter, for a machine without JIT, under its own limits.
      EXPECT_EQ(expected, ignores(rulesOf("(*NO_JIT)" + pattern + "\n"), name));
      any = any || expected;
    }
    EXPECT_EQ(any, ignores(together, name));
  }
  EXPECT_TRUE(together.gaveUp().empty());
}

TEST(nameRulesTest, APatternThatGivesUpKeepsTheNameAndCountsIt) {
  // Nested repeats try every split of a long run of letters.
  const std::string letters(kMaxNameLength, 'q');
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> names;
    std::vector<bool> ignored;
    std::vector<patternGaveUp> gaveUp;
  };
  const Case cases[] = {
      {"machine code",
       "# bots\n([a-z]+)*[0-9]{6}\n",
       {letters, "abc123456", letters.substr(0, 30) + "x", "Ann"},
       {false, true, false, false},
       {{2, 2}}},
      {"the interpreter",
       "(*NO_JIT)([a-z]+)*[0-9]{6}\n",
       {letters, "abc123456", letters},
       {false, true, false},
       {{1, 2}}},
      {"another pattern still ignores the name",
       "([a-z]+)*[0-9]{6}\n(q|r)+\n",
       {letters, "abc"},
       {true, false},
       {{1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const nameRules rules = rulesOf(c.file);
    ASSERT_EQ(c.names.size(), c.ignored.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      SCOPED_TRACE(c.names[i]);
      EXPECT_EQ(c.ignored[i], ignores(rules, c.names[i]));
    }
    const std::vector<patternGaveUp> gaveUp = rules.gaveUp();
    ASSERT_EQ(c.gaveUp.size(), gaveUp.size());
    for (size_t i = 0; i < gaveUp.size(); ++i) {
      EXPECT_EQ(c.gaveUp[i].line, gaveUp[i].line);
      EXPECT_EQ(c.gaveUp[i].names, gaveUp[i].names);
    }
  }
}

TEST(nameRulesTest, ALiteralIsReadOnlyWhereEveryMatchHoldsIt) {
  struct Case {
    const char* pattern;
    const char* literal;
  };
  const Case cases[] = {
      {"\\[3arc\\].*", "[3arc]"},
      {"Bot[0-9]+", "bot"},
      {".*BIG bob.*", "big bob"},
      {"ab+c", "ab"},       // the b's after the first may be many
      {"abc?d", "ab"},      // c may be missing
      {"abc*def", "def"},   // the longest run
      {"ab{2}cde", "cde"},  // a counted repeat ends the run
      {"abc{0,3}", "ab"},
      {"x(bot)?yz", "yz"},  // nothing inside a group
      {"(?:abc)def", "def"},
      {"a\\.b\\.c", "a.b.c"},
      {"\\d+abc\\b", "abc"},
      {"[]abc]xyz", "xyz"},  // a "]" first belongs to the class
      {"[[:alpha:]]xyz", "xyz"},
      {"\xc9mile", "\xc9mile"},  // no case beyond ASCII
      // Texts the reader gives up on.
      {"bot|cpu", ""},
      {"(?i)bot", ""},
      {"(?x)b o t", ""},
      {"\\Qa|b\\Ebot", ""},
      {"\\x41bot", ""},
      {"(*NO_JIT)bot", ""},
      {"(?<n>a)bot", ""},
      {"bot{x}", ""},
      {"a(b", ""},
      {"[abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.literal, requiredLiteral(c.pattern));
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

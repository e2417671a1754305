// Rewrite rules: the rules file's syntax, its error messages, and what the
// rules make of log lines.
#include "rewrite.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testutil.h"

namespace {

// rewrite(): compiles "rules" (which must be good) and runs them on "line";
// "(dropped)" for a dropped line.
std::string rewrite(const std::string& rules, const std::string& line) {
  rewriteRules compiled;
  std::string error;
  // EXPECT is used because gtest's ASSERT macros need a function that returns void. After a failed
  // compile the helper still goes on, so the test reports the compile error and then most likely a
  // wrong result as well.
  EXPECT_TRUE(compiled.compile(rules, error)) << error;
  std::optional<std::string_view> result = compiled.apply(line);
  // apply() gives a view, which may point into compiled or into the line, so its text is copied
  // before compiled is destroyed on return.
  return result ? std::string(*result) : "(dropped)";
}

TEST(rewriteRules, RewritesAndDropsAsTheRulesSay) {
  struct Case {
    const char* what;
    std::string rules;
    // A std::string rather than a C string, so that a case can carry a NUL byte in the middle:
    // std::string("a\0b", 3) keeps all three bytes.
    std::string line;
    std::string result;
  };
  const Case cases[] = {
      {"no rules", "", "Ann killed Bob", "Ann killed Bob"},
      {"comments and blank lines", "# a comment\n\n   # indented\n \t\n", "x",
       "x"},
      {"first match only", "s/a/b/", "aaa", "baa"},
      {"every match with g", "s/a/b/g", "aaa", "bbb"},
      {"case ignored with i", "s/A/b/gi", "aAa", "bbb"},
      {"case matters without i", "s/A/b/", "aaa", "aaa"},
      {"groups by number and by name",
       "s/(\\w+) killed (?<victim>\\w+)/${victim} fell to $1/",
       "Ann killed Bob", "Bob fell to Ann"},
      {"a group beyond 9", "s/(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)/$10$1/",
       "abcdefghij", "ja"},
      {"braces end a group's number or name", "s/(?<n>a)(b)/${n}x${2}0/", "ab",
       "axb0"},
      {"a name without braces", "s/(?<who>\\w+) left/$who quit/", "Ann left",
       "Ann quit"},
      {"a dollar sign", "s/x/$$/", "x", "$"},
      {"a rule that asks for no machine code", "s/(*NO_JIT)killed/fragged/",
       "Ann killed Bob", "Ann fragged Bob"},
      {"an unset group inserts nothing", "s/(a)|(b)/[$1$2]/", "b", "[b]"},
      {"tab, newline and backslash", "s/ /\\t\\n\\\\/", "a b", "a\t\n\\b"},
      {"other backslashes stand for themselves", "s/x/\\d/", "x", "\\d"},
      {"another delimiter", "s|a/b|c|", "a/b", "c"},
      {"an escaped delimiter is ordinary in the regex", "s|a\\|b|c|", "a|b",
       "c"},
      {"an escaped delimiter is ordinary in the replacement", "s|a|\\||", "a",
       "|"},
      {"an escaped letter delimiter", "sxa\\xbxcx", "axb", "c"},
      {"blanks after the flags", "s/a/b/g  \t", "aa", "bb"},
      {"a carriage return ends a rule", "s/a/b/\r\n", "a", "b"},
      {"drop a matching line", "/chat/d", "chat: Ann killed Bob", "(dropped)"},
      {"keep a line that does not match", "/chat/d", "Ann killed Bob",
       "Ann killed Bob"},
      {"drop a line that does not match", "/killed/!d", "Ann joined",
       "(dropped)"},
      {"blanks around the !", "/killed/ ! d ", "Ann joined", "(dropped)"},
      {"an address with another delimiter", "\\|Kill: |!d", "Item: 3",
       "(dropped)"},
      {"rules run in order on the rewritten line",
       "s/Ann/Bob/\ns/Bob/Cy/\n/Cy/!d", "Ann", "Cy"},
      {"a dropped line ends the rules", "/x/d\ns/x/y/", "x", "(dropped)"},
      // An empty match right after a match counts, as in Perl.
      {"an empty match with g", "s/b*/-/g", "abc", "-a--c-"},
      {"bytes that are no UTF-8", "s/\\xe9/e/", "Ren\xe9", "Rene"},
      {"a dot is one byte", "s/^.{3}//",
       "\xc3\xa9"
       "ab",
       "b"},
      {"a NUL byte in the line", "s/b/c/", std::string("a\0b", 3),
       std::string("a\0c", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // rewrite() compiles a new object for each case, so no case depends on what an earlier one
    // left behind.
    EXPECT_EQ(c.result, rewrite(c.rules, c.line));
  }
}

TEST(rewriteRules, AResultLongerThanTheLineGrowsItsRoom) {
  std::string line(9999, 'a');
  // Each a becomes four bytes, so 9999 bytes go in and 39996 come out: the result cannot fit in
  // room sized for the line.
  std::string result = rewrite("s/a/bbbb/g", line);
  EXPECT_EQ(std::string(4 * 9999, 'b'), result);
  // The room stays grown: a second long line gives the same.
  rewriteRules rules;
  std::string error;
  // Both rules double the text. The first turns 9999 a into 19998 b, and the second has to read
  // that grown result to make 39996 c.
  ASSERT_TRUE(rules.compile("s/a/bb/g\ns/b/cc/g", error));
  // One rules object takes both passes, and each view is compared within its own pass, before
  // apply() runs again.
  for (int i = 0; i < 2; ++i) {
    std::optional<std::string_view> out = rules.apply(line);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(std::string(4 * 9999, 'c'), *out);
  }
}

TEST(rewriteRules, ALineThatHitsTheMatchLimitIsDropped) {
  // Nested repeats on a line without the final character backtrack without
  // end; the line is dropped and the next one is rewritten as usual.
  rewriteRules rules;
  std::string error;
  // A run of 40 a can be split into groups of one or more in 2^39 ways, and the c after them makes
  // each split fail at the $. Without a limit on matching, the scan would hang on such a line.
  ASSERT_TRUE(rules.compile("s/^(a+)+$/x/", error));
  // The argument is a temporary that dies with this statement, so only has_value() is asked here
  // and no view into it is kept.
  EXPECT_FALSE(rules.apply(std::string(40, 'a') + "c").has_value());
  // The same object is used again, since a line that was given up must not spoil the next. Here
  // the a's reach the end, so the whole line is replaced by x.
  std::optional<std::string_view> next = rules.apply("aaa");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ("x", *next);
}

TEST(rewriteRules, AFaultyRuleGivesItsLineAndReason) {
  struct Case {
    std::string rules;
    std::string error;
  };
  const Case cases[] = {
      {"p/a/b/",
       "line 1: unknown command: a rule is s/REGEX/REPLACEMENT/FLAGS, "
       "/REGEX/d or /REGEX/!d"},
      {"# fine\n\ns/a/b/\nx",
       "line 4: unknown command: a rule is "
       "s/REGEX/REPLACEMENT/FLAGS, /REGEX/d or "
       "/REGEX/!d"},
      {"s/a/b", "line 1: unterminated s command"},
      {"s/a", "line 1: unterminated s command"},
      {"s", "line 1: a backslash, a newline or a blank cannot be a delimiter"},
      {"s a b ",
       "line 1: a backslash, a newline or a blank cannot be a "
       "delimiter"},
      {"s\\a\\b\\",
       "line 1: a backslash, a newline or a blank cannot be a delimiter"},
      {"s/a/b\\/", "line 1: unterminated s command"},
      {"s/a/b/gx", "line 1: unknown flag 'x' in s command"},
      {"s/a/b/g x", "line 1: unknown flag 'x' in s command"},
      {"s/a/b/p", "line 1: unknown flag 'p' in s command"},
      {"/a", "line 1: unterminated address regex"},
      {"\\|a", "line 1: unterminated address regex"},
      {"/a/", "line 1: expected d or !d after the address"},
      {"/a/p", "line 1: expected d or !d after the address"},
      {"/a/dd", "line 1: expected d or !d after the address"},
      {"/a/!", "line 1: expected d or !d after the address"},
      {"s/(a/b/", "line 1: missing closing parenthesis at offset 2"},
      {"/a)/d", "line 1: unmatched closing parenthesis at offset 1"},
      {"s/a{2,1}/b/",
       "line 1: numbers out of order in {} quantifier at offset 5"},
      {"s/(a)/$2/", "line 1: replacement: no group 2 in the regex"},
      {"s/(a)/${99999999999}/",
       "line 1: replacement: no group 99999999999 in the regex"},
      {"s/(?<n>a)/${m}/",
       "line 1: replacement: no group named 'm' in the regex"},
      {"s/(?<n>a)/$n_x/",
       "line 1: replacement: no group named 'n_x' in the regex"},
      {"s/(a)/${1/", "line 1: replacement: ${ without its }"},
      {"s/a/x$/",
       "line 1: replacement: a $ stands before $, a group number or a group "
       "name"},
      {"s/a/$-/",
       "line 1: replacement: a $ stands before $, a group number or a group "
       "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    rewriteRules rules;
    std::string error;
    EXPECT_FALSE(rules.compile(c.rules, error));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(0u, rules.size());
  }
}

// The traced rules end where the plain ones end: the same line, or the same
// drop.
TEST(rewriteRules, TracedRulesGiveWhatTheScansRulesGive) {
  const std::string rules =
      "s/\\t/ /g\n"
      "/^[0-9:]+ (Kill|Death): /!d\n"
      "s/^[0-9:]+ Death: (.*)$/$1 died/\n"
      "s/x*//g\n"
      "s/^[0-9:]+ Kill: (\\w+) (\\w+)$/$1 killed $2/\n"
      "/secret/d\n";
  // The first line becomes "Ann killed Bob" and the second "Cy died". The say line and the empty
  // one fall to the !d rule. The fourth has its tab turned into a blank, becomes "Ann killed
  // secret" and is dropped by the last rule. The sixth loses its x's first and ends like the
  // first.
  const char* const lines[] = {"1:00 Kill: Ann Bob",
                               "1:00 Death: Cy",
                               "1:00 say: hi",
                               "1:00 Kill: Ann\tsecret",
                               "",
                               "1:00 Kill: xxAnn Bobxx",
                               "1:00 Kill: Ann Bob\r"};
  // Two objects compiled from the same text, so the view that one returns is still good while the
  // other runs.
  rewriteRules plain;
  rewriteRules traced;
  std::string error;
  ASSERT_TRUE(plain.compile(rules, error)) << error;
  ASSERT_TRUE(traced.compile(rules, error)) << error;
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    std::optional<std::string_view> expected = plain.apply(line);
    int steps = 0;
    std::optional<std::string_view> got = traced.applyTraced(
        line, [&](const rewriteRules::ruleStep&) { ++steps; });
    // This has to stop the test on a mismatch, because the code below reads *got whenever expected
    // holds a line.
    ASSERT_EQ(expected.has_value(), got.has_value());
    if (expected) {
      EXPECT_EQ(*expected, *got);
      EXPECT_EQ(*expected != line, steps > 0);
    } else {
      // A drop is a step in itself, even when no rule rewrote the line before it.
      EXPECT_GT(steps, 0);
    }
  }
}

class rewriteFileTest : public tempDirTest {};

TEST_F(rewriteFileTest, ReadsLinesOfAnyLength) {
  // The first rule alone is 505 characters long. The second drops any line other than b, so a kept
  // "b" shows that both rules were read whole and in order.
  std::string longRule = "s/" + std::string(500, 'a') + "/b/\n/^b$/!d\n";
  writeFile("rules.txt", longRule);
  rewriteRules rules = rewriteRules::readFile("rules.txt");
  EXPECT_EQ(2u, rules.size());
  std::optional<std::string_view> out = rules.apply(std::string(500, 'a'));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ("b", *out);
}

// A rules file saved with Windows line ends holds the rules of the same file
// with Unix ones, at the same lines: each rewrites and drops the same lines,
// and a faulty one is reported alike.
TEST_F(rewriteFileTest, WindowsLineEndsGiveTheRulesOfUnixOnes) {
  struct Case {
    const char* what;
    std::string rules;  // with Unix line ends
    std::string line;
    std::string result;
  };
  // Each case puts the carriage return after something else: flags, a closing delimiter, trailing
  // blanks, the d of an address. The last case writes \r as an escape inside the regex, and that
  // one must survive: only the character at the line's end goes, so "a\rb" still becomes "a<CR>b".
  const Case cases[] = {
      {"a rule with flags", "s/a/b/g\n", "aaa", "bbb"},
      {"a replacement last", "# comment\n\ns/^(\\w+) killed/$1 fragged/\n",
       "Ann killed Bob", "Ann fragged Bob"},
      {"blanks after a rule", "s/x/y/  \n/y/!d\n", "x", "y"},
      {"an anchored end", "s/ by \\w+$//\n", "Ann killed Bob by MOD_RAIL",
       "Ann killed Bob"},
      {"a dropping address", "\\|Kill: |!d\ns/Kill: //\n", "Item: 3",
       "(dropped)"},
      {"a kept address", "\\|Kill: |!d\ns/Kill: //\n", "1:00 Kill: Ann",
       "1:00 Ann"},
      {"no last newline", "s/a/b/\ns/b/c/", "a", "c"},
      {"a rule of the very character", "s/\\r/<CR>/g\n", "a\rb", "a<CR>b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("unix.txt", c.rules);
    // Both files are written over for each case, so they must be read before the next case begins.
    writeFile("windows.txt", withWindowsLineEnds(c.rules));
    rewriteRules fromUnix = rewriteRules::readFile("unix.txt");
    rewriteRules fromWindows = rewriteRules::readFile("windows.txt");
    // Copies the view into a string, so that the result does not depend on how long the rules keep
    // their text.
    auto rewritten = [&c](rewriteRules& rules) {
      const std::optional<std::string_view> out = rules.apply(c.line);
      return out ? std::string(*out) : "(dropped)";
    };
    EXPECT_EQ(c.result, rewritten(fromUnix));
    EXPECT_EQ(c.result, rewritten(fromWindows));
    // Taken after both objects have run the same line, so that matched is compared as well as the
    // line number of each rule.
    const auto uses = fromUnix.uses();
    const auto windowsUses = fromWindows.uses();
    // Equal sizes are required first, as the loop indexes both lists by the length of one.
    ASSERT_EQ(uses.size(), windowsUses.size());
    for (size_t i = 0; i < uses.size(); ++i) {
      EXPECT_EQ(uses[i].line, windowsUses[i].line);
      EXPECT_EQ(uses[i].matched, windowsUses[i].matched);
    }
  }
  // The fault stands on the last line, which has no line end, after two lines that have Windows
  // ones. The regex is a lone "(", so the error is at offset 1, as it would be with Unix line
  // ends.
  writeFile("windows.txt",
            withWindowsLineEnds("# profile\ns/ok/fine/\ns/(/x/"));
  const fatalError faulty =
      thrownFatal([] { rewriteRules::readFile("windows.txt"); });
  EXPECT_EQ("windows.txt line 3: missing closing parenthesis at offset 1",
            faulty.message);
}

TEST_F(rewriteFileTest, AFileThatCannotBeReadOrHoldsAFaultEndsTheProgram) {
  writeFile("bad.txt", "# profile\ns/ok/fine/\ns/(/x/\n");
  // readFile() returns the rules themselves and reports failure by throwing a fatalError, which
  // thrownFatal() hands back for checking. No test step writes missing.txt.
  const fatalError missing =
      thrownFatal([] { rewriteRules::readFile("missing.txt"); });
  EXPECT_EQ(errorKind::cannotRead, missing.kind);
  EXPECT_EQ("Cannot open missing.txt", missing.message);
  const fatalError faulty =
      thrownFatal([] { rewriteRules::readFile("bad.txt"); });
  // The kind tells a file with a bad rule from one that cannot be opened. The message is the
  // file's name followed by the text compile() gives for the same fault.
  EXPECT_EQ(errorKind::badRewriteRule, faulty.kind);
  EXPECT_EQ("bad.txt line 3: missing closing parenthesis at offset 1",
            faulty.message);
}

}  // namespace

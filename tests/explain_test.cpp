// Explaining log lines: the rules that changed a line, the template that
// matched it and the names it credits, the closest template of a line that
// none fits, and the escapes that keep a line readable on a terminal.
#include "explain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "matcher.h"
#include "namerules.h"
#include "rewrite.h"
#include "testutil.h"

namespace {

// explainWith(): the explanation of "line" under kill messages "messages",
// rules "rules" (none when empty) and ignore patterns and aliases (none when
// empty), each of which must compile.
std::string explainWith(const std::string& messages, const std::string& line,
                        const std::string& rules = "",
                        const std::string& ignore = "",
                        const std::string& aliases = "") {
  const killMsg templates = killMsg::fromText(messages);
  std::optional<rewriteRules> compiled;
  std::string error;
  if (!rules.empty()) {
    compiled.emplace();
    EXPECT_TRUE(compiled->compile(rules, error)) << error;
  }
  std::optional<nameRules> names;
  if (!ignore.empty() || !aliases.empty()) {
    names.emplace();
    EXPECT_TRUE(names->compileIgnore(ignore, error)) << error;
    EXPECT_TRUE(names->compileAliases(aliases, error)) << error;
  }
  const lineExplainer explainer(templates, templateLines(messages),
                                compiled ? &*compiled : nullptr,
                                names ? &*names : nullptr);
  return explainer.explain(line);
}

TEST(explainTest, TemplateLinesAreNumberedAsTheFileHasThem) {
  // Skipped lines count; a line longer than a piece gives two templates of
  // one number; a carriage return before the newline is part of the line
  // end, as the templates are read.
  const std::string longLine =
      "[name1] " + std::string(95, 'a') + " [name2] hit [name3]\n";
  const std::string text = "\n# not a template\n[name1] killed [name2]\r\n" +
                           longLine + "[name2] died\n[broken";
  const std::vector<templateLine> lines = templateLines(text);
  const killMsg parsed = killMsg::fromText(text);
  ASSERT_EQ(parsed.size(), lines.size());
  struct Expected {
    int lineNumber;
    std::string text;
  };
  const Expected expected[] = {{3, "[name1] killed [name2]"},
                               {4, longLine.substr(0, 99)},
                               {4, longLine.substr(99, longLine.size() - 100)},
                               {5, "[name2] died"}};
  ASSERT_EQ(std::size(expected), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].lineNumber, lines[i].lineNumber);
    EXPECT_EQ(expected[i].text, lines[i].text);
  }
}

TEST(explainTest, EscapesKeepEveryByteVisibleAndSafe) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"Ann killed Bob", "Ann killed Bob"},
      {"a\\b \"q\"", "a\\\\b \\\"q\\\""},
      {"tab\there\r\n", "tab\\there\\r\\n"},
      {std::string("nul\0bell\a\x1b[31m\x7f", 15),
       "nul\\x00bell\\x07\\x1b[31m\\x7f"},
      {"Ren\xc3\xa9 \xe2\x98\x85 \xf0\x9f\x98\x80",
       "Ren\xc3\xa9 \xe2\x98\x85 \xf0\x9f\x98\x80"},
      {"Ren\xe9", "Ren\\xe9"},             // Windows-1252
      {"cut \xe2\x98", "cut \\xe2\\x98"},  // a cut character
      {"\xc0\xaf \xed\xa0\x80",
       "\\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, surrogate
      {"\xc2\x9b"
       "31m",
       "\\u{009b}31m"},  // a C1 control
      {"evil\xe2\x80\xaegnp.exe",
       "evil\\u{202e}gnp.exe"},  // a direction override
      {"\xef\xbb\xbfhidden\xe2\x80\x8b", "\\u{feff}hidden\\u{200b}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.shown, escapedText(c.text));
  }
}

// The whole explanation of a line that the rules rewrite and a template
// matches, and of one that a rule drops: each rule that acted is named by
// its line, the others are not.
TEST(explainTest, TellsEveryRuleThatActedAndTheTemplateThatMatched) {
  const std::string messages =
      "[name2] was killed by [name1]\n"
      "\n"
      "[name1] killed [name2]\n";
  const std::string rules =
      "# keep kill lines\n"
      "/ Kill: /!d\n"
      "s/^.* Kill: //\n"
      "s/nothing here/x/\n"
      "s/\\^[0-9]//g\n"
      "s/Ann/Ann/\n";
  EXPECT_EQ(
      "Line: \"12:00 Kill: ^1Ann killed Bob\"\n"
      "Rule at line 3 changed it: \"^1Ann killed Bob\"\n"
      "Rule at line 5 changed it: \"Ann killed Bob\"\n"
      "Matched on: \"Ann killed Bob\"\n"
      "Template at line 3 matched: \"[name1] killed [name2]\"\n"
      "  killer: \"Ann\"\n"
      "  victim: \"Bob\"\n"
      "Credited: a kill to \"Ann\", a death to \"Bob\".\n",
      explainWith(messages, "12:00 Kill: ^1Ann killed Bob", rules));
  EXPECT_EQ(
      "Line: \"12:00 say: Ann killed Bob\"\n"
      "Rule at line 2 dropped it.\n"
      "The scan counts a dropped line and credits nobody.\n",
      explainWith(messages, "12:00 say: Ann killed Bob", rules));
  EXPECT_EQ(
      "Line: \"12:00 Kill: Bob was killed by Cy\"\n"
      "Rule at line 3 changed it: \"Bob was killed by Cy\"\n"
      "Matched on: \"Bob was killed by Cy\"\n"
      "Template at line 1 matched: \"[name2] was killed by [name1]\"\n"
      "  killer: \"Cy\"\n"
      "  victim: \"Bob\"\n"
      "Credited: a kill to \"Cy\", a death to \"Bob\".\n",
      explainWith(messages, "12:00 Kill: Bob was killed by Cy", rules));
}

// The names as the lists keep them: cut to a name's length, ignored, or
// merged into their canonical names; a line without its second name.
TEST(explainTest, SaysWhatTheNameRulesMakeOfTheNames) {
  const std::string messages =
      "[name2] was killed by [name1]\n[name1] killed [name2]\n";
  const std::string longName(50, 'L');
  struct Case {
    std::string line;
    std::string names;  // the explanation from its "  killer:" line on
  };
  const Case cases[] = {
      {"Ann killed Bob",
       "  killer: \"Ann\", an alias of \"Anna\"\n"
       "  victim: \"Bob\"\n"
       "Credited: a kill to \"Anna\", a death to \"Bob\".\n"},
      {"Ann killed BotSarge",
       "  killer: \"Ann\", an alias of \"Anna\"\n"
       "  victim: \"BotSarge\", ignored\n"
       "Credited: nobody, as the line names an ignored player.\n"},
      {"Bob was killed by ",
       "  killer: none\n"
       "  victim: \"Bob\"\n"
       "Credited: a death to \"Bob\".\n"},
      {longName + " killed Bob",
       "  killer: \"" + longName + "\", kept as \"" + longName.substr(0, 43) +
           "\" (a name holds at most 43 bytes)\n"
           "  victim: \"Bob\"\n"
           "Credited: a kill to \"" +
           longName.substr(0, 43) + "\", a death to \"Bob\".\n"},
      {"killed Bob",
       "  killer: \"\"\n"
       "  victim: \"Bob\"\n"
       "Credited: a kill to \"\", a death to \"Bob\".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string said =
        explainWith(messages, c.line, "", "Bot.*\n", "Anna\tAnn\n");
    const size_t at = said.find("  killer:");
    ASSERT_NE(std::string::npos, at) << said;
    EXPECT_EQ(c.names, said.substr(at));
  }
}

// The weapon and the headshot of a template that marks them, after the
// names; a template without "[weapon]" tells of none.
TEST(explainTest, ShowsTheWeaponAndTheHeadshotALineGives) {
  const std::string messages =
      "[name1] killed [name2] with [weapon] [headshot]\n"
      "[name2] died by [weapon]\n"
      "[name1] killed [name2]\n";
  const std::string longWeapon(50, 'W');
  const std::string bobsDeath = "Credited: a death to \"Bob\".\n";
  const std::string annsKill =
      "Credited: a kill to \"Ann\", a death to \"Bob\".\n";
  struct Case {
    std::string line;
    std::string after;  // the explanation from its "  victim:" line on
  };
  const Case cases[] = {
      {"Ann killed Bob with rail headshot",
       "  victim: \"Bob\"\n  weapon: \"rail\", a headshot\n" + annsKill},
      {"Ann killed Bob with rail",
       "  victim: \"Bob\"\n  weapon: \"rail\", no headshot\n" + annsKill},
      {"Ann killed Bob with",
       "  victim: \"Bob\"\n  weapon: none, no headshot\n" + annsKill},
      {"Ann killed Bob", "  victim: \"Bob\"\n" + annsKill},
      {"Bob died by lava",
       "  victim: \"Bob\"\n  weapon: \"lava\"\n" + bobsDeath},
      {"Bob died by " + longWeapon,
       "  victim: \"Bob\"\n  weapon: \"" + longWeapon.substr(0, 43) +
           "\" (cut: a weapon holds at most 43 bytes)\n" + bobsDeath},
      {"Ann killed BotX with rail",
       "  victim: \"BotX\", ignored\n  weapon: \"rail\", no headshot\n"
       "Credited: nobody, as the line names an ignored player.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string said = explainWith(messages, c.line, "", "Bot.*\n");
    const size_t at = said.find("  victim:");
    ASSERT_NE(std::string::npos, at) << said;
    EXPECT_EQ(c.after, said.substr(at));
  }
}

// The characters that take part in matching are the first 100 of the line
// as the rules left it; the rest is counted, not shown as matched.
TEST(explainTest, ShowsOnlyTheCharactersThatTakePart) {
  const std::string line = std::string(88, 'a') + " killed Bobby Lee";
  const std::string said = explainWith("[name1] killed [name2]\n", line);
  EXPECT_NE(std::string::npos,
            said.find("Matched on: \"" + line.substr(0, 100) +
                      "\" (the first 100 characters; the other 5 take no "
                      "part)\n"))
      << said;
  EXPECT_NE(std::string::npos, said.find("  victim: \"Bobb\"\n")) << said;
}

// A line that no template fits: the template that got furthest, and where it
// stopped, in each of the places a walk can stop.
TEST(explainTest, NamesTheClosestTemplateAndWhereItStopped) {
  const std::string messages =
      "[name1] fragged [name2]\n"
      "[name2] was killed by [name1]\n"
      "[name1] hit [name2] with a stick\n"
      "[name1] shot [name2]'s head\n";
  struct Case {
    std::string line;
    std::string closest;  // the last line of the explanation
  };
  const Case cases[] = {
      {"Bob was kicked by Ann",
       "Closest: template at line 2, \"[name2] was killed by [name1]\": "
       "matched \"was ki\" after the victim, expected \"lled by\" where the "
       "line has \"cked by\"."},
      {"Ann hit Bob with a stone",
       "Closest: template at line 3, \"[name1] hit [name2] with a stick\": "
       "matched \"hit\" and the victim up to \" with a st\", expected \"ick\" "
       "where the line has \"one\"."},
      {"Ann hit Bob Jr",
       "Closest: template at line 3, \"[name1] hit [name2] with a stick\": "
       "matched \"hit\" and the victim up to \" \", expected \"with a "
       "stick\" where the line has \"Jr\"."},
      {"Ann hit Bob ",
       "Closest: template at line 3, \"[name1] hit [name2] with a stick\": "
       "matched \"hit\" and the victim up to \" \", expected \"with a "
       "stick\" where the line ends."},
      {"Ann hit Bob",
       "Closest: template at line 3, \"[name1] hit [name2] with a stick\": "
       "matched \"hit\", expected the victim and \" with a stick\" after "
       "it, but no \" \" follows."},
      {"Ann hit ",
       "Closest: template at line 3, \"[name1] hit [name2] with a stick\": "
       "matched \"hit\", expected the victim and \" with a stick\" after it, "
       "where the line ends."},
      {"Ann shot Bob",
       "Closest: template at line 4, \"[name1] shot [name2]'s head\": "
       "matched \"shot\", expected the victim and \"'s head\" after it, but "
       "no \"'\" follows."},
      {"Ann fragged",
       "Closest: template at line 1, \"[name1] fragged [name2]\": matched "
       "\"fragged\", expected a \" \" after it, where the line has none."},
      {"Ann FRAGGED Bob",
       "Closest: template at line 1, \"[name1] fragged [name2]\": the line "
       "has \"FRAGGED\" where it expects \"fragged\" after the killer: "
       "capitals and small letters differ."},
      {"Ann slew Bob",
       "No template came close: none finds its first words after a name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string said = explainWith(messages, c.line);
    EXPECT_NE(std::string::npos,
              said.find("No template matched: the scan counts the line and "
                        "credits nobody.\n"))
        << said;
    EXPECT_EQ(c.closest + "\n",
              said.substr(said.rfind('\n', said.size() - 2) + 1));
  }
}

// The walk agrees with the matcher: it finds the whole wording of a
// template exactly where matchTemplate fits the line.
TEST(explainTest, TheWalkFindsTheWholeWordingWhereTheMatcherFits) {
  const killMsg templates = killMsg::fromText(
      "[name1] defeated [name2]\n"
      "[name2] was defeated by [name1]\n"
      "[name1] hit [name2] with a stick\n"
      "[name1] defeated [name2]'s ghost\n"
      "[name1]\t\tkilled\t[name2]\n"
      "[name2] [name1]\n");
  // Lines past the 100 characters that take part end the list.
  std::vector<std::string> lines = {"Ann defeated Bob",
                                    "Mr Ann defeated Bo b",
                                    "Ann defeated",
                                    "Ann defeated ",
                                    "defeated Bob",
                                    "Ann DEFEATED Bob",
                                    "Bob was defeated by Ann",
                                    "Bob was defeated byAnn",
                                    "Ann hit Bob Jr with a stick now",
                                    "Ann hit Bob with a stone",
                                    "Ann hit Bob",
                                    "Ann defeated Bob's ghost",
                                    "Ann\t\tkilled\tBob",
                                    "Ann\tkilled\tBob",
                                    "x y",
                                    "",
                                    "Ann hit  with a stick",
                                    "a hit b hit c with a stick",
                                    "Ann HIT Bob",
                                    "defeated"};
  for (size_t length : {85, 90, 95}) {
    lines.push_back(std::string(length, 'a') + " defeated Bob");
    lines.push_back(std::string(length, 'a') + " hit Bob with a stick");
  }
  for (const killTemplate& candidate : templates) {
    for (const std::string& line : lines) {
      SCOPED_TRACE(line + " / " + candidate.firstText);
      const templateProgress progress = progressOf(candidate, line);
      const bool whole = progress.stopped.empty();
      EXPECT_EQ(matchTemplate(candidate, line).matched(), whole);
    }
  }
}

}  // namespace

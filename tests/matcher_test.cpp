// The matcher and its index of templates: the names of the first template
// that fits a line, found however many templates there are, and the filter
// that passes the lines where a first text may begin.
#include "matcher.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "killmsg.h"
#include "players.h"
#include "testutil.h"

namespace {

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
      // A carriage return that ends the kill-message file ends its line;
      // one inside a line is a delimiter like any other character.
      {std::string(defeated) + "\r", "Ann defeated Bob", true, 1, "Ann", "Bob"},
      {std::string(defeated) + "\r:", "Ann defeated Bob\r:", true, 1, "Ann",
       "Bob"},
      {std::string(defeated) + "\r:", "Ann defeated Bob:", false},
      // The earlier of two matching templates wins.
      {std::string(defeatedBy) + "\n" + defeated, "Bob was defeated by Ann",
       true, 2, "Bob", "Ann"},
      {std::string(defeated) + "\n" + defeatedBy, "Bob was defeated by Ann",
       true, 1, "Bob was", "by Ann"},
      {std::string(stick) + "\n" + defeated, "Ann defeated Bob", true, 1, "Ann",
       "Bob"},
      // An earlier template of the same first text whose second text the
      // rest of the line cannot hold gives way; one that just fits wins.
      {std::string("[name1] defeated [name2] with a stick\n") + defeated,
       "Ann defeated Bob", true, 1, "Ann", "Bob"},
      {std::string("[name1] defeated [name2] with a stick\n") + defeated,
       "Ann defeated  with a stick", true, 1, "Ann", ""},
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
    EXPECT_EQ(c.template_ + 1, templateOf(templates, found, line).line);
  }
}

// The weapon where the matched template places it, from every path: the
// rest of the line after its wording, without the headshot marker, cut as
// a name; after the first name's wording it is no second name.
TEST(matchLine, FindsTheWeaponAndTheHeadshot) {
  const std::string file =
      "[name2] was killed by [name1] with [weapon] [headshot]\n"
      "[name1] killed [name2] with [weapon] [headshot]\n"
      "[name1] fragged [name2] by:[weapon]\n"
      "[name2] died by [weapon]\n"
      "[name1] killed [name2]\n";
  const killMsg templates = killMsg::fromText(file);
  using text = std::optional<std::string>;
  const text none;
  struct Case {
    std::string logLine;
    text killer, victim, weapon;
    bool headshot = false;
  };
  const std::string longWeapon(60, 'W');
  const std::string pastTheEnd = std::string(90, 'x') + " headshot";
  const Case cases[] = {
      {"Ann killed Bob with rail", "Ann", "Bob", "rail"},
      {"Ann killed Bob with rail headshot", "Ann", "Bob", "rail", true},
      {"Mr Ann killed Big Bob with Flak Cannon headshot", "Mr Ann", "Big Bob",
       "Flak Cannon", true},
      {"Bob was killed by Mr Ann with ak47 headshot", "Mr Ann", "Bob", "ak47",
       true},
      // Only the word itself, after the template's character, at the end.
      {"Ann killed Bob with rail (headshot)", "Ann", "Bob", "rail (headshot)"},
      {"Ann killed Bob with rail Headshot", "Ann", "Bob", "rail Headshot"},
      {"Ann killed Bob with rail headshots", "Ann", "Bob", "rail headshots"},
      {"Ann killed Bob with headshot", "Ann", "Bob", "headshot"},
      {"Ann killed Bob with  headshot", "Ann", "Bob", none, true},
      {"Ann killed Bob with", "Ann", "Bob", none},
      {"Ann killed Bob with ", "Ann", "Bob", none},
      {"Ann killed Bob", "Ann", "Bob", none},
      {"Ann fragged Bob by:rocket", "Ann", "Bob", "rocket"},
      {"Ann fragged Bob by rocket", "Ann", "Bob", "rocket"},
      {"Bob died by lava", none, "Bob", "lava"},
      {"Bob died by FALL at 12:00", none, "Bob", "FALL at 12:00"},
      {"Bob died by", none, "Bob", none},
      {"Bob died by ", none, "Bob", none},
      {"Ann killed Bob with " + longWeapon, "Ann", "Bob",
       longWeapon.substr(0, kMaxNameLength)},
      // The marker past the first 100 characters takes no part.
      {"Ann killed Bob with " + pastTheEnd, "Ann", "Bob",
       pastTheEnd.substr(0, kMaxNameLength)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logLine);
    const firstTextFilter filter(templates);
    ASSERT_TRUE(filter.active());
    const std::string padded = c.logLine + std::string(16, ' ');
    const std::string_view inBuffer =
        std::string_view(padded).substr(0, c.logLine.size());
    for (const killSpans found :
         {matchLine(templates, c.logLine),
          matchLine(templates, inBuffer, filter.placesIn(c.logLine), true)}) {
      ASSERT_TRUE(found.matched());
      EXPECT_EQ(c.killer,
                found.hasKiller() ? text(found.killerIn(c.logLine)) : none);
      EXPECT_EQ(c.victim,
                found.hasVictim() ? text(found.victimIn(c.logLine)) : none);
      const killWeapon weapon =
          weaponIn(templateOf(templates, found, c.logLine), found, c.logLine);
      EXPECT_EQ(c.weapon, weapon.name ? text(*weapon.name) : none);
      EXPECT_EQ(c.headshot, weapon.headshot);
    }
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

}  // namespace

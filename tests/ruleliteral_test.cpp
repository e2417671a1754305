// The text every match of a rule's expression holds: what is read from the
// expression, and the look for it in a line.
#include "ruleliteral.h"

#include <gtest/gtest.h>

#include <string>

#include "pcre2owned.h"

namespace {

TEST(requiredText, ReadsTheTextEveryMatchHolds) {
  struct Case {
    const char* regex;
    bool caseless;
    const char* text;
    bool atStart;
    bool wholeLine = false;
  };
  const Case cases[] = {
      {"^ *[0-9]+:[0-9]+ InitGame: .*\\\\mapname\\\\([^\\\\]*)", false,
       " InitGame: ", false},
      {"^Kill: ", false, "Kill: ", true},
      {"^ Kill", false, " Kill", true},
      {"killed", true, "", false},  // either case would do
      {"a|bcd", false, "", false},
      {"(a|b)cde", false, "cde", false},
      {"abc?de", false, "ab", false},  // c is optional
      {"ab*cd", false, "cd", false},
      {"ab+cd", false, "cd", false},
      {"abcd{2}ef", false, "abc", false},  // the count is no text
      {"x{2,3}yz", false, "yz", false},
      {"ab{foo}", false, "foo}", false},  // a brace that counts nothing
      {"\\x41bcde", false, "", false},    // digits of an escape
      {"\\d+ killed \\w+", false, " killed ", false},
      {"\\.\\$\\(", false, ".$(", false},
      {"[ab(c]xyz", false, "xyz", false},
      {"[]xy]z", false, "z", false},
      {"[[:alpha:]]+ ok", false, " ok", false},
      {"(?i)abc", false, "", false},  // options set inside
      {"(?x) a b ", false, "", false},
      {"\\Qa.b\\E", false, "", false},
      {"(?:ab)cd(?=ef)gh", false, "cd", false},
      {"(*NO_JIT)killed", false, "killed", false},
      {"\\k<name>abc", false, "abc", false},
      {"^$", false, "", true, true},
      {"^-- map end --$", false, "-- map end --", true, true},
      {"^a.b$", false, "a", true},
      {"^ab$c$", false, "ab", true},
      {"a.b", false, "a", false},
      {"\xe9t\xe9", false, "\xe9t\xe9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regex);
    const requiredText found = requiredText::of(c.regex, c.caseless);
    EXPECT_EQ(c.text, found.value());
    EXPECT_EQ(c.atStart, found.atStart());
    EXPECT_EQ(c.wholeLine, found.wholeLine());
  }
}

// Whether the library finds a match of "regex" in "line".
bool libraryMatches(const std::string& regex, const std::string& line) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  codePointer compiled(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()),
                                     regex.size(), PCRE2_NEVER_UTF, &code,
                                     &offset, nullptr));
  EXPECT_TRUE(compiled) << regex;
  if (!compiled) return false;
  matchDataPointer data(
      pcre2_match_data_create_from_pattern(compiled.get(), nullptr));
  return pcre2_match(compiled.get(), reinterpret_cast<PCRE2_SPTR>(line.data()),
                     line.size(), 0, 0, data.get(), nullptr) >= 0;
}

// The look finds the text wherever it stands (first, last, twice, cut off
// by the line's end), and never turns away a line the expression matches.
TEST(requiredText, FindsTheTextWhereverItStands) {
  const char* const regexes[] = {
      "^ *[0-9]+:[0-9]+ InitGame: ",
      "^Kill: [0-9]+",
      "Ann Lee",
      "(?<=\\[)Bob\\]",
      "ClientUserinfoChanged: ([0-9]+) n\\\\",
      "x{2}Kill",
      "[K]ill: ",
      "^$",
      "^Kill: 2 3$",
  };
  const char* const lines[] = {
      "  1:02 InitGame: \\mapname\\q3dm1",
      "  1:02 InitGame:",
      "InitGame: ",
      " 12:00 Item: 2 weapon_railgun InitGame",
      "Kill: 2 3",
      " Kill: 2 3",
      "Ann Leo Ann Lee",
      "Ann Le",
      "[Bob]",
      "Bob]",
      "3:00 ClientUserinfoChanged: 4 n\\Ann",
      "3:00 ClientUserinfoChanged: n\\Ann",
      "xxKill",
      "",
      "\n",
      "Kill: 2 3\n",
      "Kill: 2 3\n\n",
  };
  for (const char* regex : regexes) {
    const requiredText found = requiredText::of(regex, false);
    for (const char* line : lines) {
      SCOPED_TRACE(std::string(regex) + " on \"" + line + "\"");
      const std::string_view text(line);
      const std::string_view value = found.value();
      const bool holds =
          found.wholeLine()
              ? text == value || (text.substr(0, value.size()) == value &&
                                  text.substr(value.size()) == "\n")
          : found.atStart() ? text.substr(0, value.size()) == value
                            : text.find(value) != text.npos;
      EXPECT_EQ(holds, found.mayMatch(text));
      if (libraryMatches(regex, line)) {
        EXPECT_TRUE(found.mayMatch(text));
      }
    }
  }
}

}  // namespace

namespace {

// Every path this machine has finds a byte wherever it stands in lines of
// every length around the block widths, and finds none that is absent,
// whatever the bytes past the line hold.
TEST(anchorBytes, EveryPathFindsTheBytesTheLineHolds) {
  anchorBytes anchors;
  const std::string looked = "G\tk\x80\xff W:";
  for (char c : looked) ASSERT_GE(anchors.add(c), 0);
  EXPECT_EQ(anchors.add('G'), 0);  // a byte added again keeps its bit
  const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (cpuPath path : cpuPathsHere()) {
    if (path > bestCpuPath()) continue;  // this processor lacks it
    SCOPED_TRACE(cpuPathName(path));
    for (size_t length = 1; length <= 72; ++length) {
      for (size_t place = 0; place < length; ++place) {
        for (size_t k = 0; k < looked.size(); ++k) {
          // The line stands in a buffer whose bytes past it hold every
          // byte looked for.
          std::string buffer = filler.substr(0, length) + looked + looked;
          buffer[place] = looked[k];
          const std::string_view line(buffer.data(), length);
          uint32_t expected = 0;
          for (size_t j = 0; j < looked.size(); ++j) {
            if (line.find(looked[j]) != line.npos) expected |= 1u << j;
          }
          ASSERT_EQ(expected, anchors.presentIn(line, path))
              << "length " << length << ", byte " << k << " at " << place;
        }
      }
    }
  }
}

}  // namespace

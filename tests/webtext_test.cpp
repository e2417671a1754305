// Tests of the text for pages and JSON documents: UTF-8 recognised strictly,
// every other byte read as Windows-1252, the JSON string escapes, and times
// that say their zone.
#include "webtext.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

namespace {

TEST(webtextTest, Utf8SequencesAreRecognisedStrictly) {
  struct Case {
    const char* what;
    // A std::string built from a plain literal stops at its first NUL, so rows that contain one
    // pass an explicit length in the tables below. These rows contain none.
    std::string text;
    size_t length;
  };
  // The length is that of the one sequence at the front of the text, not of the whole: "\xC3\xA9x"
  // gives 2 although three bytes are there. Zero means that no valid sequence starts here, which
  // covers empty text and a sequence cut short as well as malformed bytes.
  const Case cases[] = {
      {"ASCII", "a", 1},
      {"two bytes", "\xC3\xA9x", 2},
      {"three bytes", "\xE2\x82\xAC", 3},
      {"four bytes", "\xF0\x9F\x98\x80", 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", 4},
      {"nothing", "", 0},
      {"a continuation byte alone", "\x80", 0},
      {"an overlong two-byte form", "\xC0\xAF", 0},
      {"an overlong three-byte form", "\xE0\x80\xAF", 0},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF", 0},
      {"a surrogate", "\xED\xA0\x80", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"a lead byte that no form has", "\xF8\x88\x80\x80\x80", 0},
      {"cut short", "\xE2\x82", 0},
      {"a lead followed by ASCII", "\xE8gre", 0},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; since EXPECT_EQ doesn't stop the loop, the remaining
    // rows still run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.length, utf8SequenceLength(c.text));
  }
}

TEST(webtextTest, OtherBytesAreReadAsWindows1252) {
  struct Case {
    unsigned char byte;
    char32_t character;
  };
  // From 0xA0 up the byte value is the code point, as 0xE9 is U+00E9, while 0x80 to 0x9F need a
  // mapping of their own, as 0x80 is U+20AC.
  const Case cases[] = {{0x41, U'A'},
                        {0x80, U'\u20AC'},
                        {0x8A, U'\u0160'},
                        {0x9F, U'\u0178'},
                        {0xA0, U'\u00A0'},
                        {0xE9, U'\u00E9'},
                        {0xFF, U'\u00FF'},
                        // The five bytes that Windows-1252 leaves undefined.
                        {0x81, U'\uFFFD'},
                        {0x8D, U'\uFFFD'},
                        {0x8F, U'\uFFFD'},
                        {0x90, U'\uFFFD'},
                        {0x9D, U'\uFFFD'}};
  for (const Case& c : cases) {
    // The cast makes the trace print a number; an unsigned char would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(c.character, windows1252Character(c.byte));
  }
  std::string decoded;
  // Mixed input is decided sequence by sequence. E8 is followed by "g", so it alone is read as
  // Windows-1252 and becomes C3 A8; C3 A9 is valid and is copied; the later E9 stands before a
  // space and becomes C3 A9; 80 becomes the euro sign and the undefined 9D becomes U+FFFD.
  appendAsUtf8("Il N\xE8gre \xC3\xA9t\xE9 \x80\x9D", decoded);
  EXPECT_EQ("Il N\xC3\xA8gre \xC3\xA9t\xC3\xA9 \xE2\x82\xAC\xEF\xBF\xBD",
            decoded);
}

TEST(webtextTest, JsonStringsAreValidWhateverTheNameHolds) {
  struct Case {
    const char* what;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "Ann", "\"Ann\""},
      {"quotes and backslashes", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control characters", std::string("\x01\t\n\x1F\x7F", 5),
       "\"\\u0001\\u0009\\u000a\\u001f\x7F\""},
      {"a NUL byte", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"HTML passes as it is", "<b>&</b>'", "\"<b>&</b>'\""},
      {"UTF-8 as it stands", "Zo\xC3\xAB \xF0\x9F\x98\x80",
       "\"Zo\xC3\xAB \xF0\x9F\x98\x80\""},
      {"Windows-1252 decoded", "Ren\xE9 \x80", "\"Ren\xC3\xA9 \xE2\x82\xAC\""},
      {"an undefined byte", "\x8D", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string json;
    appendJsonString(c.text, json);
    EXPECT_EQ(c.json, json);
  }
}

// Names that players choose to break pages: each row gives what an
// attribute value, a URL path segment and SVG text make of one.
TEST(webtextTest, HostileNamesAreSafeInAttributesUrlsAndSvg) {
  struct Case {
    const char* what;
    std::string name;
    std::string attribute;  // with nameBytes::windows1252
    std::string segment;
    std::string svg;
  };
  // The three outputs differ on purpose. A tab is replaced in the attribute, kept in SVG text and
  // written %09 in the URL. Quotes are escaped in the attribute but stay in SVG text. The URL
  // segment keeps controls as percent escapes, and escapes dots too. A stray E9 becomes &#233; in
  // the attribute, C3 A9 in SVG and %C3%A9 in the URL.
  const Case cases[] = {
      {"quotes", "\"Ann' x=1", "&quot;Ann&#39; x=1", "%22Ann%27%20x%3D1",
       "\"Ann' x=1"},
      {"markup", "<b>&amp;</b>", "&lt;b&gt;&amp;amp;&lt;/b&gt;",
       "%3Cb%3E%26amp%3B%3C%2Fb%3E", "&lt;b&gt;&amp;amp;&lt;/b&gt;"},
      {"a path", "../../etc/passwd", "../../etc/passwd",
       "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "../../etc/passwd"},
      {"dots alone", "..", "..", "%2E%2E", ".."},
      {"NUL and controls", std::string("a\0b\x01\x7F", 5),
       "a&#65533;b&#65533;&#65533;", "a%00b%01%7F",
       "a&#65533;b&#65533;&#65533;"},
      {"XML's white space", "a\tb", "a&#65533;b", "a%09b", "a\tb"},
      {"a right-to-left override", "Ann\xE2\x80\xAEnib", "Ann&#65533;nib",
       "Ann%E2%80%AEnib", "Ann&#65533;nib"},
      {"an isolate and a mark", "\xE2\x81\xA6x\xE2\x80\x8F",
       "&#65533;x&#65533;", "%E2%81%A6x%E2%80%8F", "&#65533;x&#65533;"},
      {"a C1 control in UTF-8", "a\xC2\x85", "a&#65533;", "a%C2%85",
       "a&#65533;"},
      {"colour codes", "^1Red^7Ann", "^1Red^7Ann", "%5E1Red%5E7Ann",
       "^1Red^7Ann"},
      {"invalid UTF-8", "Ren\xE9 \x80", "Ren&#233; &#8364;",
       "Ren%C3%A9%20%E2%82%AC", "Ren\xC3\xA9 \xE2\x82\xAC"},
      {"UTF-8 as it stands", "Zo\xC3\xAB", "Zo\xC3\xAB", "Zo%C3%AB",
       "Zo\xC3\xAB"},
      {"unreserved only", "a-b_c~9", "a-b_c~9", "a-b_c~9", "a-b_c~9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string attribute, segment, svg;
    appendHtmlAttribute(c.name, nameBytes::windows1252, attribute);
    appendUrlSegment(c.name, segment);
    appendSvgText(c.name, svg);
    EXPECT_EQ(c.attribute, attribute);
    EXPECT_EQ(c.segment, segment);
    EXPECT_EQ(c.svg, svg);
  }
}

TEST(webtextTest, AttributesKeepStrayBytesWhenAskedTo) {
  std::string attribute;
  // The stray E9 comes through as a raw byte, yet the quote is still escaped: the mode changes the
  // decoding, not the markup escaping.
  appendHtmlAttribute("Ren\xE9\"", nameBytes::asTheyStand, attribute);
  EXPECT_EQ("Ren\xE9&quot;", attribute);
}

// Sets the zone "TZ" for the time of the test and back to UTC after it.
class zoneTest : public testing::Test {
 protected:
  void useZone(const char* zone) {
    // The 1 overwrites a TZ that is already set. The variable belongs to the whole process, and
    // tzset makes the C library read it again.
    setenv("TZ", zone, 1);
    tzset();
  }
  // The destructor runs even after a failed expectation, so a zone can't leak into the next test.
  ~zoneTest() override { useZone("UTC"); }
};

TEST_F(zoneTest, TimesSayTheirZone) {
  // The 59 seconds show that the minute stamp cuts seconds off and doesn't round: 20:15:59 gives
  // 20:15.
  const std::time_t december = 1797365759;  // Dec 15 2026 20:15:59 UTC
  const std::time_t july = 1782892800;      // Jul  1 2026 08:00:00 UTC
  struct Case {
    const char* zone;
    std::time_t when;
    const char* stamp;
    const char* rfc3339;
  };
  // July and December in Berlin cover both sides of daylight saving time, St John's a negative
  // offset with a half hour, and Kolkata a change of date: 20:15 plus 5:30 is 01:45 the next day.
  // A one-digit day is padded with a space. In the POSIX form the sign is reversed, so -5:30 lies
  // east of UTC and is stamped +05:30.
  const Case cases[] = {
      {"UTC", december, "Dec 15 2026 20:15 UTC", "2026-12-15T20:15:59+00:00"},
      {"Europe/Berlin", december, "Dec 15 2026 21:15 CET",
       "2026-12-15T21:15:59+01:00"},
      {"Europe/Berlin", july, "Jul  1 2026 10:00 CEST",
       "2026-07-01T10:00:00+02:00"},
      {"America/St_Johns", july, "Jul  1 2026 05:30 NDT",
       "2026-07-01T05:30:00-02:30"},
      {"Asia/Kolkata", december, "Dec 16 2026 01:45 IST",
       "2026-12-16T01:45:59+05:30"},
      // A zone written in the POSIX form, whose abbreviation is its offset.
      {"<+0530>-5:30", december, "Dec 16 2026 01:45 +0530",
       "2026-12-16T01:45:59+05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // The zone must be set before either stamp is made, since the same time value gives different
    // text in each zone.
    useZone(c.zone);
    EXPECT_EQ(c.stamp, zonedMinuteStamp(c.when));
    EXPECT_EQ(c.rfc3339, rfc3339Stamp(c.when));
  }
}

}  // namespace

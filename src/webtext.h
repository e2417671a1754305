// Text for the readers of the pages and the JSON documents: names decoded to
// Unicode whatever their encoding, escaped for HTML or for JSON, and times
// that say their zone.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

// How the bytes of a name that are no valid UTF-8 reach a page.
enum class nameBytes {
  asTheyStand,  // copied unchanged, as the list file holds them
  windows1252,  // each one the Windows-1252 character it stands for
};

// The Unicode character that the Windows-1252 byte "byte" stands for. The
// five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) stand for U+FFFD, the replacement character.
char32_t windows1252Character(unsigned char byte);

// The length of the UTF-8 sequence that begins "text", or 0 when it begins
// with none: a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate or a code point past U+10FFFF.
size_t utf8SequenceLength(std::string_view text);

// Appends "text" to "out" as UTF-8: valid UTF-8 sequences as they stand, and
// every other byte as the UTF-8 form of the Windows-1252 character it stands
// for.
void appendAsUtf8(std::string_view text, std::string& out);

// Appends "text" escaped for HTML text and attribute values: "&", "<", ">",
// "\"" and "'" as "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;". With
// "bytes" windows1252, every byte that is no part of a valid UTF-8 sequence
// is written as a numeric character reference to the Windows-1252 character
// it stands for ("&#233;" for 0xE9), which shows whatever character set the
// page declares.
void appendHtml(std::string_view text, nameBytes bytes, std::string& out);

// Appends "text" as a JSON string, quotes included, decoded as appendAsUtf8
// decodes it: '"' and '\' are escaped, and so is every control character
// below U+0020, so that the document is valid JSON whatever "text" holds.
void appendJsonString(std::string_view text, std::string& out);

// Appends "text" for the value of an HTML attribute in double or single
// quotes, escaped as appendHtml escapes it, and with every character that
// could change what the page around it shows written as "&#65533;" (the
// replacement character): control characters (NUL and DEL included) and the
// characters that set the direction of text (U+202A to U+202E, U+2066 to
// U+2069, U+200E, U+200F, U+061C), which would reverse a title or a search
// entry up to its end.
void appendHtmlAttribute(std::string_view text, nameBytes bytes,
                         std::string& out);

// Appends "text" as one segment of a URL path, decoded as appendAsUtf8
// decodes it: every byte but the letters and digits of ASCII, "-", "_" and
// "~" as "%XX", so that no name can hold a "/", a query, a fragment, or a
// "." that makes a segment "." or "..".
void appendUrlSegment(std::string_view text, std::string& out);

// Appends "text" as the text of an SVG (XML 1.0) element, decoded as
// appendAsUtf8 decodes it: "&", "<" and ">" escaped, and every character that
// XML forbids (control characters but tab, line feed and carriage return) or
// that sets the direction of text written as "&#65533;", so that the chart
// stays a well-formed document whatever the name.
void appendSvgText(std::string_view text, std::string& out);

// True when the character that "sequence" (one valid UTF-8 sequence) encodes
// is a control character or one that sets the direction of text: those that
// appendHtmlAttribute and appendSvgText replace.
bool isHiddenCharacter(std::string_view sequence);

// "when" in local time to the minute, followed by the zone's abbreviation:
// "Dec 15 2026 20:15 CET", "Jan  7 2026 09:05 UTC". A zone without an
// abbreviation gives its offset from UTC instead ("+0530").
std::string zonedMinuteStamp(std::time_t when);

// "when" in local time as RFC 3339 with its offset from UTC:
// "2026-12-15T20:15:00+01:00", "2026-07-01T08:00:00-03:30".
std::string rfc3339Stamp(std::time_t when);

// Matching a log line against the kill-message templates, and the filter
// that a scan puts every line to first. How the pieces fit together, and
// what may be read past a line's end, is written down in doc/scan.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cpupath.h"
#include "killmsg.h"
#include "textio.h"

// What a kill line says: the two names as the template places them. Each name
// is a view into the matched line; none when the line lacks it.
struct killMatch {
  templateKind kind = templateKind::victimFirst;
  std::optional<std::string_view> firstName;
  std::optional<std::string_view> secondName;

  std::optional<std::string_view> killer() const {
    return kind == templateKind::killerFirst ? firstName : secondName;
  }
  std::optional<std::string_view> victim() const {
    return kind == templateKind::killerFirst ? secondName : firstName;
  }
};

// A match as places in the line: the first name is the first firstLength
// characters; the second, when there is one, secondLength characters from
// secondStart. The default value is no match.
//
// Eight bytes in all, so that it is handed back in one register and tested
// there: a struct of six one-byte fields is taken apart through memory,
// byte by byte, after every call. The places fit a byte each; the last two
// bytes say which template matched, so that a scan can count kills per
// template without a look back at the templates.
struct killSpans {
  bool isMatch = false;
  templateKind matchKind = templateKind::victimFirst;
  bool hasSecond = false;
  uint8_t firstLength = 0;
  // The second name's places; without one, those of the weapon that a
  // template places after its first text, if the line holds it.
  uint8_t secondStart = 0;
  uint8_t secondLength = 0;
  // The matched template's number in file order, kLastCountedTemplate for
  // any later one.
  uint16_t templateNumber = 0;
  static_assert(kLogLineLength <= UINT8_MAX);

  bool matched() const { return isMatch; }
  templateKind kind() const { return matchKind; }
  // Which template matched: its number in file order, counted from 0, or
  // kLastCountedTemplate for that one and every later one.
  size_t matchedTemplate() const { return templateNumber; }
  // Whether the line names a killer and a victim, and who they are in
  // "line", the line that was matched.
  bool hasKiller() const {
    return matchKind == templateKind::killerFirst || hasSecond;
  }
  bool hasVictim() const {
    return matchKind == templateKind::victimFirst || hasSecond;
  }
  std::string_view killerIn(std::string_view line) const {
    return matchKind == templateKind::killerFirst ? first(line) : second(line);
  }
  std::string_view victimIn(std::string_view line) const {
    return matchKind == templateKind::killerFirst ? second(line) : first(line);
  }
  // The names as views into "line", the line that was matched; none without
  // a match.
  std::optional<killMatch> in(std::string_view line) const {
    if (!isMatch) return std::nullopt;
    killMatch found;
    found.kind = matchKind;
    found.firstName = first(line);
    if (hasSecond) found.secondName = second(line);
    return found;
  }

 private:
  std::string_view first(std::string_view line) const {
    return line.substr(0, firstLength);
  }
  std::string_view second(std::string_view line) const {
    return line.substr(secondStart, secondLength);
  }
};
static_assert(sizeof(killSpans) == 8);

// Matches the first kLogLineLength characters of "line" against one
// template.
killSpans matchTemplate(const killTemplate& candidate, std::string_view line);
// Tries the templates in file order on the first kLogLineLength characters
// of "line"; the first that matches decides. Only the templates whose first
// text the line holds where a first name may end are tried, so the cost
// hardly grows with the number of templates.
killSpans matchLine(const killMsg& templates, std::string_view line);
// The same, walking only from "places", the places an active filter of the
// templates passes in the line (see firstTextFilter::placesIn): the same
// result, with less work for a scan that has found them already.
// With "readableAfter", kMatchReadsPast bytes past the line's end may be
// read (a line in a pieceReader's buffer), and texts are compared a word at
// a time.
killSpans matchLine(const killMsg& templates, std::string_view line,
                    const std::array<uint64_t, 2>& places,
                    bool readableAfter = false);
// The weapon of a kill line as a template's "[weapon]" places it (see
// killmsg.cpp), within the first kLogLineLength characters and cut to
// kMaxNameLength bytes as a name is; none when the template has no weapon
// or the line ends where it would begin. "headshot" when the line ends with
// the template's headshot marker, which is then no part of the weapon.
struct killWeapon {
  std::optional<std::string_view> name;
  bool headshot = false;
  bool cut = false;  // the line held a longer weapon
};
// The weapon of "found", a match of "line" by the template "matched".
killWeapon weaponIn(const killTemplate& matched, const killSpans& found,
                    std::string_view line);
// The template of "templates" that made "found", a match of "line".
const killTemplate& templateOf(const killMsg& templates, const killSpans& found,
                               std::string_view line);

// How many bytes past the end of a line matchLine may read when told it
// may: a trie label or a second text is taken sixteen bytes at once from a
// character of the line or from its end.
constexpr size_t kMatchReadsPast = 16;

// The test that a scan puts each new line to before matching it: the line
// passes when, at its start or right after a first delimiter, it holds the
// first two characters of a template's first text. Every line that a
// template may fit passes, and few others.
class firstTextFilter {
 public:
  // The filter of "templates", taking the process's path (see scanPath).
  // It passes every line (see active) when they have more than one first
  // delimiter or an empty first text.
  explicit firstTextFilter(const killMsg& templates);

  // The filter looks at a chunk of this many characters at once, and reads
  // up to kReadsPastChunk more: the characters after a place that it looks
  // at (two with AVX2, see fingerprints; one without, see pairs).
  static constexpr size_t kChunkBytes = 64;
  static constexpr size_t kReadsPastChunk = 2;

  bool active() const { return isActive; }
  // The processor path that hitsIn takes, and the scan with it.
  cpuPath path() const { return chosen; }
  // Whether hitsIn uses the processor's AVX2 instructions.
  bool wideInstructions() const { return wide; }
  // The places among the kChunkBytes characters at "chunk", of which
  // kReadsPastChunk more can be read, where the first two characters of a
  // first text stand (the first three, with AVX2), as bits. A place is a
  // character after a first delimiter or after a newline ("lineEnds" marks
  // them); "carry" says whether chunk[0] is one, and is set for the next
  // chunk. Only for an active filter.
  uint64_t hitsIn(const char* chunk, uint64_t lineEnds, uint64_t& carry) const;
  // The same with AVX2, without asking; only where wideInstructions().
  uint64_t wideHitsIn(const char* chunk, uint64_t lineEnds,
                      uint64_t& carry) const;
  // The test on "line" alone: its first kLogLineLength characters hold a
  // place found by hitsIn.
  bool mayMatch(std::string_view line) const;
  // The places of "line" that hitsIn would pass, bit i of word i / 64 for
  // the line's character i; only for an active filter.
  std::array<uint64_t, 2> placesIn(std::string_view line) const;

 private:
  bool isActive = false;
  cpuPath chosen;
  char delimiter = '\0';
  // The first characters of the first texts; empty when there are too many
  // to compare one by one, and only the pairs decide.
  std::string firstCharacters;
  // The first two characters of the texts, one bit per pair, the first
  // picking the row; a text of one character sets its whole row.
  std::array<std::array<uint64_t, 4>, 256> pairs{};

  // Where the processor can look up sixteen bytes at once (AVX2): the first
  // three characters of the texts, in eight groups, as tables by each
  // character's low and high four bits, whose entries have a bit set for
  // each group in which that half of that character may stand. A place
  // where the three lookups of a group agree is passed.
  struct fingerprints {
    alignas(32) uint8_t low[3][32] = {};
    alignas(32) uint8_t high[3][32] = {};
  };
  bool wide = false;
  fingerprints prints;
  // A place's characters after the first are read past the chunk's end.
  static_assert(sizeof fingerprints::low / sizeof fingerprints::low[0] - 1 <=
                kReadsPastChunk);
  static_assert(2 - 1 <= kReadsPastChunk);  // the pairs
};

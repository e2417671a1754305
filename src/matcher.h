// Matching a log line against the kill-message templates, and the filter
// that a scan puts every line to first. How the pieces fit together, and
// what may be read past a line's end, is written down in doc/scan.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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

// The same as places in the line, packed in one word so that it is handed
// back in a register: the first name is the first firstLength() characters;
// the second, when there is one, secondLength() characters from
// secondStart(). The default value is no match.
class killSpans {
 public:
  killSpans() = default;
  static killSpans of(templateKind kind, size_t firstLength) {
    killSpans made;
    made.packed = 1 | uint64_t{kind == templateKind::killerFirst} << 1 |
                  uint64_t{static_cast<uint8_t>(firstLength)} << 8;
    return made;
  }
  void setSecond(size_t start, size_t length) {
    packed = (packed & 0xffff) | 4 |
             uint64_t{static_cast<uint8_t>(start)} << 16 |
             uint64_t{static_cast<uint8_t>(length)} << 24;
  }

  bool matched() const { return packed & 1; }
  templateKind kind() const {
    return packed & 2 ? templateKind::killerFirst : templateKind::victimFirst;
  }
  bool hasSecond() const { return packed & 4; }
  size_t firstLength() const { return packed >> 8 & 0xff; }
  size_t secondStart() const { return packed >> 16 & 0xff; }
  size_t secondLength() const { return packed >> 24 & 0xff; }

  // Whether the line names a killer and a victim, and who they are in
  // "line", the line that was matched.
  bool hasKiller() const {
    return kind() == templateKind::killerFirst || hasSecond();
  }
  bool hasVictim() const {
    return kind() == templateKind::victimFirst || hasSecond();
  }
  std::string_view killerIn(std::string_view line) const {
    return kind() == templateKind::killerFirst ? first(line) : second(line);
  }
  std::string_view victimIn(std::string_view line) const {
    return kind() == templateKind::killerFirst ? second(line) : first(line);
  }

  // The names as views into "line", the line that was matched.
  killMatch in(std::string_view line) const {
    killMatch found;
    found.kind = kind();
    found.firstName = first(line);
    if (hasSecond()) found.secondName = second(line);
    return found;
  }

 private:
  std::string_view first(std::string_view line) const {
    return line.substr(0, firstLength());
  }
  std::string_view second(std::string_view line) const {
    return line.substr(secondStart(), secondLength());
  }

  static_assert(kLogLineLength <= UINT8_MAX);
  uint64_t packed = 0;
};

// Matches the first kLogLineLength characters of "line" against one
// template.
std::optional<killMatch> matchTemplate(const killTemplate& candidate,
                                       std::string_view line);
// Tries the templates in file order on the first kLogLineLength characters
// of "line"; the first that matches decides. Only the templates whose first
// text the line holds where a first name may end are tried, so the cost
// hardly grows with the number of templates.
std::optional<killMatch> matchLine(const killMsg& templates,
                                   std::string_view line);
// The same, walking only from "places", the places an active filter of the
// templates passes in the line (see firstTextFilter::placesIn): the same
// result, with less work for a scan that has found them already.
// With "readableAfter", sixteen bytes past any of the line's characters may
// be read (a line in a pieceReader's buffer), and texts are compared a word
// at a time.
killSpans matchLine(const killMsg& templates, std::string_view line,
                    const std::array<uint64_t, 2>& places,
                    bool readableAfter = false);

// The test that a scan puts each new line to before matching it: the line
// passes when, at its start or right after a first delimiter, it holds the
// first two characters of a template's first text. Every line that a
// template may fit passes, and few others.
class firstTextFilter {
 public:
  // The filter of "templates". It passes every line (see active) when they
  // have more than one first delimiter or an empty first text.
  explicit firstTextFilter(const killMsg& templates);

  bool active() const { return isActive; }
  // Whether hitsIn uses the processor's AVX2 instructions.
  bool wideInstructions() const { return wide; }
  // The places among the 64 characters at "chunk", of which 66 can be read,
  // where the first two characters of a first text stand (the first three,
  // with AVX2), as bits. A place
  // is a character after a first delimiter or after a newline ("lineEnds"
  // marks them); "carry" says whether chunk[0] is one, and is set for the
  // next chunk. Only for an active filter.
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
};

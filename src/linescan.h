// One line's matching, shared by the matcher's files: the line's delimiters
// found once for all the templates tried on it, and the comparisons that
// every way of finding a template ends in (see matcher.cpp).
//
// Only matcher.cpp includes this header. What it holds has internal
// linkage, as it had there: the parts of one line's matching are inlined
// into each other, and the few that are not are called as functions of that
// one file.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "chunkbits.h"
#include "killmsg.h"
#include "matcher.h"
#include "templateindex.h"
#include "textio.h"

namespace {

// Equal "count" bytes at "a" and "b", compared a word at a time: texts of
// templates are short, and a call costs more than the comparison.
inline bool sameBytes(const char* a, const char* b, size_t count) {
  auto word = [](const char* at) {
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  auto half = [](const char* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  if (count >= 8) {
    for (; count > 8; count -= 8, a += 8, b += 8) {
      if (word(a) != word(b)) return false;
    }
    // The last eight, overlapping those compared.
    return word(a + count - 8) == word(b + count - 8);
  }
  if (count >= 4) {
    return half(a) == half(b) && half(a + count - 4) == half(b + count - 4);
  }
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// True when "text" holds "wording" at "position", whatever follows it.
inline bool standsAt(std::string_view text, size_t position,
                     std::string_view wording) {
  if (text.size() - position < wording.size()) return false;
  if (wording.empty()) return true;
  // The first character settles most tries.
  return text[position] == wording[0] &&
         sameBytes(text.data() + position + 1, wording.data() + 1,
                   wording.size() - 1);
}

// One bit per character of the first "length" characters at "text" (at
// most 128), set where "delimiter" stands: bit i of word i / 64 for
// character i.
//
// Every line of the log is searched for its delimiters, so sixteen
// characters are compared at once with "vectors" (SSE2), eight without. A
// line's last characters are taken as the sixteen (eight) that end it,
// overlapping those already compared, so that nothing past the line is
// read.
std::array<uint64_t, 2> delimiterBits(const char* text, size_t length,
                                      char delimiter,
                                      [[maybe_unused]] bool vectors) {
  std::array<uint64_t, 2> bits{};
#if defined(__SSE2__)
  if (vectors && length >= 16) {
    const __m128i wanted = _mm_set1_epi8(delimiter);
    auto found = [&](size_t at) {
      __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      return static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    };
    size_t i = 0;
    // "i" is a multiple of 16: sixteen bits from it never straddle two
    // words, nor do the fewer bits of the rest.
    for (; i + 16 <= length; i += 16)
      bits[i / 64] |= uint64_t{found(i)} << (i % 64);
    if (i < length) {
      size_t last = length - 16;
      bits[i / 64] |= uint64_t{found(last) >> (i - last)} << (i % 64);
    }
    return bits;
  }
#endif
  // Eight characters to a word (see swar::equalBytes), the same way.
  if (length >= 8) {
    const uint64_t wanted = swar::spread(delimiter);
    auto found = [&](size_t at) {
      return swar::gather(swar::equalBytes(swar::load(text + at), wanted));
    };
    size_t i = 0;
    // "i" is a multiple of 8: eight bits from it never straddle two words.
    for (; i + 8 <= length; i += 8) bits[i / 64] |= found(i) << (i % 64);
    if (i < length) {
      size_t last = length - 8;
      bits[i / 64] |= (found(last) >> (i - last)) << (i % 64);
    }
    return bits;
  }
  for (size_t i = 0; i < length; ++i) {
    bits[i / 64] |= uint64_t{text[i] == delimiter} << (i % 64);
  }
  return bits;
}

// Calls "visit" with each place where a first name may end, in order: the
// line's start and one past each delimiter of "bits" but the last, since the
// first text must leave a delimiter at or after its start. Stops when
// "visit" returns true.
template <typename Visit>
void forEachPlace(std::array<uint64_t, 2> bits, Visit visit) {
  if (bits[1] != 0) {
    bits[1] &= ~(uint64_t{1} << (63 - std::countl_zero(bits[1])));
  } else if (bits[0] != 0) {
    bits[0] &= ~(uint64_t{1} << (63 - std::countl_zero(bits[0])));
  } else {
    return;  // no delimiter: no place at all
  }
  if (visit(size_t{0})) return;
  for (size_t word = 0; word < bits.size(); ++word) {
    for (uint64_t rest = bits[word]; rest != 0; rest &= rest - 1) {
      if (visit(64 * word + static_cast<size_t>(std::countr_zero(rest)) + 1)) {
        return;
      }
    }
  }
}

// The places of "bits" (see forEachPlace) as bits of their own: the line's
// start and one past each delimiter but the last; none without a delimiter.
std::array<uint64_t, 2> placesOf(std::array<uint64_t, 2> bits) {
  if (bits[1] != 0) {
    bits[1] &= ~(uint64_t{1} << (63 - std::countl_zero(bits[1])));
  } else if (bits[0] != 0) {
    bits[0] &= ~(uint64_t{1} << (63 - std::countl_zero(bits[0])));
  } else {
    return bits;
  }
  return {bits[0] << 1 | 1, bits[1] << 1 | bits[0] >> 63};
}

// The end of a second name that was not found.
constexpr size_t kNoEnd = std::string_view::npos;

// A match of template "kind" whose first text stands at "cursor" (the first
// name is what precedes the delimiter before it) and whose second name runs
// from "start" to "end", if "start" is within the line's "length". Where a
// weapon follows the first text, that stretch is the weapon instead, kept
// in the second name's places (see weaponIn).
inline killSpans spansOf(const killTemplate& matched, size_t cursor,
                         size_t start, size_t end, size_t length) {
  killSpans found;
  found.isMatch = true;
  found.matchKind = matched.kind;
  found.firstLength = static_cast<uint8_t>(cursor == 0 ? 0 : cursor - 1);
  if (start < length) {
    found.hasSecond = matched.weapon != weaponPlace::afterFirst;
    found.secondStart = static_cast<uint8_t>(start);
    found.secondLength = static_cast<uint8_t>(end - start);
  }
  return found;
}

// One line's matching: the delimiters of the line are found once for all
// the templates tried on it, since every template of a file usually has the
// same first delimiter.
class lineScan {
 public:
  // With "vectors", sixteen characters are compared at once (SSE2; see
  // templateIndex::usesVectors). With "readableAfter", kMatchReadsPast
  // bytes past the line's end may be read.
  lineScan(std::string_view line, bool vectors, bool readableAfter = false)
      : text(line.data()),
        length(std::min(line.size(), kLogLineLength)),
        vectors(vectors),
        readableAfter(readableAfter) {}
  lineScan(const lineScan&) = delete;
  lineScan& operator=(const lineScan&) = delete;

  // "candidate" on the line, the names as places in it.
  killSpans match(const killTemplate& candidate);
  // The first of "templates" in file order that fits the line, tried only
  // where "index" finds its first text.
  // With "given", the places a firstTextFilter passed in the line (see
  // firstTextFilter::placesIn), only those are walked from.
  killSpans matchFirst(const killMsg& templates, const templateIndex& index,
                       const std::array<uint64_t, 2>* given = nullptr);

 private:
  // A node of the first texts reached from a place, by which the
  // candidates are tried: its first template, then the place, "cursor".
  // The node's templates' first text stands at "cursor".
  struct candidate {
    uint64_t key;  // the first template's number times 256, plus cursor
    uint32_t node;
    size_t cursor() const { return key & 0xff; }
    uint32_t first() const { return static_cast<uint32_t>(key >> 8); }
  };
  static_assert(kLogLineLength <= UINT8_MAX);
  // The candidates of a line, kept until they are tried: a line rarely
  // reaches more nodes than this, and then they are tried a batch at a
  // time.
  static constexpr size_t kBatch = 64;
  // The best match found so far among the candidates tried, and its
  // template's number: only an earlier template can still win.
  struct best {
    uint32_t number = templateIndex::kNoTemplate;
    killSpans spans;
  };
  // Marks the delimiter bits as not found yet.
  static constexpr int kNoDelimiter = 256;

  // matchFirst from the places "hits" by the index's columns (see
  // templateIndex::hasColumns), where the line may be read past its end.
  killSpans matchByColumns(const killMsg& templates, const templateIndex& index,
                           std::array<uint64_t, 2> hits);
  // The places of the line from which to walk "group"'s trie: the filter's
  // ("given"), or the line's own whose first two characters may begin one of
  // the group's texts. "places" receives the line's own.
  std::array<uint64_t, 2> placesToWalk(const templateIndex::group& group,
                                       const std::array<uint64_t, 2>* given,
                                       std::array<uint64_t, 2>& places) const;
  // Walks "group"'s trie from each place of "hits" and calls "note" with
  // each node reached whose text is a first text, and the place.
  template <typename Note>
  void walkPlaces(const templateIndex& index, const templateIndex::group& group,
                  std::array<uint64_t, 2> hits, Note note) const;
  // Tries the "count" candidates at "found", in file order, leaving the
  // best match in "sofar" (see matchFirst).
  void settle(const killMsg& templates, const templateIndex& index,
              const std::array<uint64_t, 2>* given, candidate* found,
              size_t count, best& sofar);
  // The same for a full batch, out of the way of the usual path.
  void settleBatch(const killMsg& templates, const templateIndex& index,
                   const std::array<uint64_t, 2>* given, candidate* found,
                   best& sofar);
  // The earliest template of candidate "c" that fits, if earlier than the
  // best so far, becomes the best.
  void tryNode(const killMsg& templates, const templateIndex& index,
               const std::array<uint64_t, 2>* given, const candidate& c,
               best& sofar);
  // The same by the node's tries of second texts; "any" is one of its
  // templates.
  void trySeconds(const killMsg& templates, const templateIndex& index,
                  const templateIndex::secondTexts& seconds,
                  const killTemplate& any, size_t cursor, best& sofar);
  // Calls "visit" with each node of "index" that the line spells from
  // "next" on, going down from node "at": each node's label stands in the
  // line where its parent's text ends, after the character that chose it.
  template <typename Visit>
  void walkFrom(const templateIndex& index, uint32_t at, size_t next,
                Visit visit) const;
  // The rest of the match once the first text is known to stand at
  // "cursor": the names, and the second text.
  killSpans matchFrom(const killTemplate& candidate, size_t cursor);
  // For a template with a second delimiter: where the second name, which
  // begins at "start", a character of the line, ends (at the delimiter
  // that the second text follows); kNoEnd if it does not.
  size_t secondEnd(const killTemplate& candidate, size_t start);
  // The same where the line may be read past its end: the delimiters that
  // the second text's first character follows are found sixteen characters
  // at once, from the name's start on only.
  size_t secondEndAt(const killTemplate& candidate, size_t start);
  // Whether a first delimiter of "candidate" stands at "cursor" or after
  // it: a first text found at a place past the line's last one fits not.
  bool delimiterFrom(const killTemplate& candidate, size_t cursor) const {
    const size_t after = cursor + candidate.firstText.size();
    if (after < length && text[after] == candidate.firstDelimiter) return true;
    return std::memchr(text + cursor, candidate.firstDelimiter,
                       length - cursor) != nullptr;
  }
  // The delimiter bits of the line for "delimiter".
  const std::array<uint64_t, 2>& delimiters(char delimiter) {
    if (bitsFor != delimiter) {
      bits = delimiterBits(text, length, delimiter, vectors);
      bitsFor = delimiter;
    }
    return bits;
  }
  // Those of "delimiters(delimiter)" at "start" or after it.
  std::array<uint64_t, 2> delimitersFrom(char delimiter, size_t start) {
    std::array<uint64_t, 2> rest = delimiters(delimiter);
    rest[0] &= start >= 64 ? 0 : ~uint64_t{0} << start;
    rest[1] &= start < 64 ? ~uint64_t{0} : ~uint64_t{0} << (start - 64);
    return rest;
  }
  std::string_view line() const { return {text, length}; }
  // Those of "places" that are characters of the line that take part.
  std::array<uint64_t, 2> within(const std::array<uint64_t, 2>& places) const {
    // Computed in registers: a word of the pair picked by the length would
    // be stored and read back.
    const uint64_t low =
        length >= 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
    const uint64_t high = length <= 64 ? 0 : (uint64_t{1} << (length - 64)) - 1;
    return {places[0] & low, places[1] & high};
  }

  const char* text;  // the line's characters that take part
  size_t length;
  bool vectors;
  bool readableAfter;
  std::array<uint64_t, 2> bits{};
  int bitsFor = kNoDelimiter;  // the delimiter "bits" were found for
};
static_assert(kLogLineLength <= 128);
static_assert(kMatchReadsPast <= pieceReader::kReadableAfter);
// A label or text taken sixteen bytes at once from the line's end.
static_assert(sizeof(sixteenBytes) == kMatchReadsPast);

}  // namespace

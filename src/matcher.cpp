// The kill-line matcher: which template a log line fits, and where its two
// names stand.
//
// A template "[name1] defeated [name2]" fits "Mr Ann defeated Bo b": the
// first name ends at the first first delimiter (here a blank) that is
// followed by the first text, so names may hold blanks; the second name
// begins one character after the first text and ends at the first second
// delimiter that is followed by the second text, or runs to the end of the
// line when the template ends with it. Only the first 100 characters of a
// line take part, and the comparison is exact, with regard to case.
//
// A first name can only end where a first delimiter stands, so a template
// fits a line only if its first text stands at the line's start or right
// after one of its first delimiters: at one of the line's places. The
// templates that may fit are found from the places in one of three ways,
// and tried in file order:
//
// - columns: up to 64 templates of one first delimiter, when the scan
//   hands over the places its filter passed in a buffer that may be read
//   past the line: the AND of eight 64-bit columns per place gives the
//   templates whose first text begins there (matchByColumns);
// - trie: otherwise the first texts are kept in one trie per first
//   delimiter, walked from each place; every node reached whose text is a
//   first text is a candidate, and the candidates are tried in the order
//   of their first templates (matchFirst). The templates of a node with
//   many second texts are found by tries of their second texts (see
//   templateIndex), so that no line tries more than a few templates;
// - plain: one template alone is looked for at each place in turn
//   (matchTemplate).
//
// A line that holds no template's first text costs a table look-up per
// delimiter, however many templates there are. Where the caller says so,
// kMatchReadsPast bytes past the line's end are read (labels and second
// texts sixteen bytes at once, columns eight characters from a place).
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "cpupath.h"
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
// characters are compared at once with "vectors" (SSE2). A line's last
// characters are taken as the sixteen that end it, overlapping those
// already compared, so that nothing past the line is read.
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
// from "start" to "end", if "start" is within the line's "length".
inline killSpans spansOf(const killTemplate& matched, size_t cursor,
                         size_t start, size_t end, size_t length) {
  killSpans found;
  found.isMatch = true;
  found.matchKind = matched.kind;
  found.firstLength = static_cast<uint8_t>(cursor == 0 ? 0 : cursor - 1);
  if (start < length) {
    found.hasSecond = true;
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

killSpans lineScan::match(const killTemplate& candidate) {
  const std::string_view firstText = candidate.firstText;
  const std::string_view current = line();
  if (firstText.size() > length || candidate.secondText.size() > length) {
    return {};
  }
  // The first text is looked for at the start of the line and right after
  // each first delimiter, in this order.
  size_t cursor = std::string_view::npos;
  forEachPlace(delimiters(candidate.firstDelimiter), [&](size_t place) {
    // Later places are further on still: the text fits at none of them.
    if (length - place < firstText.size()) return true;
    if (!standsAt(current, place, firstText)) return false;
    cursor = place;
    return true;
  });
  if (cursor == std::string_view::npos) return {};
  return matchFrom(candidate, cursor);
}

[[gnu::always_inline]] inline killSpans lineScan::matchFrom(
    const killTemplate& candidate, size_t cursor) {
  if (candidate.secondText.size() > length) return {};
  // The one character after the first text is skipped whatever it is.
  const size_t start = cursor + candidate.firstText.size() + 1;
  // A template that ends with the second name matches without one.
  size_t end = length;
  if (candidate.secondDelimiter != '\0') {
    if (start >= length) return {};
    end = secondEnd(candidate, start);
    if (end == kNoEnd) return {};
  }
  return spansOf(candidate, cursor, start, end, length);
}

size_t lineScan::secondEnd(const killTemplate& candidate, size_t start) {
#if defined(__SSE2__)
  if (readableAfter && vectors) return secondEndAt(candidate, start);
#endif
  const std::string_view secondText = candidate.secondText;
  const std::string_view current = line();
  // The second delimiters from the name's start on, in order; the name ends
  // at the first that the second text follows.
  const std::array<uint64_t, 2> rest =
      delimitersFrom(candidate.secondDelimiter, start);
  size_t next = start;
  for (size_t word = 0; word < rest.size(); ++word) {
    for (uint64_t bits = rest[word]; bits != 0; bits &= bits - 1) {
      const size_t delimiter =
          64 * word + static_cast<size_t>(std::countr_zero(bits));
      if (length - next < secondText.size()) return kNoEnd;
      if (standsAt(current, delimiter + 1, secondText)) return delimiter;
      next = delimiter + 1;
    }
  }
  return kNoEnd;
}

#if defined(__SSE2__)
size_t lineScan::secondEndAt(const killTemplate& candidate, size_t start) {
  const std::string_view secondText = candidate.secondText;
  const size_t size = secondText.size();
  // The second text must fit after the delimiter, within the line.
  if (start + 1 + size > length) return kNoEnd;
  const size_t lastDelimiter = length - 1 - size;
  const __m128i delimiter = _mm_set1_epi8(candidate.secondDelimiter);
  const __m128i firstCharacter =
      _mm_set1_epi8(size == 0 ? '\0' : secondText[0]);
  auto bitsOf = [](const char* at, __m128i wanted) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), wanted)));
  };
  // Each step reads sixteen bytes from "at" and from "at" + 1, where "at" is
  // at most lastDelimiter: never more than kMatchReadsPast past the end.
  for (size_t at = start; at <= lastDelimiter; at += 16) {
    // The delimiters from "at" on that the second text's first character
    // follows; the line may be read past its end.
    uint32_t places = bitsOf(text + at, delimiter);
    if (size != 0) places &= bitsOf(text + at + 1, firstCharacter);
    if (lastDelimiter - at < 15) {
      places &= (uint32_t{2} << (lastDelimiter - at)) - 1;
    }
    for (; places != 0; places &= places - 1) {
      const size_t place = at + static_cast<size_t>(std::countr_zero(places));
      if (sameBytes(text + place + 1, secondText.data(), size)) return place;
    }
  }
  return kNoEnd;
}
#endif

killSpans lineScan::matchByColumns(const killMsg& templates,
                                   const templateIndex& index,
                                   std::array<uint64_t, 2> hits) {
  // Each place and the templates whose first text begins there, in order.
  uint8_t placeAt[kLogLineLength];
  uint64_t foundAt[kLogLineLength];
  size_t count = 0;
  uint64_t any = 0;
  auto look = [&](size_t from, uint64_t places) {
    for (; places != 0; places &= places - 1) {
      const size_t cursor =
          from + static_cast<size_t>(std::countr_zero(places));
      // Reads kColumns bytes from a character of the line.
      const char* at = text + cursor;
      uint64_t found = index.fitting(length - cursor);
      for (size_t k = 0; k < templateIndex::kColumns; ++k) {
        found &= index.column(k, at[k]);
      }
      placeAt[count] = static_cast<uint8_t>(cursor);
      foundAt[count] = found;
      ++count;
      any |= found;
    }
  };
  look(0, hits[0]);
  // Few lines have places past their 64th character.
  if (hits[1] != 0) look(64, hits[1]);
  // The templates in file order, each from the first place where its whole
  // first text stands.
  const auto first = templates.begin();
  for (; any != 0; any &= any - 1) {
    const auto number = static_cast<size_t>(std::countr_zero(any));
    const killTemplate& tried = first[static_cast<ptrdiff_t>(number)];
    const uint64_t bit = uint64_t{1} << number;
    const size_t size = tried.firstText.size();
    size_t i = 0;
    for (; i < count; ++i) {
      if ((foundAt[i] & bit) == 0) continue;
      if (size <= templateIndex::kColumns ||
          sameBytes(text + placeAt[i] + templateIndex::kColumns,
                    tried.firstText.data() + templateIndex::kColumns,
                    size - templateIndex::kColumns)) {
        break;
      }
    }
    if (i == count || !delimiterFrom(tried, placeAt[i])) continue;
    if (killSpans match = matchFrom(tried, placeAt[i]); match.matched()) {
      match.templateNumber = tried.counted;
      return match;
    }
  }
  return {};
}
static_assert(templateIndex::kColumns <= kMatchReadsPast);

// The templates found are tried in file order however many there are: a
// line's candidates (nodes of the index reached from its places, each with
// the templates of one first text) are noted in a batch; a full batch, and
// the last, are tried in the order of their first templates, and the best
// match so far only gives way to an earlier template. The first template
// in file order that fits wins, as when each is tried in turn.
[[gnu::always_inline]] inline killSpans lineScan::matchFirst(
    const killMsg& templates, const templateIndex& index,
    const std::array<uint64_t, 2>* given) {
  if (given != nullptr && readableAfter && index.hasColumns()) {
    return matchByColumns(templates, index, within(*given));
  }
  candidate found[kBatch];
  size_t count = 0;
  best sofar;
  auto note = [&](uint32_t id, const templateIndex::node& reached,
                  size_t cursor) {
    if (count == kBatch) [[unlikely]] {
      settleBatch(templates, index, given, found, sofar);
      count = 0;
    }
    const uint64_t first = *index.outputsAt(reached.outputBegin);
    found[count++] = {first << 8 | cursor, id};
  };
  for (const templateIndex::group& group : index.groups()) {
    std::array<uint64_t, 2> places{};
    const std::array<uint64_t, 2> hits = placesToWalk(group, given, places);
    // An empty first text stands at the line's start, if there are places.
    if ((places[0] & 1) != 0 && group.emptyBegin != group.emptyEnd) {
      note(group.root, index.at(group.root), 0);
    }
    walkPlaces(index, group, hits, note);
  }
  settle(templates, index, given, found, count, sofar);
  // The winner's number, known here, rather than looked up in each match.
  sofar.spans.templateNumber = static_cast<uint16_t>(
      std::min<uint32_t>(sofar.number, kLastCountedTemplate));
  return sofar.spans;
}

[[gnu::always_inline]] inline std::array<uint64_t, 2> lineScan::placesToWalk(
    const templateIndex::group& group, const std::array<uint64_t, 2>* given,
    std::array<uint64_t, 2>& places) const {
  if (given != nullptr) {
    // The filter's places, of which only the characters that take part
    // count. Those past the line's last delimiter are no places (see
    // placesOf); that is checked only for the templates found (see
    // delimiterFrom).
    return within(*given);
  }
  places = placesOf(delimiterBits(text, length, group.delimiter, vectors));
  // First, cheaply, the places whose two characters may begin a text of
  // the group: most lines have none and end here.
  auto mayBegin = [&](size_t from, uint64_t rest) {
    uint64_t passed = 0;
    for (; rest != 0; rest &= rest - 1) {
      const auto bit = static_cast<size_t>(std::countr_zero(rest));
      const size_t cursor = from + bit;
      // A place is never the line's last character but after a delimiter
      // that ends the line, where only a text of one character fits.
      const bool may = cursor + 1 >= length ||
                       group.mayBegin(text[cursor], text[cursor + 1]);
      passed |= uint64_t{may} << bit;
    }
    return passed;
  };
  // Word by word, the second only when it holds any: few lines have
  // places past their 64th character.
  std::array<uint64_t, 2> hits{mayBegin(0, places[0]), 0};
  if (places[1] != 0) hits[1] = mayBegin(64, places[1]);
  return hits;
}

template <typename Note>
[[gnu::always_inline]] inline void lineScan::walkPlaces(
    const templateIndex& index, const templateIndex::group& group,
    std::array<uint64_t, 2> hits, Note note) const {
  auto walk = [&](size_t from, uint64_t rest) {
    for (; rest != 0; rest &= rest - 1) {
      const size_t cursor = from + static_cast<size_t>(std::countr_zero(rest));
      walkFrom(index, group.firstNode[static_cast<uint8_t>(text[cursor])],
               cursor + 1,
               [&](uint32_t id, const templateIndex::node& reached) {
                 if (reached.outputBegin != reached.outputEnd) {
                   note(id, reached, cursor);
                 }
               });
    }
  };
  walk(0, hits[0]);
  if (hits[1] != 0) walk(64, hits[1]);
}

template <typename Visit>
[[gnu::always_inline]] inline void lineScan::walkFrom(
    const templateIndex& index, uint32_t at, size_t next, Visit visit) const {
  // "next" is at most "length": a label is compared only where it fits.
  while (at != templateIndex::kNone) {
    const templateIndex::node& reached = index.at(at);
    const size_t labelLength = reached.labelLength;
    // A label of up to sixteen characters is compared at once, where the
    // line may be read that far, without a branch on its length.
    if (labelLength > length - next ||
        !(readableAfter && labelLength <= 16
              ? firstSixteen(text + next, labelLength) == reached.head
              : sameBytes(text + next, index.label(reached), labelLength))) {
      return;
    }
    next += labelLength;
    visit(at, reached);
    if (reached.childCount == 0 || next == length) return;
    at = index.child(reached, text[next++]);
  }
}

[[gnu::always_inline]] inline void lineScan::settle(
    const killMsg& templates, const templateIndex& index,
    const std::array<uint64_t, 2>* given, candidate* found, size_t count,
    best& sofar) {
  // By first template, then place: a node reached at several places is
  // tried at its first, where its templates fit if they fit anywhere. The
  // candidates are few, and found nearly in order.
  for (size_t i = 1; i < count; ++i) {
    for (size_t j = i; j > 0 && found[j].key < found[j - 1].key; --j) {
      std::swap(found[j], found[j - 1]);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    // The rest begin with later templates still.
    if (found[i].first() >= sofar.number) break;
    tryNode(templates, index, given, found[i], sofar);
  }
}

[[gnu::noinline]] void lineScan::settleBatch(
    const killMsg& templates, const templateIndex& index,
    const std::array<uint64_t, 2>* given, candidate* found, best& sofar) {
  settle(templates, index, given, found, kBatch, sofar);
}

[[gnu::always_inline]] inline void lineScan::tryNode(
    const killMsg& templates, const templateIndex& index,
    const std::array<uint64_t, 2>* given, const candidate& c, best& sofar) {
  const templateIndex::node& reached = index.at(c.node);
  const uint32_t* number = index.outputsAt(reached.outputBegin);
  const uint32_t* const end = index.outputsAt(reached.outputEnd);
  const auto first = templates.begin();
  // The node's templates share their first text and first delimiter.
  const killTemplate& any = first[*number];
  if (given != nullptr && !delimiterFrom(any, c.cursor())) return;
  if (reached.seconds != 0) {
    trySeconds(templates, index, index.secondsOf(reached), any, c.cursor(),
               sofar);
    return;
  }
  for (; number != end && *number < sofar.number; ++number) {
    if (const killSpans match = matchFrom(first[*number], c.cursor());
        match.matched()) {
      sofar = {*number, match};
      return;
    }
  }
}

void lineScan::trySeconds(const killMsg& templates, const templateIndex& index,
                          const templateIndex::secondTexts& seconds,
                          const killTemplate& any, size_t cursor, best& sofar) {
  const size_t start = cursor + any.firstText.size() + 1;
  uint32_t winner = std::min(sofar.number, seconds.endsLine);
  size_t end = length;  // where the winner's second name ends
  if (start < length) {
    // Each trie from each of its delimiters in order: a template first
    // found there ends its second name there, and only an earlier template
    // than the one found so far can win.
    for (uint32_t t = seconds.trieBegin; t < seconds.trieEnd; ++t) {
      const templateIndex::secondTrie& trie = index.trie(t);
      const std::array<uint64_t, 2> rest =
          delimitersFrom(trie.delimiter, start);
      for (size_t word = 0; word < rest.size(); ++word) {
        for (uint64_t bits = rest[word]; bits != 0; bits &= bits - 1) {
          const size_t delimiter =
              64 * word + static_cast<size_t>(std::countr_zero(bits));
          walkFrom(index, trie.root, delimiter + 1,
                   [&](uint32_t, const templateIndex::node& reached) {
                     if (reached.outputBegin == reached.outputEnd) return;
                     const uint32_t number =
                         *index.outputsAt(reached.outputBegin);
                     if (number < winner) {
                       winner = number;
                       end = delimiter;
                     }
                   });
        }
      }
    }
  }
  if (winner == sofar.number) return;
  // A template without a second delimiter takes the rest of the line.
  sofar = {winner,
           spansOf(templates.begin()[winner], cursor, start, end, length)};
}

}  // namespace

killSpans matchTemplate(const killTemplate& candidate, std::string_view line) {
  lineScan scan(line, scanPath() != cpuPath::portable);
  killSpans found = scan.match(candidate);
  found.templateNumber = candidate.counted;
  return found;
}

killSpans matchLine(const killMsg& templates, std::string_view line) {
  const templateIndex* index = templates.index();
  if (index == nullptr) return {};
  lineScan scan(line, index->usesVectors());
  return scan.matchFirst(templates, *index);
}

killSpans matchLine(const killMsg& templates, std::string_view line,
                    const std::array<uint64_t, 2>& places, bool readableAfter) {
  const templateIndex* index = templates.index();
  if (index == nullptr) return {};
  lineScan scan(line, index->usesVectors(), readableAfter);
  return scan.matchFirst(templates, *index, &places);
}

firstTextFilter::firstTextFilter(const killMsg& templates)
    : chosen(scanPath()) {
  const templateIndex* index = templates.index();
  if (index == nullptr || index->groups().size() != 1) return;
  const templateIndex::group& group = index->groups()[0];
  // An empty first text fits at the start of any line with a delimiter.
  if (group.emptyBegin != group.emptyEnd) return;
  isActive = true;
  delimiter = group.delimiter;
  pairs = group.pairs;
  for (size_t c = 0; c < group.firstNode.size(); ++c) {
    if (group.firstNode[c] != templateIndex::kNone) {
      firstCharacters += static_cast<char>(c);
    }
  }
  // Past this many, comparing each costs more than the pairs it spares.
  constexpr size_t kMaxCompared = 16;
  if (firstCharacters.size() > kMaxCompared) firstCharacters.clear();

  wide = chosen == cpuPath::avx2;
  if (!wide) return;
  // The texts' first three characters (all of a shorter one), sorted so
  // that those alike fall in the same group and spoil few others.
  std::vector<std::string> starts;
  for (const killTemplate& t : templates) {
    starts.push_back(t.firstText.substr(0, 3));
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  for (size_t i = 0; i < starts.size(); ++i) {
    const auto group = static_cast<uint8_t>(1u << (i * 8 / starts.size()));
    for (size_t k = 0; k < 3; ++k) {
      for (size_t lane = 0; lane < 32; lane += 16) {
        if (k >= starts[i].size()) {
          // A shorter text: any character may follow it.
          for (size_t half = 0; half < 16; ++half) {
            prints.low[k][lane + half] |= group;
            prints.high[k][lane + half] |= group;
          }
          continue;
        }
        const auto c = static_cast<uint8_t>(starts[i][k]);
        prints.low[k][lane + (c & 15)] |= group;
        prints.high[k][lane + (c >> 4)] |= group;
      }
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) uint64_t firstTextFilter::wideHitsIn(
    const char* chunk, uint64_t lineEnds, uint64_t& carry) const {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i wanted = _mm256_set1_epi8(delimiter);
  uint64_t delimiters = 0;
  uint64_t starts = 0;
  for (size_t part = 0; part < 2; ++part) {
    const char* at = chunk + 32 * part;
    __m256i groups = _mm256_set1_epi8(-1);
    for (size_t k = 0; k < 3; ++k) {
      const __m256i bytes =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k));
      if (k == 0) {
        delimiters |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(
                          _mm256_cmpeq_epi8(bytes, wanted)))}
                      << (32 * part);
      }
      const __m256i lowTable =
          _mm256_load_si256(reinterpret_cast<const __m256i*>(prints.low[k]));
      const __m256i highTable =
          _mm256_load_si256(reinterpret_cast<const __m256i*>(prints.high[k]));
      const __m256i low = _mm256_shuffle_epi8(lowTable, bytes & nibble);
      const __m256i high =
          _mm256_shuffle_epi8(highTable, _mm256_srli_epi16(bytes, 4) & nibble);
      groups &= low & high;
    }
    const auto none = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(groups, _mm256_setzero_si256())));
    starts |= uint64_t{~none} << (32 * part);
  }
  const uint64_t after = delimiters | lineEnds;
  const uint64_t places = (after << 1 | carry) & starts;
  carry = after >> 63;
  return places;
}
#else
uint64_t firstTextFilter::wideHitsIn(const char*, uint64_t, uint64_t&) const {
  return 0;  // never called: "wide" is false here
}
#endif

uint64_t firstTextFilter::hitsIn(const char* chunk, uint64_t lineEnds,
                                 uint64_t& carry) const {
  if (wide) return wideHitsIn(chunk, lineEnds, carry);
  uint64_t delimiters = 0;
  uint64_t starts = firstCharacters.empty() ? ~uint64_t{0} : 0;
#if defined(__SSE2__)
  if (chosen == cpuPath::sse2) {
    __m128i blocks[4];
    for (size_t part = 0; part < 4; ++part) {
      blocks[part] =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * part));
    }
    auto bitsOf = [&](char c) {
      const __m128i wanted = _mm_set1_epi8(c);
      uint64_t bits = 0;
      for (size_t part = 0; part < 4; ++part) {
        bits |= uint64_t{static_cast<uint32_t>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(blocks[part], wanted)))}
                << (16 * part);
      }
      return bits;
    };
    delimiters = bitsOf(delimiter);
    for (char c : firstCharacters) starts |= bitsOf(c);
  } else
#endif
  {
    // The portable path, which processors without SSE2 take.
    for (size_t i = 0; i < 64; ++i) {
      delimiters |= uint64_t{chunk[i] == delimiter} << i;
      if (firstCharacters.find(chunk[i]) != std::string::npos) {
        starts |= uint64_t{1} << i;
      }
    }
  }
  const uint64_t after = delimiters | lineEnds;
  uint64_t places = (after << 1 | carry) & starts;
  carry = after >> 63;
  uint64_t hits = 0;
  for (; places != 0; places &= places - 1) {
    const int at = std::countr_zero(places);
    const auto row = static_cast<uint8_t>(chunk[at]);
    const auto column = static_cast<uint8_t>(chunk[at + 1]);
    hits |= ((pairs[row][column / 64] >> (column % 64)) & 1) << at;
  }
  return hits;
}

bool firstTextFilter::mayMatch(std::string_view line) const {
  if (!isActive) return true;
  const std::array<uint64_t, 2> places = placesIn(line);
  return (places[0] | places[1]) != 0;
}

std::array<uint64_t, 2> firstTextFilter::placesIn(std::string_view line) const {
  // Two chunks and the two characters after them; the rest stays zero.
  char text[2 * 64 + 16] = {};
  static_assert(2 * kChunkBytes + kReadsPastChunk <= sizeof text);
  static_assert(kLogLineLength + 2 <= 2 * 64);
  std::memcpy(text, line.data(), std::min(line.size(), kLogLineLength + 2));
  const size_t length = std::min(line.size(), kLogLineLength);
  uint64_t carry = 1;  // the line's start is a place
  const uint64_t low = hitsIn(text, 0, carry);
  const uint64_t high = hitsIn(text + 64, 0, carry);
  auto below = [](size_t count) {
    return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  };
  return {low & below(length), length > 64 ? high & below(length - 64) : 0};
}

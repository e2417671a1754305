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

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#include "cpupath.h"
#include "linescan.h"
#include "matcher.h"
#include "players.h"
#include "templateindex.h"
#include "textio.h"

namespace {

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

killWeapon weaponIn(const killTemplate& matched, const killSpans& found,
                    std::string_view line) {
  killWeapon weapon;
  const std::string_view seen = line.substr(0, kLogLineLength);
  size_t start = 0;
  if (matched.weapon == weaponPlace::afterFirst) {
    // The places are set only where the line goes on after the wording.
    if (found.secondStart == 0) return weapon;
    start = found.secondStart;
  } else if (matched.weapon == weaponPlace::afterSecond) {
    start =
        size_t{found.secondStart} + found.secondLength + matched.weaponOffset;
  } else {
    return weapon;
  }
  if (start >= seen.size()) return weapon;
  std::string_view text = seen.substr(start);
  const size_t marker = kHeadshotWord.size() + 1;
  if (matched.headshotDelimiter != '\0' && text.size() >= marker &&
      text.ends_with(kHeadshotWord) &&
      text[text.size() - marker] == matched.headshotDelimiter) {
    weapon.headshot = true;
    text.remove_suffix(marker);
  }
  if (!text.empty()) {
    weapon.name = cutName(text);
    weapon.cut = weapon.name->size() < text.size();
  }
  return weapon;
}

const killTemplate& templateOf(const killMsg& templates, const killSpans& found,
                               std::string_view line) {
  const size_t number = found.matchedTemplate();
  auto candidate = templates.begin() + static_cast<ptrdiff_t>(number);
  if (number < kLastCountedTemplate) return *candidate;
  // The later templates share the last number. Those before them fit not,
  // or one of them would have matched: the first that fits made the match.
  for (auto later = candidate; later != templates.end(); ++later) {
    if (matchTemplate(*later, line).matched()) return *later;
  }
  return *candidate;
}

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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "logscan.h"

namespace {

// True when "text" holds "wording" at "position", whatever follows it.
inline bool standsAt(std::string_view text, size_t position,
                     std::string_view wording) {
  if (text.size() - position < wording.size()) return false;
  if (wording.empty()) return true;
  // The first character settles most tries without a call.
  return text[position] == wording[0] &&
         std::memcmp(text.data() + position + 1, wording.data() + 1,
                     wording.size() - 1) == 0;
}

// One bit per character of the first "length" characters of "blocks", set
// where "delimiter" stands: bit i of word i / 64 for character i. "blocks"
// holds "blockCount" blocks of 16 characters; at most 128 characters.
//
// Every line of the log is searched for its delimiters, so sixteen
// characters are compared at once where the machine can, over whole blocks,
// and the bits past the line's end are cleared afterwards.
std::array<uint64_t, 2> delimiterBits(const char* blocks, size_t blockCount,
                                      size_t length, char delimiter) {
  std::array<uint64_t, 2> bits{};
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(delimiter);
  for (size_t i = 0; i < 16 * blockCount; i += 16) {
    __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + i));
    auto found =
        static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    // "i" is a multiple of 16: the sixteen bits never straddle two words.
    bits[i / 64] |= uint64_t{found} << (i % 64);
  }
#else
  for (size_t i = 0; i < 16 * blockCount; ++i) {
    bits[i / 64] |= uint64_t{blocks[i] == delimiter} << (i % 64);
  }
#endif
  // Keep the bits of the line's characters only.
  for (size_t word = 0; word < bits.size(); ++word) {
    size_t before = std::min<size_t>(64, length - std::min(length, 64 * word));
    if (before < 64) bits[word] &= (uint64_t{1} << before) - 1;
  }
  return bits;
}

// The places where a first name may end in one line, found once for all the
// templates tried on it: every template of a file usually has the same first
// delimiter.
class lineScan {
 public:
  explicit lineScan(std::string_view line)
      : length(std::min(line.size(), kLogLineLength)) {
    std::copy_n(line.data(), length, text);
  }
  lineScan(const lineScan&) = delete;
  lineScan& operator=(const lineScan&) = delete;

  std::optional<killMatch> match(const killTemplate& candidate,
                                 std::string_view original);

 private:
  // The places one past each "delimiter" in the line, in order, ended by
  // kNoPlace.
  const uint8_t* delimiterPlaces(char delimiter);
  // True when "c" stands at one of the places for the delimiter last asked.
  bool mayBegin(char c) const {
    auto index = static_cast<uint8_t>(c);
    return (beginnings[index / 64] >> (index % 64)) & 1;
  }
  std::string_view line() const { return {text, length}; }

  // Ends the list of places; no place of a line is this far.
  static constexpr uint8_t kNoPlace = 255;
  static_assert(kLogLineLength < kNoPlace);
  // Marks the places as not found yet.
  static constexpr int kNoDelimiter = 256;

  // The line's characters. The array runs on in whole blocks of 16 past the
  // longest line, so that delimiters are looked for a block at a time without
  // minding the line's end; what lies past it is masked off.
  static constexpr size_t kLineBlocks = kLogLineLength / 16 + 1;
  char text[kLineBlocks * 16] = {};
  size_t length;
  uint8_t places[kLogLineLength + 1];
  int placesFor = kNoDelimiter;  // the delimiter "places" were found for
  uint64_t beginnings[4] = {};   // the characters at those places, as a set
};

const uint8_t* lineScan::delimiterPlaces(char delimiter) {
  if (placesFor == delimiter) return places;
  // The delimiters are found as a set of bits, and the places are read off
  // the set bits: a line holds far fewer delimiters than characters.
  static_assert(kLineBlocks * 16 <= 128);
  const std::array<uint64_t, 2> bits =
      delimiterBits(text, kLineBlocks, length, delimiter);
  // Along the way, the characters at the places to try go into a set: the
  // line's start and every place but the last (no delimiter stands after
  // that one).
  for (uint64_t& set : beginnings) set = 0;
  size_t count = 0;
  size_t tried = 0;  // the line's start, then each place in turn
  for (size_t word = 0; word < bits.size(); ++word) {
    for (uint64_t rest = bits[word]; rest != 0; rest &= rest - 1) {
      auto c = static_cast<uint8_t>(text[tried]);
      beginnings[c / 64] |= uint64_t{1} << (c % 64);
      tried = 64 * word + static_cast<size_t>(std::countr_zero(rest)) + 1;
      places[count++] = static_cast<uint8_t>(tried);
    }
  }
  places[count] = kNoPlace;
  placesFor = delimiter;
  return places;
}

std::optional<killMatch> lineScan::match(const killTemplate& candidate,
                                         std::string_view original) {
  const std::string_view firstText = candidate.firstText;
  const std::string_view secondText = candidate.secondText;
  const char secondDelimiter = candidate.secondDelimiter;
  const std::string_view current = line();
  if (firstText.size() > length || secondText.size() > length) {
    return std::nullopt;
  }

  // The first text is looked for at the start of the line and right after
  // each first delimiter, in this order, as long as a first delimiter stands
  // at or after the place tried.
  const uint8_t* tries = delimiterPlaces(candidate.firstDelimiter);
  if (tries[0] == kNoPlace) return std::nullopt;
  // A text whose first character begins no place to try cannot stand.
  if (!firstText.empty() && !mayBegin(firstText[0])) return std::nullopt;
  size_t cursor = 0;
  for (int i = 0;; cursor = tries[i++]) {
    // One past the last delimiter: none stands at or after it.
    if (tries[i] == kNoPlace) return std::nullopt;
    if (length - cursor < firstText.size()) return std::nullopt;
    if (standsAt(current, cursor, firstText)) break;
  }
  killMatch found;
  found.kind = candidate.kind;
  found.firstName = original.substr(0, cursor == 0 ? 0 : cursor - 1);

  // The one character after the first text is skipped whatever it is.
  const size_t start = cursor + firstText.size() + 1;
  if (start <= length) {
    for (size_t next = start; next != length;) {
      if (secondDelimiter == '\0') {
        found.secondName = original.substr(start, length - start);
        break;
      }
      size_t delimiter = current.find(secondDelimiter, next);
      if (delimiter == std::string_view::npos) break;
      if (length - next < secondText.size()) break;
      if (standsAt(current, delimiter + 1, secondText)) {
        found.secondName = original.substr(start, delimiter - start);
        break;
      }
      next = delimiter + 1;
    }
  }
  // A template that ends with the second name matches without one.
  if (secondDelimiter != '\0' && !found.secondName) return std::nullopt;
  return found;
}

}  // namespace

std::optional<killMatch> matchTemplate(const killTemplate& candidate,
                                       std::string_view line) {
  lineScan scan(line);
  return scan.match(candidate, line);
}

std::optional<killMatch> matchLine(const killMsg& templates,
                                   std::string_view line) {
  lineScan scan(line);
  for (const killTemplate& candidate : templates) {
    if (std::optional<killMatch> found = scan.match(candidate, line)) {
      return found;
    }
  }
  return std::nullopt;
}

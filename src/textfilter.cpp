// The filter that a scan puts every line to before the matcher: the places
// of a chunk of the log where the first two characters of a template's
// first text stand, 64 characters at once (AVX2 fingerprints, or SSE2, NEON
// or a word at a time and the pairs of first characters). How it fits with
// the scan is written down in doc/scan.md.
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
#include <string_view>
#include <vector>

#include "chunkbits.h"
#include "cpupath.h"
#include "matcher.h"
#include "templateindex.h"
#include "textio.h"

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

namespace {

// The bytes of the 64 at "chunk" that are "delimiter" into "delimiters",
// and those that are one of "firstCharacters", unless it is empty, into
// "starts": eight bytes to a word (see swar::equalBytes), the top bits of
// the bytes found gathered once a word for each mask.
void wordMasks(const char* chunk, char delimiter,
               std::string_view firstCharacters, uint64_t& delimiters,
               uint64_t& starts) {
  // Eight words: the chunk and nothing past it.
  static_assert(8 * sizeof(uint64_t) == firstTextFilter::kChunkBytes);
  const uint64_t wanted = swar::spread(delimiter);
  for (int word = 0; word < 8; ++word) {
    const uint64_t bytes = swar::load(chunk + 8 * word);
    delimiters |= swar::gather(swar::equalBytes(bytes, wanted)) << (8 * word);
    if (firstCharacters.empty()) continue;
    uint64_t tops = 0;
    for (char c : firstCharacters) {
      tops |= swar::equalBytes(bytes, swar::spread(c));
    }
    starts |= swar::gather(tops) << (8 * word);
  }
}

#if defined(__aarch64__)
// The same with NEON: sixteen bytes to a compare, the compares of each
// mask made into its bits once (see neon::toBits).
void neonMasks(const char* chunk, char delimiter,
               std::string_view firstCharacters, uint64_t& delimiters,
               uint64_t& starts) {
  // One load of four vectors: the chunk and nothing past it.
  static_assert(sizeof(uint8x16x4_t) == firstTextFilter::kChunkBytes);
  const uint8x16x4_t bytes = neon::load(chunk);
  delimiters = neon::toBits(neon::equalLanes(bytes, delimiter));
  if (firstCharacters.empty()) return;
  uint8x16x4_t found = neon::equalLanes(bytes, firstCharacters[0]);
  for (size_t i = 1; i < firstCharacters.size(); ++i) {
    found = neon::either(found, neon::equalLanes(bytes, firstCharacters[i]));
  }
  starts = neon::toBits(found);
}
#endif

}  // namespace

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
#if defined(__aarch64__)
      if (chosen == cpuPath::neon) {
    neonMasks(chunk, delimiter, firstCharacters, delimiters, starts);
  } else
#endif
  {
    // The portable path.
    wordMasks(chunk, delimiter, firstCharacters, delimiters, starts);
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

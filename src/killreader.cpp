// Reading a server log's new lines a window at a time: the lines are found
// by their newlines, 64 bytes at once, and with a filter of the templates
// only the lines that may hold a kill go to the matcher; each kill is
// credited to the scan's credit cache.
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
#include <optional>

#include "chunkbits.h"
#include "cpupath.h"
#include "creditcache.h"
#include "errorlog.h"
#include "killreader.h"
#include "matcher.h"
#include "players.h"
#include "rewrite.h"
#include "serverlog.h"
#include "textio.h"

namespace {

// What a kill line credits its killer and its victim with.
constexpr credit kKill{.kills = 1};
constexpr credit kDeath{.deaths = 1};

// Bit i set where the i-th of the 64 bytes at "data" is a newline, by the
// processor path "path": sixteen bytes at once with SSE2 or NEON, eight in
// a word on the portable path (see chunkbits.h).
inline uint64_t newlineBits(const char* data, cpuPath path) {
#if defined(__SSE2__)
  if (path != cpuPath::portable) {
    const __m128i newline = _mm_set1_epi8('\n');
    uint64_t bits = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * part));
      const auto found = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(block, newline)));
      bits |= uint64_t{found} << (16 * part);
    }
    return bits;
  }
#endif
#if defined(__aarch64__)
  if (path == cpuPath::neon) return neon::bytesEqual(data, '\n');
#endif
  return swar::bytesEqual(data, '\n');
}

// The same with AVX2, for processors that have it.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) inline uint64_t wideNewlineBits(
    const char* data) {
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i low =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i high =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
  return uint64_t{static_cast<uint32_t>(
             _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, newline)))} |
         uint64_t{static_cast<uint32_t>(
             _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, newline)))}
             << 32;
}
#else
inline uint64_t wideNewlineBits(const char* data) {
  // Never called: no processor has AVX2 here.
  return newlineBits(data, cpuPath::portable);
}
#endif

// Reads the new lines of the log from where it stands, a window at a time,
// and counts the credits of the kills they report. Counts the lines and
// keeps the first characters of the last one for the status file. With
// "ignoring", each kill line's names are looked at before either is
// credited (see creditCache::creditPair); without, the credit path has no
// step for ignored names. With "rating", a kill line that names both
// players is noted for the ratings; without, the credit path has no step
// for them. With "tallying" (which takes the path of "ignoring"), each kill
// line that credits anybody is added to the cache's tally too.
template <bool ignoring, bool rating, bool tallying = false>
class killReader {
 public:
  // With "nearMisses", the lines it passes over that look like kill lines
  // are counted too, and the first few kept.
  killReader(pieceReader& log, const killMsg& templates, rewriteRules* rules,
             size_t windowBytes, creditCache& credits,
             const nearMissTest* nearMisses)
      : log(log),
        templates(templates),
        filter(templates),
        rules(rules),
        windowBytes(windowBytes),
        credits(credits),
        nearMisses(nearMisses) {
    figures.perTemplate.assign(
        std::min<size_t>(templates.size(), size_t{kLastCountedTemplate} + 1),
        0);
  }

  // Reads the log up to its end or to an unfinished last line.
  void readAll() {
    for (;;) {
      std::string_view window = log.peek(kLogPieceLength);
      if (window.empty()) return;
      window = window.substr(0, windowBytes);
      const size_t used = takeLines(window);
      log.advance(used);
      if (used == window.size()) continue;
      // The rest of the window is no line of it: a line the window cuts, or
      // a piece of a line too long to be one. Read one piece at a time.
      std::string_view piece;
      if (!log.next(kLogPieceLength, piece)) return;
      if (piece.back() == '\n') {
        piece.remove_suffix(1);
        take(withoutReturn(piece));
      } else if (!log.lineCompletes()) {
        // The server has not finished this line yet; a later run reads it
        // whole.
        return;
      } else {
        // A piece cut from a longer line: a carriage return that ends it
        // is a character of the line.
        take(piece);
      }
      // The status file keeps the line as the log holds it.
      keepLast(piece);
    }
  }

  int64_t count() const { return lines; }
  std::string_view lastLine() const { return {last, lastLength}; }
  const lineFigures& counted() const { return figures; }

 private:
  // Takes the whole lines at the start of "window", each shorter than a
  // piece, and returns the bytes they fill, newlines included. Stops before
  // a line that the window does not end or that is a piece too long.
  size_t takeLines(std::string_view window) {
    if (filter.active() && rules == nullptr) {
      return takeCandidateLines(window);
    }
    const char* const first = window.data();
    const char* lineStart = first;
    for (size_t at = 0; at < window.size(); at += 64) {
      const char* chunk = first + at;
      uint64_t bits = chunkOf(window, at).newlines;
      for (; bits != 0; bits &= bits - 1) {
        const char* lineEnd = chunk + std::countr_zero(bits);
        if (static_cast<size_t>(lineEnd - lineStart) >= kLogPieceLength) {
          return finish(first, lineStart);  // a piece without a newline
        }
        take(withoutReturn(
            {lineStart, static_cast<size_t>(lineEnd - lineStart)}));
        lineStart = lineEnd + 1;
      }
    }
    return finish(first, lineStart);
  }

  // The same with the filter: whole stretches of lines in which no template
  // can stand are only counted, a chunk of 64 bytes at a time, and only the
  // lines that hold a place the filter passes go to the matcher, with the
  // places among their first characters (the matcher looks at no others).
  size_t takeCandidateLines(std::string_view window) {
    return filter.wideInstructions() ? takeCandidateLinesWide(window)
                                     : takeCandidateLinesIn<false>(window);
  }
  // The same compiled for processors with AVX2, where counting the bits of
  // a word is one instruction.
#if defined(__x86_64__) && defined(__GNUC__)
  __attribute__((target("avx2,popcnt,bmi,bmi2,lzcnt")))
#endif
  size_t
  takeCandidateLinesWide(std::string_view window) {
    return takeCandidateLinesIn<true>(window);
  }

  // The candidate loop's state from one pair of chunks to the next.
  struct candidateLoop {
    const char* lineStart;  // where the line in progress begins
    // Whether the next chunk's first character is a place (see
    // firstTextFilter::hitsIn): the window begins a line.
    uint64_t carry = 1;
    // Whether the line in progress holds a place the filter passed.
    uint64_t passed = 0;
    // The places of four chunks, the oldest first, and two words of none:
    // at the top of a pass those of the four chunks before the pair; while
    // its lines are taken, those of the two before it and of the pair, which
    // hold the first characters of any line that ends in the pair and began
    // no further back.
    uint64_t chunkPlaces[6] = {};
    int64_t counted = 0;  // the lines that ended in the pairs done
  };
  // The bits of a pair of chunks, the first at "pair".
  struct pairBits {
    const char* pair;
    uint64_t newlines[2];
    uint64_t hits[2];
    // Where the line in progress stands after the first chunk.
    const char* middleStart;
  };
  // Where a piece too long to be a line stops the loop: before the pair, or
  // after its first chunk.
  enum class pieceStop { none, beforePair, afterFirst };

  // Two chunks at a time: the lines that end in them are taken in one
  // loop, whose end is guessed wrong half as often. At the top of each pass
  // "loop.lineStart" begins the line in progress, shorter than a piece, and
  // every line before it is counted in "loop.counted" and, when it holds a
  // passed place, taken; "loop.passed" says whether the line in progress
  // holds one.
  template <bool wide>
  [[gnu::always_inline]] inline size_t takeCandidateLinesIn(
      std::string_view window) {
    const char* const first = window.data();
    candidateLoop loop{first};
    for (size_t at = 0; at < window.size(); at += 128) {
      pairBits bits = pairAt<wide>(window, at, loop);
      const pieceStop stop = stopAtLongPiece(bits, loop.lineStart);
      if (stop == pieceStop::beforePair) break;
      takePassedLines(bits, loop);
      loop.counted +=
          std::popcount(bits.newlines[0]) + std::popcount(bits.newlines[1]);
      loop.lineStart =
          bits.newlines[1] != 0
              ? bits.pair + 64 + (64 - std::countl_zero(bits.newlines[1]))
              : bits.middleStart;
      if (stop == pieceStop::afterFirst) break;
    }
    lines += loop.counted;
    return finish(first, loop.lineStart);
  }

  // The bits of the pair of chunks at "at" of "window"; a second chunk past
  // the window's end is one of neither newlines nor places.
  template <bool wide>
  [[gnu::always_inline]] inline pairBits pairAt(std::string_view window,
                                                size_t at,
                                                candidateLoop& loop) const {
    const chunkBits low = chunkOf<wide>(window, at, &loop.carry);
    const chunkBits high = at + 64 < window.size()
                               ? chunkOf<wide>(window, at + 64, &loop.carry)
                               : chunkBits{};
    const char* pair = window.data() + at;
    const char* middleStart = low.newlines != 0
                                  ? pair + (64 - std::countl_zero(low.newlines))
                                  : loop.lineStart;
    return {pair,
            {low.newlines, high.newlines},
            {low.hits, high.hits},
            middleStart};
  }

  // Whether a line that ends in the pair is a piece too long to be one,
  // which stops the loop: before the pair when it ends in the first chunk,
  // after the first chunk's lines when it ends in the second (whose newlines
  // are then cleared from "bits"). Only the first line to end in a chunk
  // can be that long.
  [[gnu::always_inline]] static pieceStop stopAtLongPiece(
      pairBits& bits, const char* lineStart) {
    if (bits.newlines[0] != 0) {
      const char* firstEnd = bits.pair + std::countr_zero(bits.newlines[0]);
      if (static_cast<size_t>(firstEnd - lineStart) >= kLogPieceLength) {
        return pieceStop::beforePair;
      }
    }
    if (bits.newlines[1] != 0) {
      const char* firstEnd =
          bits.pair + 64 + std::countr_zero(bits.newlines[1]);
      if (static_cast<size_t>(firstEnd - bits.middleStart) >= kLogPieceLength) {
        bits.newlines[1] = 0;
        return pieceStop::afterFirst;
      }
    }
    return pieceStop::none;
  }

  // Takes, in order, the lines that end in the pair and hold a passed place,
  // and keeps the pair's places in "loop.chunkPlaces". The line ends are
  // found at once: each place, added to the ones of every other character,
  // carries up to the next newline, whose bit it sets; "loop.passed" carries
  // from one chunk to the next.
  [[gnu::always_inline]] void takePassedLines(const pairBits& bits,
                                              candidateLoop& loop) {
    uint64_t* places = loop.chunkPlaces;
    places[0] = places[2];
    places[1] = places[3];
    places[2] = bits.hits[0];
    places[3] = bits.hits[1];
    uint64_t ends[2];
    for (size_t k = 0; k < 2; ++k) {
      const uint64_t others = ~bits.newlines[k];
      uint64_t sum = others + bits.hits[k];
      uint64_t carried = sum < others;
      sum += loop.passed;
      carried |= sum < loop.passed;
      loop.passed = carried;
      ends[k] = sum & bits.newlines[k];
    }
    // The first chunk's line ends, then the second's.
    while ((ends[0] | ends[1]) != 0) {
      const size_t k = ends[0] != 0 ? 0 : 1;
      const int bit = std::countr_zero(ends[k]);
      ends[k] &= ends[k] - 1;
      const char* chunk = bits.pair + 64 * k;
      const uint64_t before = bits.newlines[k] & lowBits(bit);
      const char* start = before != 0 ? chunk + (64 - std::countl_zero(before))
                          : k == 0    ? loop.lineStart
                                      : bits.middleStart;
      take(start, chunk + bit,
           placesFrom(loop.chunkPlaces, bits.pair, start, chunk + bit));
    }
  }

  // The places of the line from "start" to "end", from the places of the
  // last four chunks ("chunkPlaces", the oldest first) of which "pair"
  // begins the last two: bit i for the line's character i. A line that
  // began further back is looked at anew. Bits past the line's end may be
  // set.
  std::array<uint64_t, 2> placesFrom(const uint64_t (&chunkPlaces)[6],
                                     const char* pair, const char* start,
                                     const char* end) const {
    const ptrdiff_t offset = start - (pair - 128);
    if (offset < 0) {
      return filter.placesIn({start, static_cast<size_t>(end - start)});
    }
    // Without a branch on where the line begins: the words past the last
    // chunk are none, and the next word's bits come in by two shifts, which
    // leave none of them when "shift" is 0.
    auto word = [&](ptrdiff_t from) {
      const auto index = static_cast<size_t>(from / 64);
      const int shift = static_cast<int>(from % 64);
      return chunkPlaces[index] >> shift | (chunkPlaces[index + 1] << 1)
                                               << (63 - shift);
    };
    return {word(offset), word(offset + 64)};
  }

  // Bits 0 to count - 1.
  static uint64_t lowBits(int count) {
    return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  }

  struct chunkBits {
    uint64_t newlines = 0;  // where the 64 bytes hold a newline
    uint64_t hits = 0;      // where the filter passes a place
  };
  // The bits of the 64 bytes of "window" from "at" on; with "carry" (see
  // firstTextFilter::hitsIn) the filter's hits too. Bytes past the window
  // count as neither.
  template <bool wide = false>
  [[gnu::always_inline]] inline chunkBits chunkOf(
      std::string_view window, size_t at, uint64_t* carry = nullptr) const {
    const char* data = window.data() + at;
    const size_t size = window.size() - at;
    // The window's last bytes are copied, so that nothing past it is read
    // (the filter reads a few bytes past the chunk).
    constexpr size_t kRead =
        firstTextFilter::kChunkBytes + firstTextFilter::kReadsPastChunk;
    static_assert(firstTextFilter::kChunkBytes == 64);
    char tail[kRead];
    if (size < kRead) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, data, size);
      data = tail;
    }
    chunkBits found;
    found.newlines =
        wide ? wideNewlineBits(data) : newlineBits(data, filter.path());
    if (carry != nullptr) {
      found.hits = wide ? filter.wideHitsIn(data, found.newlines, *carry)
                        : filter.hitsIn(data, found.newlines, *carry);
      if (size < 64) found.hits &= lowBits(static_cast<int>(size));
    }
    return found;
  }

  // Keeps the last line before "lineStart", the end of the lines taken
  // from the window at "first", and returns the bytes they fill.
  size_t finish(const char* first, const char* lineStart) {
    if (lineStart > first) {
      const char* lastEnd = lineStart - 1;
      const void* before =
          memrchr(first, '\n', static_cast<size_t>(lastEnd - first));
      const char* lastStart =
          before == nullptr ? first : static_cast<const char*>(before) + 1;
      keepLast({lastStart, static_cast<size_t>(lastEnd - lastStart)});
    }
    return static_cast<size_t>(lineStart - first);
  }

  // Counts "line", without its line end, and credits its kill, if it
  // reports one.
  void take(std::string_view line) {
    ++lines;
    if (rules != nullptr) {
      // The rules see the whole line as read; a dropped line is only
      // counted.
      std::optional<std::string_view> rewritten = rules->apply(line);
      if (!rewritten) {
        ++figures.dropped;
        return;
      }
      line = *rewritten;
    }
    if (const killSpans found = matchLine(templates, line); found.matched()) {
      // A line the rules left alone, too, stands in the log's buffer, but a
      // rewritten one does not: with rules names are read with care.
      creditKill(found, line, rules == nullptr);
    } else if (nearMisses != nullptr) {
      noteUnmatched(line);
    }
  }
  // Credits the kill of the line from "start" to "end" (its newline),
  // counted already, whose places the filter passed are "places". The
  // filter passes every line that a template fits once the carriage return
  // before its newline is gone: it looks at no character past a first
  // text's own.
  void take(const char* start, const char* end,
            const std::array<uint64_t, 2>& places) {
    const std::string_view line =
        withoutReturn({start, static_cast<size_t>(end - start)});
    const killSpans found = matchLine(templates, line, places, true);
    // The line stands in the log's buffer, which may be read past it.
    if (found.matched()) {
      creditKill(found, line, true);
    } else if (nearMisses != nullptr) {
      // Only lines that the filter passes can look like kill lines.
      noteUnmatched(line);
    }
  }
  // Counts "line", which matched no template, when it looks like a kill
  // line, and keeps the first few such lines.
  [[gnu::noinline]] void noteUnmatched(std::string_view line) {
    if (!nearMisses->looksLikeKill(line)) return;
    ++figures.notCredited;
    if (figures.examples.size() < kExamplesKept) {
      figures.examples.emplace_back(line.substr(0, kExampleBytes));
    }
  }
  // Credits the killer of "found", a match of "line", with a kill and its
  // victim with a death, each when the line names one. With "inBuffer" the
  // names stand in the log's buffer, which may be read past them.
  [[gnu::always_inline]] void creditKill(const killSpans& found,
                                         std::string_view line, bool inBuffer) {
    // Each kill line reads the clock once.
    const int64_t now = currentTime();
    ++figures.perTemplate[found.matchedTemplate()];
    if constexpr (ignoring) {
      std::optional<std::string_view> killer;
      if (found.hasKiller()) killer = found.killerIn(line);
      std::optional<std::string_view> victim;
      if (found.hasVictim()) victim = found.victimIn(line);
      bool credited = false;
      if constexpr (tallying) {
        killWeapon weapon;
        if (templates.namesWeapons()) {
          weapon = weaponIn(templateOf(templates, found, line), found, line);
        }
        credited =
            credits.creditAndTally(killer, victim, kKill, kDeath, now, inBuffer,
                                   weapon.name, weapon.headshot);
      } else {
        credited =
            credits.creditPair(killer, victim, kKill, kDeath, now, inBuffer);
      }
      if (!credited) {
        ++figures.ignored;
        return;
      }
      figures.deathsOnly += !found.hasKiller();
    } else {
      figures.deathsOnly += !found.hasKiller();
      if constexpr (rating) {
        if (found.hasKiller() && found.hasVictim()) {
          const uint32_t killer =
              credits.credit(found.killerIn(line), kKill, now, inBuffer);
          const uint32_t victim =
              credits.credit(found.victimIn(line), kDeath, now, inBuffer);
          credits.noteKill(killer, victim);
          return;
        }
      }
      if (found.hasKiller()) {
        credits.credit(found.killerIn(line), kKill, now, inBuffer);
      }
      if (found.hasVictim()) {
        credits.credit(found.victimIn(line), kDeath, now, inBuffer);
      }
    }
  }

  void keepLast(std::string_view line) {
    lastLength = std::min(line.size(), kLogLineLength);
    std::memcpy(last, line.data(), lastLength);
  }

  pieceReader& log;
  const killMsg& templates;
  const firstTextFilter filter;
  rewriteRules* rules;
  const size_t windowBytes;
  creditCache& credits;
  const nearMissTest* nearMisses;
  int64_t lines = 0;
  char last[kLogLineLength] = {};
  size_t lastLength = 0;
  lineFigures figures;
};

}  // namespace

// The killReader that "credits" needs: the one that looks for ignored
// names only where a name can be ignored, notes kills for the ratings
// only where they are kept, and tallies them only for the database. (Where
// names are looked at, the cache notes the kills itself.)
struct anyKillReader::readers {
  std::optional<killReader<false, false>> plain;
  std::optional<killReader<false, true>> rated;
  std::optional<killReader<true, false>> ignoring;
  std::optional<killReader<true, false, true>> tallying;
};

anyKillReader::anyKillReader(pieceReader& log, const killMsg& templates,
                             rewriteRules* rules, size_t windowBytes,
                             creditCache& credits,
                             const nearMissTest* nearMisses)
    : chosen(std::make_unique<readers>()) {
  if (credits.talliesKills()) {
    chosen->tallying.emplace(log, templates, rules, windowBytes, credits,
                             nearMisses);
  } else if (credits.ignoresAny()) {
    chosen->ignoring.emplace(log, templates, rules, windowBytes, credits,
                             nearMisses);
  } else if (credits.ratesKills()) {
    chosen->rated.emplace(log, templates, rules, windowBytes, credits,
                          nearMisses);
  } else {
    chosen->plain.emplace(log, templates, rules, windowBytes, credits,
                          nearMisses);
  }
}

anyKillReader::~anyKillReader() = default;

void anyKillReader::readAll() {
  readers& r = *chosen;
  r.plain      ? r.plain->readAll()
  : r.rated    ? r.rated->readAll()
  : r.ignoring ? r.ignoring->readAll()
               : r.tallying->readAll();
}

int64_t anyKillReader::count() const {
  const readers& r = *chosen;
  return r.plain      ? r.plain->count()
         : r.rated    ? r.rated->count()
         : r.ignoring ? r.ignoring->count()
                      : r.tallying->count();
}

const lineFigures& anyKillReader::counted() const {
  const readers& r = *chosen;
  return r.plain      ? r.plain->counted()
         : r.rated    ? r.rated->counted()
         : r.ignoring ? r.ignoring->counted()
                      : r.tallying->counted();
}

std::string_view anyKillReader::lastLine() const {
  const readers& r = *chosen;
  return r.plain      ? r.plain->lastLine()
         : r.rated    ? r.rated->lastLine()
         : r.ignoring ? r.ignoring->lastLine()
                      : r.tallying->lastLine();
}

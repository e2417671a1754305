// The scan of the server log: skip the lines counted before, match the new
// ones against the kill-message templates, credit the kills.
//
// The log is plain text that the game server keeps appending to:
//
//   Ann joined the game
//   Ann defeated Bob
//   Bob says: again!
//
// It is read in pieces of at most 9999 characters (a longer line counts as
// several lines), of which the first 100 take part in matching. How far it
// was read is a count of lines kept in the status file; every run reads the
// log from its top, skips that many lines and checks that the last of them
// still begins with the text saved for it, else it starts over.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "errorlog.h"
#include "logscan.h"
#include "players.h"
#include "rewrite.h"

// The credits of one scan, by a name's spelling as it stands in the log.
//
// A log names few players, again and again, and crediting each name of each
// kill line in both lists (fold, hash, look up, update two records) cost more
// than matching the line. Here a spelling is hashed as it stands and leads
// to a small entry that counts its credits; only the first credit of a
// spelling goes to the lists at once, so that a new player takes its place
// in them in log order. When the scan ends, every entry's counts go to its
// two records (see flush).
class creditCache {
 public:
  creditCache()
      : slots(kFirstSlots, 0),
        mask(kFirstSlots - 1),
        recent(kFirstRecent, 0),
        recentMask(kFirstRecent - 1) {}

  // Credits "name" with "deaths" and "kills" at "now" to "master" and
  // "daily", in this order.
  void credit(std::string_view name, int32_t deaths, int32_t kills,
              uint32_t now, playerList& master, playerList& daily) {
    name = cutName(name);
    credit(name, quickHash(name), deaths, kills, now, master, daily);
  }
  // The same for a name cut already, whose quickHash is "quick".
  void credit(std::string_view name, uint64_t quick, int32_t deaths,
              int32_t kills, uint32_t now, playerList& master,
              playerList& daily) {
    ++sequence;
    // Most credits go to a spelling met a moment ago: a quick look among the
    // few slots of its quick hash, before the keyed table.
    const size_t home = quick & recentMask;
    const auto quickTag = static_cast<uint32_t>(quick >> 32);
    for (size_t probe = 0; probe < kRecentProbes; ++probe) {
      const uint64_t held = recent[(home + probe) & recentMask];
      if (held == 0) break;
      if (static_cast<uint32_t>(held >> 32) != quickTag) continue;
      entry& known = entries[static_cast<uint32_t>(held) - 1];
      if (!sameShort(known.spelling(), name)) continue;
      count(known, deaths, kills, now);
      return;
    }
    const uint32_t number = find(name, deaths, kills, now, master, daily);
    remember(quick, number);
  }

  // Credits come in batches, whose names are known ahead: these bring the
  // memory a credit of the name whose quickHash is "quick" reads into the
  // cache, first its quick slot, then, a little later, its entry.
  // Room for the quick hashes of a batch's names, kept between batches.
  std::vector<uint64_t>& quickHashes() { return batchHashes; }
  void prefetchSlot(uint64_t quick) const {
    __builtin_prefetch(&recent[quick & recentMask]);
  }
  void prefetchEntry(uint64_t quick) const {
    const uint64_t held = recent[quick & recentMask];
    if (held != 0)
      __builtin_prefetch(&entries[static_cast<uint32_t>(held) - 1]);
  }

  // A few loads and multiplications: the first and last eight bytes of a
  // name and its length. Names that collide here only miss the quick slots.
  static uint64_t quickHash(std::string_view name) {
    uint64_t first;
    uint64_t last;
    loadEnds(name, first, last);
    uint64_t mixed = (first * 0x9e3779b97f4a7c15ull) ^
                     (last * 0xbf58476d1ce4e5b9ull) ^ name.size();
    mixed ^= mixed >> 31;
    mixed *= 0x94d049bb133111ebull;
    return mixed ^ mixed >> 29;
  }

  // Adds the counted credits to the records and stamps each with the time
  // of its last credit, as crediting each time would have left them. A
  // record that several spellings lead to takes the time of the latest.
  void flush(playerList& master, playerList& daily) {
    std::sort(entries.begin(), entries.end(),
              [](const entry& a, const entry& b) {
                return a.lastSequence < b.lastSequence;
              });
    for (const entry& counted : entries) {
      master.creditRecord(*counted.master, counted.deaths, counted.kills,
                          counted.lastNow);
      daily.creditRecord(*counted.daily, counted.deaths, counted.kills,
                         counted.lastNow);
    }
    entries.clear();
  }

 private:
  struct entry {
    playerRecord* master = nullptr;
    playerRecord* daily = nullptr;
    int64_t kills = 0;  // credits after the first
    int64_t deaths = 0;
    uint64_t lastSequence = 0;  // which credit of the scan was the last
    uint32_t lastNow = 0;
    uint8_t length = 0;
    char name[kMaxNameLength] = {};
    std::string_view spelling() const { return {name, length}; }
  };
  static_assert(kMaxNameLength <= UINT8_MAX);
  static constexpr size_t kFirstSlots = 1024;
  static constexpr size_t kFirstRecent = 4096;
  static constexpr size_t kRecentProbes = 4;

  void count(entry& known, int32_t deaths, int32_t kills, uint32_t now) {
    known.kills += kills;
    known.deaths += deaths;
    known.lastNow = now;
    known.lastSequence = sequence;
  }

  // The number (counted from 1) of the entry of "name", credited; a new
  // spelling is credited to the lists at once.
  uint32_t find(std::string_view name, int32_t deaths, int32_t kills,
                uint32_t now, playerList& master, playerList& daily) {
    const uint64_t hash = hashOf(name);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    if (2 * (entries.size() + 1) > slots.size()) grow();
    size_t slot = hash & mask;
    for (; slots[slot] != 0; slot = (slot + 1) & mask) {
      if (static_cast<uint32_t>(slots[slot] >> 32) != tag) continue;
      const auto number = static_cast<uint32_t>(slots[slot]);
      entry& known = entries[number - 1];
      if (known.spelling() != name) continue;
      count(known, deaths, kills, now);
      return number;
    }
    // First met: credited at once, cut and hashed once for both lists.
    const playerKey key = playerList::keyOf(name);
    entry& made = entries.emplace_back();
    made.master = master.creditAndFind(key, deaths, kills, now);
    made.daily = daily.creditAndFind(key, deaths, kills, now);
    made.lastNow = now;
    made.lastSequence = sequence;
    made.length = static_cast<uint8_t>(name.size());
    std::memcpy(made.name, name.data(), name.size());
    slots[slot] = uint64_t{tag} << 32 | entries.size();
    return static_cast<uint32_t>(entries.size());
  }

  // Puts entry "number" among the quick slots of "quick": in a free one,
  // else in place of the first. The quick slots only spare work: a spelling
  // missing from them is found in the keyed table.
  void remember(uint64_t quick, uint32_t number) {
    if (4 * entries.size() > recent.size()) {
      recent.assign(2 * recent.size(), 0);
      recentMask = recent.size() - 1;
      for (size_t i = 0; i < entries.size(); ++i) {
        place(quickHash(entries[i].spelling()), static_cast<uint32_t>(i + 1));
      }
    }
    place(quick, number);
  }
  void place(uint64_t quick, uint32_t number) {
    const uint64_t held = quick >> 32 << 32 | number;
    const size_t home = quick & recentMask;
    for (size_t probe = 0; probe < kRecentProbes; ++probe) {
      uint64_t& slot = recent[(home + probe) & recentMask];
      if (slot == 0 || slot == held) {
        slot = held;
        return;
      }
    }
    recent[home] = held;
  }

  // Keyed: names come from the game, and a player who could choose names
  // that collide would make every credit walk them all.
  static uint64_t hashOf(std::string_view name) { return spellingHash(name); }

  // The first and the last eight bytes of "text" (fewer, and zero-filled,
  // for a shorter text), read without going past it.
  static void loadEnds(std::string_view text, uint64_t& first, uint64_t& last) {
    const char* at = text.data();
    const size_t size = text.size();
    first = 0;
    last = 0;
    if (size >= 8) {
      std::memcpy(&first, at, 8);
      std::memcpy(&last, at + size - 8, 8);
    } else if (size >= 4) {
      uint32_t low;
      uint32_t high;
      std::memcpy(&low, at, 4);
      std::memcpy(&high, at + size - 4, 4);
      first = low;
      last = high;
    } else if (size > 0) {
      first = static_cast<uint8_t>(at[0]) |
              static_cast<uint64_t>(static_cast<uint8_t>(at[size / 2])) << 8 |
              static_cast<uint64_t>(static_cast<uint8_t>(at[size - 1])) << 16;
    }
  }
  // Equal texts; for texts of up to sixteen bytes without a call.
  static bool sameShort(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return a == b;
    uint64_t a0;
    uint64_t a1;
    uint64_t b0;
    uint64_t b1;
    loadEnds(a, a0, a1);
    loadEnds(b, b0, b1);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }

  void grow() {
    slots.assign(2 * slots.size(), 0);
    mask = slots.size() - 1;
    for (size_t i = 0; i < entries.size(); ++i) {
      const uint64_t hash = hashOf(entries[i].spelling());
      size_t slot = hash & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = (hash >> 32) << 32 | (i + 1);
    }
  }

  // A slot holds the high half of a spelling's hash and its entry's number
  // counted from 1; 0 is a free slot. A power of two of them, at most half
  // used.
  std::vector<uint64_t> slots;
  size_t mask;
  // The quick slots: the high half of a spelling's quick hash and its
  // entry's number, 0 when free; a power of two of them, at most a quarter
  // used.
  std::vector<uint64_t> recent;
  size_t recentMask;
  std::vector<entry> entries;
  uint64_t sequence = 0;
  std::vector<uint64_t> batchHashes;
};

namespace {

// The reading thread hands kills to the crediting one in batches of about
// this many bytes of log; tests make them smaller.
constexpr size_t kBatchBytes = 256 * 1024;

// Copies "count" bytes, at most kLogLineLength, in blocks of fixed sizes
// that overlap at the end. Names and lines are copied by the million: a copy
// of a length unknown to the compiler became a string instruction whose
// start-up took longer than matching the line.
void copyShort(char* to, const char* from, size_t count) {
  auto block = [&](size_t at, auto size) {
    std::memcpy(to + at, from + at, decltype(size)::value);
  };
  using sixteen = std::integral_constant<size_t, 16>;
  using eight = std::integral_constant<size_t, 8>;
  using four = std::integral_constant<size_t, 4>;
  if (count >= 16) {
    for (size_t at = 0; at + 16 < count; at += 16) block(at, sixteen());
    block(count - 16, sixteen());
  } else if (count >= 8) {
    block(0, eight());
    block(count - 8, eight());
  } else if (count >= 4) {
    block(0, four());
    block(count - 4, four());
  } else {
    for (size_t at = 0; at < count; ++at) to[at] = from[at];
  }
}

// Short texts one after the other, each found again by where it begins.
class textArena {
 public:
  // Adds "text", at most kLogLineLength bytes; returns where it begins.
  uint32_t add(std::string_view text) {
    if (bytes.size() - used < text.size()) bytes.resize(2 * (used + 64));
    copyShort(bytes.data() + used, text.data(), text.size());
    const auto at = static_cast<uint32_t>(used);
    used += text.size();
    return at;
  }
  std::string_view at(uint32_t begin, size_t length) const {
    return {bytes.data() + begin, length};
  }
  uint32_t size() const { return static_cast<uint32_t>(used); }
  // Forgets the texts; the memory stays.
  void clear() { used = 0; }

 private:
  // Never empty: an empty text, too, must point at memory, since the names
  // taken from here are copied with memcpy, which takes no null pointer.
  std::vector<char> bytes = std::vector<char>(64);
  size_t used = 0;
};

// What a stretch of the log reports, in log order: either its kills, with
// the names copied out of the lines, which do not outlive their reading, or
// (when the reading thread leaves the matching to the crediting one) the
// lines that may report one, each cut to the characters that take part.
struct killBatch {
  struct kill {
    uint32_t killerAt = 0;  // where the names stand in "names"
    uint32_t victimAt = 0;
    uint8_t killerLength = 0;
    uint8_t victimLength = 0;
    bool hasKiller = false;
    bool hasVictim = false;
  };
  static_assert(kMaxNameLength <= UINT8_MAX);

  std::vector<kill> kills;
  textArena names;
  // The lines still to match, one after the other in "lines", each ending
  // where its "pendingLine" says, with the places the filter passed in it
  // when it was filtered.
  struct pendingLine {
    uint32_t end = 0;
    bool filtered = false;
    std::array<uint64_t, 2> places{};
  };
  textArena lines;
  std::vector<pendingLine> pending;

  // Empties the batch; the memory stays for the next stretch.
  void clear() {
    kills.clear();
    names.clear();
    lines.clear();
    pending.clear();
  }
  // Adds the names "found" in "line", killer first, each cut as the lists
  // cut it.
  void add(const killSpans& found, std::string_view line) {
    kill& made = kills.emplace_back();
    made.hasKiller = found.hasKiller();
    made.hasVictim = found.hasVictim();
    if (made.hasKiller) {
      made.killerAt = keep(found.killerIn(line), made.killerLength);
    }
    if (made.hasVictim) {
      made.victimAt = keep(found.victimIn(line), made.victimLength);
    }
  }
  // Adds the names of "match", killer first, each cut as the lists cut it.
  void add(const killMatch& match) {
    kill& made = kills.emplace_back();
    if (std::optional<std::string_view> killer = match.killer()) {
      made.hasKiller = true;
      made.killerAt = keep(*killer, made.killerLength);
    }
    if (std::optional<std::string_view> victim = match.victim()) {
      made.hasVictim = true;
      made.victimAt = keep(*victim, made.victimLength);
    }
  }
  // Adds "line" to be matched later, with the "places" the filter passed in
  // it, if it was filtered.
  void addLine(std::string_view line,
               const std::array<uint64_t, 2>* places = nullptr) {
    lines.add(line.substr(0, kLogLineLength));
    pendingLine& made = pending.emplace_back();
    made.end = lines.size();
    if (places != nullptr) {
      made.filtered = true;
      made.places = *places;
    }
  }
  std::string_view killer(const kill& k) const {
    return names.at(k.killerAt, k.killerLength);
  }
  std::string_view victim(const kill& k) const {
    return names.at(k.victimAt, k.victimLength);
  }

 private:
  uint32_t keep(std::string_view name, uint8_t& length) {
    name = cutName(name);
    length = static_cast<uint8_t>(name.size());
    return names.add(name);
  }
};

// Bit i set where the i-th of the 64 bytes at "data" is a newline.
inline uint64_t newlineBits(const char* data) {
#if defined(__SSE2__)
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
#else
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= uint64_t{data[i] == '\n'} << i;
  return bits;
#endif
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
inline uint64_t wideNewlineBits(const char* data) { return newlineBits(data); }
#endif

// Reads the new lines of the log from where it stands, a stretch at a time,
// and collects the kills they report. Counts the lines and keeps the first
// characters of the last one for the status file.
class killReader {
 public:
  killReader(pieceReader& log, const killMsg& templates, rewriteRules* rules,
             size_t batchBytes)
      : log(log),
        templates(templates),
        filter(templates),
        rules(rules),
        batchBytes(batchBytes) {}

  // Reads about batchBytes of the log into "batch", emptied first: its
  // kills, or with "deferMatching" the lines that may report one. False
  // once the log is read up to its end or to an unfinished last line; the
  // batch may hold kills then, too.
  bool fill(killBatch& batch, bool deferMatching = false) {
    batch.clear();
    defer = deferMatching;
    for (size_t taken = 0; taken < batchBytes;) {
      std::string_view window = log.peek(kLogPieceLength);
      if (window.empty()) return false;
      window = window.substr(0, batchBytes - taken);
      const size_t used = takeLines(window, batch);
      log.advance(used);
      taken += used;
      if (used == window.size()) continue;
      // The rest of the window is no line of it: a line the window cuts, or
      // a piece of a line too long to be one. Read one piece at a time.
      std::string_view piece;
      if (!log.next(kLogPieceLength, piece)) return false;
      taken += piece.size();
      if (piece.back() == '\n') {
        piece.remove_suffix(1);
      } else if (!log.lineCompletes()) {
        // The server has not finished this line yet; a later run reads it
        // whole.
        return false;
      }
      take(piece, batch);
      keepLast(piece);
    }
    return true;
  }

  int64_t count() const { return lines; }
  std::string_view lastLine() const { return {last, lastLength}; }

 private:
  // Takes the whole lines at the start of "window", each shorter than a
  // piece, and returns the bytes they fill, newlines included. Stops before
  // a line that the window does not end or that is a piece too long.
  size_t takeLines(std::string_view window, killBatch& batch) {
    if (filter.active() && rules == nullptr) {
      return takeCandidateLines(window, batch);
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
        take({lineStart, static_cast<size_t>(lineEnd - lineStart)}, batch);
        lineStart = lineEnd + 1;
      }
    }
    return finish(first, lineStart);
  }

  // The same with the filter: whole stretches of lines in which no template
  // can stand are only counted, a chunk of 64 bytes at a time, and only the
  // lines that hold a place the filter passes among their first characters
  // go to the matcher, with those places.
  size_t takeCandidateLines(std::string_view window, killBatch& batch) {
    return filter.wideInstructions()
               ? takeCandidateLinesWide(window, batch)
               : takeCandidateLinesIn<false>(window, batch);
  }
  // The same compiled for processors with AVX2, where counting the bits of
  // a word is one instruction.
#if defined(__x86_64__) && defined(__GNUC__)
  __attribute__((target("avx2,popcnt,bmi,bmi2,lzcnt")))
#endif
  size_t
  takeCandidateLinesWide(std::string_view window, killBatch& batch) {
    return takeCandidateLinesIn<true>(window, batch);
  }
  template <bool wide>
  [[gnu::always_inline]] inline size_t takeCandidateLinesIn(
      std::string_view window, killBatch& batch) {
    const char* const first = window.data();
    const char* lineStart = first;
    uint64_t carry = 1;  // the window begins a line
    // What the filter said of the line in progress so far, and the places
    // it passed in it.
    enum class verdict { open, candidate, passedOver } current = verdict::open;
    std::array<uint64_t, 2> places{};
    int64_t counted = 0;
    for (size_t at = 0; at < window.size(); at += 64) {
      const char* chunk = first + at;
      const chunkBits found = chunkOf<wide>(window, at, &carry);
      const uint64_t newlines = found.newlines;
      uint64_t hits = found.hits;
      if (newlines != 0) {
        const char* firstEnd = chunk + std::countr_zero(newlines);
        if (static_cast<size_t>(firstEnd - lineStart) >= kLogPieceLength) {
          lines += counted;
          return finish(first, lineStart);  // a piece without a newline
        }
      }
      // A line decided in an earlier chunk: its hits here only add places.
      if (current != verdict::open) {
        const int end = newlines == 0 ? 64 : std::countr_zero(newlines);
        if (current == verdict::candidate) {
          addPlaces(places, hits & lowBits(end), chunk - lineStart);
        }
        if (newlines == 0) continue;
        if (current == verdict::candidate) {
          take(lineStart, chunk + end, places, batch);
        }
        hits &= ~lowBits(end + 1);
        current = verdict::open;
      }
      while (hits != 0) {
        const int hit = std::countr_zero(hits);
        // The line the hit stands in: after the last newline before it in
        // this chunk, or the line in progress.
        const uint64_t before = newlines & lowBits(hit);
        const char* start =
            before == 0 ? lineStart : chunk + (64 - std::countl_zero(before));
        const uint64_t after = newlines & ~lowBits(hit);
        const bool counts =
            static_cast<size_t>(chunk + hit - start) < kLogLineLength;
        const int end = after == 0 ? 64 : std::countr_zero(after);
        if (counts) {
          places = {};
          addPlaces(places, hits & lowBits(end), chunk - start);
        }
        if (after == 0) {
          // The line goes on into the next chunk.
          current = counts ? verdict::candidate : verdict::passedOver;
          break;
        }
        if (counts) take(start, chunk + end, places, batch);
        hits &= ~lowBits(end + 1);
      }
      counted += std::popcount(newlines);
      if (newlines != 0) lineStart = chunk + (64 - std::countl_zero(newlines));
    }
    lines += counted;
    return finish(first, lineStart);
  }

  // Adds "bits", places of a chunk that begins "offset" characters after
  // the line's start (before it, when negative), to the line's "places".
  static void addPlaces(std::array<uint64_t, 2>& places, uint64_t bits,
                        ptrdiff_t offset) {
    if (offset < 0) {
      places[0] |= bits >> -offset;
    } else if (offset == 0) {
      places[0] |= bits;
    } else if (offset < 64) {
      places[0] |= bits << offset;
      places[1] |= bits >> (64 - offset);
    } else if (offset < 128) {
      places[1] |= bits << (offset - 64);
    }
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
    // (the filter reads two bytes past the chunk).
    char tail[80];
    if (size < 64 + 2) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, data, size);
      data = tail;
    }
    chunkBits found;
    found.newlines = wide ? wideNewlineBits(data) : newlineBits(data);
    if (carry != nullptr) {
      found.hits = filter.hitsIn(data, found.newlines, *carry);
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

  // Counts "line" and adds its kill, if it reports one, to "batch".
  void take(std::string_view line, killBatch& batch) {
    ++lines;
    match(line, batch);
  }
  // Adds the kill of the line from "start" to "end" (its newline), counted
  // already, whose places the filter passed are "places", to "batch".
  void take(const char* start, const char* end,
            const std::array<uint64_t, 2>& places, killBatch& batch) {
    const std::string_view line(start, static_cast<size_t>(end - start));
    if (defer) {
      batch.addLine(line, &places);
    } else if (const killSpans found = matchLine(templates, line, places);
               found.matched()) {
      batch.add(found, line);
    }
  }
  void match(std::string_view line, killBatch& batch) {
    if (rules != nullptr) {
      // The rules see the whole line as read; a dropped line is only
      // counted.
      std::optional<std::string_view> rewritten = rules->apply(line);
      if (!rewritten) return;
      line = *rewritten;
    }
    if (defer) {
      batch.addLine(line);
    } else if (std::optional<killMatch> found = matchLine(templates, line)) {
      batch.add(*found);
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
  const size_t batchBytes;
  bool defer = false;  // the batch at hand takes lines, not kills
  int64_t lines = 0;
  char last[kLogLineLength] = {};
  size_t lastLength = 0;
};

// Hands the batches of one scan from the reading thread to the crediting
// one, in log order: each of a few batches is filled, credited and filled
// again, so the memory a scan takes does not grow with the log.
class batchRing {
 public:
  // The batch to fill next; waits while every batch waits to be credited.
  // "idle" tells whether the crediting side has little left to do.
  killBatch& toFill(bool& idle) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return filled - credited < kBatches; });
    idle = filled - credited < kBatches / 2;
    return batches[filled % kBatches];
  }
  // The batch toFill() gave is filled; "last" when no batch follows it.
  void markFilled(bool last) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++filled;
      ended = last;
    }
    changed.notify_all();
  }
  // The batch to credit next, in the order they were filled; nullptr once
  // the last one is credited.
  const killBatch* toCredit() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return credited < filled || ended; });
    return credited < filled ? &batches[credited % kBatches] : nullptr;
  }
  // The batch toCredit() gave is credited and may be filled again.
  void markCredited() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++credited;
    }
    changed.notify_all();
  }

 private:
  static constexpr size_t kBatches = 8;
  std::array<killBatch, kBatches> batches;
  // Batches filled and credited since the scan began; a batch is touched
  // outside the lock only by the thread whose turn it is.
  size_t filled = 0;
  size_t credited = 0;
  bool ended = false;
  std::mutex mutex;
  std::condition_variable changed;
};

// Credits the kills of "batch" in order, the killer before the victim;
// empty names count as names. Each kill line reads the clock once. Lines
// left to match are matched against "templates" here.
void creditKills(const killBatch& batch, const killMsg& templates,
                 creditCache& credits, playerList& master, playerList& daily) {
  // The names' hashes first, so that the memory each credit reads can be
  // asked for some credits ahead: a credit waits on that memory, not on
  // arithmetic.
  std::vector<uint64_t>& quick = credits.quickHashes();
  quick.resize(2 * batch.kills.size());
  for (size_t i = 0; i < batch.kills.size(); ++i) {
    const killBatch::kill& k = batch.kills[i];
    quick[2 * i] = creditCache::quickHash(batch.killer(k));
    quick[2 * i + 1] = creditCache::quickHash(batch.victim(k));
  }
  constexpr size_t kSlotsAhead = 16;
  constexpr size_t kEntriesAhead = 8;
  for (size_t i = 0; i < batch.kills.size(); ++i) {
    const killBatch::kill& k = batch.kills[i];
    for (size_t name = 2 * i; name < 2 * i + 2; ++name) {
      if (name + kSlotsAhead < quick.size()) {
        credits.prefetchSlot(quick[name + kSlotsAhead]);
      }
      if (name + kEntriesAhead < quick.size()) {
        credits.prefetchEntry(quick[name + kEntriesAhead]);
      }
    }
    const auto now = static_cast<uint32_t>(currentTime());
    if (k.hasKiller) {
      credits.credit(batch.killer(k), quick[2 * i], 0, 1, now, master, daily);
    }
    if (k.hasVictim) {
      credits.credit(batch.victim(k), quick[2 * i + 1], 1, 0, now, master,
                     daily);
    }
  }
  uint32_t lineStart = 0;
  for (const killBatch::pendingLine& pending : batch.pending) {
    const std::string_view line =
        batch.lines.at(lineStart, pending.end - lineStart);
    lineStart = pending.end;
    if (pending.filtered) {
      const killSpans found = matchLine(templates, line, pending.places);
      if (!found.matched()) continue;
      const auto now = static_cast<uint32_t>(currentTime());
      if (found.hasKiller()) {
        credits.credit(found.killerIn(line), 0, 1, now, master, daily);
      }
      if (found.hasVictim()) {
        credits.credit(found.victimIn(line), 1, 0, now, master, daily);
      }
      continue;
    }
    std::optional<killMatch> match = matchLine(templates, line);
    if (!match) continue;
    const auto now = static_cast<uint32_t>(currentTime());
    if (std::optional<std::string_view> killer = match->killer()) {
      credits.credit(*killer, 0, 1, now, master, daily);
    }
    if (std::optional<std::string_view> victim = match->victim()) {
      credits.credit(*victim, 1, 0, now, master, daily);
    }
  }
}

// Reads with "reader" and credits what it finds, one batch after the other.
void scanInTurn(killReader& reader, const killMsg& templates,
                creditCache& credits, playerList& master, playerList& daily) {
  killBatch batch;
  bool more;
  do {
    more = reader.fill(batch);
    creditKills(batch, templates, credits, master, daily);
  } while (more);
}

// The same on two threads: a second one reads while this one credits.
// Matching goes to whichever side has less to do: the reading thread
// leaves it to this one while this one waits for work. Nothing on either
// side can end the program, so the reading thread is always joined before
// the scan returns.
void scanOnTwoThreads(killReader& reader, const killMsg& templates,
                      creditCache& credits, playerList& master,
                      playerList& daily) {
  batchRing ring;
  std::jthread reading([&] {
    bool more;
    do {
      bool idle = false;
      killBatch& batch = ring.toFill(idle);
      more = reader.fill(batch, idle);
      ring.markFilled(!more);
    } while (more);
  });
  while (const killBatch* batch = ring.toCredit()) {
    creditKills(*batch, templates, credits, master, daily);
    ring.markCredited();
  }
}

}  // namespace

serverLog::serverLog(const std::string& log, const std::string& statusFile)
    : logPath(log), statusPath(statusFile), batchBytes(kBatchBytes) {
  if (!logFile.open(logPath)) {
    fatalError("Error opening " + logPath, echoToOutput::yes);
  }
}

void serverLog::process(const killMsg& templates, playerList& master,
                        playerList& daily, rewriteRules* rules) {
  // Lines that arrive in this second or later may be missed by the scan.
  const std::time_t scanStart = currentTime();
  myLog memory;
  lineLength = 0;
  lineCount = 0;
  previousCount = 0;
  memory.open(logPath, statusPath, previousCount);
  // An unchanged log is not read; the status file stays as it is.
  if (!memory.logChanged()) return;

  if (previousCount >= 1) {
    // The lines before the N-th are only counted; the N-th is read.
    size_t before = static_cast<size_t>(previousCount) - 1;
    bool reached =
        logFile.skip(before, kLogPieceLength) == before && readLine();
    // A log that ended early, or whose line at the stored count is not the
    // one saved, was cut back or replaced: every line counts again.
    if (!reached || !memory.isLastLine(line())) {
      // A log that cannot seek back is not a regular file; it is read on.
      logFile.rewind();
      previousCount = 0;
      lineLength = 0;
    }
  } else {
    previousCount = 0;
  }

  lineCount = previousCount;
  creditCache credits;
  killReader reader(logFile, templates, rules, batchBytes);
  // A whole log to count is read on a second thread; a resumed scan has
  // only a few new lines after the skip, not worth a thread.
  if (previousCount == 0) {
    scanOnTwoThreads(reader, templates, credits, master, daily);
  } else {
    scanInTurn(reader, templates, credits, master, daily);
  }
  lineCount += reader.count();
  if (reader.count() > 0) {
    lineLength = reader.lastLine().size();
    std::memcpy(lineText, reader.lastLine().data(), lineLength);
  }
  credits.flush(master, daily);
  memory.save(lineCount, line(), scanStart, status);
}

bool serverLog::readLine() {
  std::string_view piece;
  if (!logFile.next(kLogPieceLength, piece)) return false;
  if (piece.back() == '\n') {
    piece.remove_suffix(1);
  } else if (!logFile.lineCompletes()) {
    // The server has not finished this line yet; a later run reads it whole.
    return false;
  }
  lineLength = std::min(piece.size(), kLogLineLength);
  std::memcpy(lineText, piece.data(), lineLength);
  return true;
}

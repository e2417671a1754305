// The scan's credits by a name's spelling: what each stretch of the log
// credits, counted apart from the lists and put into them in log order when
// the scan ends. Part of the scan; only src/serverlog.cpp includes it.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "killtally.h"
#include "namerules.h"
#include "players.h"
#include "rating.h"
#include "textio.h"

// The kill lines of a stretch of the log that name both players, as pairs
// of credit-cache entries (killer, victim), in log order, for the ratings.
//
// A log names few players, so a pair mostly fits one word: two 16-bit
// entry numbers. A pair with a larger one takes three words, a marker and
// the two numbers. The words lie in blocks of a few megabytes that never
// move, asked for as large pages: a scan of a gigabyte notes some sixteen
// million kills, and an array that grew by copying itself, in small pages,
// cost more than rating them.
class killRecord {
 public:
  killRecord() = default;
  killRecord(const killRecord&) = delete;  // owns its blocks
  killRecord& operator=(const killRecord&) = delete;

  // Notes the next kill: entry "killer" killed entry "victim".
  [[gnu::always_inline]] void note(uint32_t killer, uint32_t victim) {
    if ((killer | victim) < kPackedLimit) [[likely]] {
      put(killer << 16 | victim);
      return;
    }
    put(kMarker);
    put(killer);
    put(victim);
  }
  // Calls "visit" with the killer and the victim of each kill, in order.
  template <typename Visit>
  void forEach(Visit visit) const {
    int pending = 0;  // the words still due of a marked pair
    uint32_t killer = 0;
    for (size_t block = 0; block < blocks.size(); ++block) {
      const uint32_t* words = blocks[block].get();
      const size_t count = block + 1 == blocks.size() ? used : kBlockWords;
      for (size_t i = 0; i < count; ++i) {
        const uint32_t word = words[i];
        if (pending == 2) {
          killer = word;
          pending = 1;
        } else if (pending == 1) {
          visit(killer, word);
          pending = 0;
        } else if (word == kMarker) {
          pending = 2;
        } else {
          visit(word >> 16, word & 0xFFFF);
        }
      }
    }
  }
  // Forgets every kill and gives the blocks back.
  void clear() {
    blocks.clear();
    used = kBlockWords;
  }

 private:
  // Entry numbers below this are packed two to a word; the marker, which
  // no packed pair can be, announces a pair of two words.
  static constexpr uint32_t kPackedLimit = 0xFFFF;
  static constexpr uint32_t kMarker = 0xFFFFFFFF;
  // Four megabytes a block: two large pages.
  static constexpr size_t kBlockWords = size_t{1} << 20;

  void put(uint32_t word) {
    if (used == kBlockWords) [[unlikely]]
      addBlock();
    blocks.back().get()[used++] = word;
  }
  [[gnu::noinline]] void addBlock() {
    const size_t bytes = kBlockWords * sizeof(uint32_t);
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    blocks.emplace_back(static_cast<uint32_t*>(memory));
    used = 0;
  }

  struct blockRelease {
    void operator()(uint32_t* words) const {
      ::munmap(words, kBlockWords * sizeof(uint32_t));
    }
  };
  std::vector<std::unique_ptr<uint32_t, blockRelease>> blocks;
  size_t used = kBlockWords;  // words of the last block in use
};

// The credits of one stretch of the log, by a name's spelling as it stands
// in the log.
//
// A log names few players, again and again, and crediting each name of each
// kill line in both lists (fold, hash, look up, update two records) cost more
// than matching the line. Here a spelling is hashed as it stands and leads
// to a small entry that counts its credits; the lists are not touched until
// the scan ends. Then the entries of every stretch, in log order, go to the
// lists (see flush): first each new player is added in the order the log
// first named it, then the counts and times are added, so that the lists
// end as crediting each kill in turn would have left them. Stretches of one
// log can so be counted side by side.
//
// Ratings need the kills in log order, which the sums lose: a cache that
// rates kills (see rateKills) also keeps each kill line's pair of entries,
// killer and victim, in log order (see killRecord), and flush rates the
// pairs once every entry's master record is known.
//
// Name rules are applied per spelling, not per line: whether a spelling is
// ignored is decided when its entry is made (a kill line that names an
// ignored spelling then counts for neither name), and the name its counts
// go to when they are flushed. Without ignore patterns the scan takes the
// credit path above, untouched (see killReader).
class creditCache {
 public:
  creditCache()
      : slots(kFirstSlots, 0),
        mask(kFirstSlots - 1),
        quickSlots(kFirstQuickSlots, 0),
        quickMask(kFirstQuickSlots - 1),
        quickShift(64 - std::countr_zero(kFirstQuickSlots)) {}

  // Counts a credit of "counts" at "now" for "name" and returns the index
  // of its entry. With "readableAfter", sixteen bytes from the name's start
  // may be read even where the name is shorter.
  [[gnu::always_inline]] uint32_t credit(std::string_view name,
                                         const ::credit& counts, int64_t now,
                                         bool readableAfter = false) {
    if (name.size() > kMaxNameLength) [[unlikely]]
      name = cutName(name);
    ++sequence;
    const nameWords words = wordsOf(name, readableAfter);
    const uint64_t quick = quickHash(words, name.size());
    if (entry* known = quickFind(name, words, quick)) {
      count(*known, counts, now);
      return static_cast<uint32_t>(known - entries.data());
    }
    return creditAnew(name, quick, counts, now);
  }

  // Keeps the kill lines' pairs of entries from now on, for flush to rate.
  void rateKills() { rating = true; }
  bool ratesKills() const { return rating; }
  // Notes a kill of entry "victim" by entry "killer", the next in log order.
  void noteKill(uint32_t killer, uint32_t victim) {
    kills.note(killer, victim);
  }

  // Reads the name rules "names" (none: every spelling stands for itself):
  // whether a spelling is ignored is decided once, when it is first met,
  // and the name its counts go to when they are flushed.
  void useNames(const nameRules* names) {
    rules = names;
    if (rules != nullptr && rules->ignoresAny()) {
      space = std::make_unique<nameRules::matchSpace>();
    }
  }
  // True when a kill line's names must be looked at before either is
  // credited (see creditPair).
  bool ignoresAny() const { return space != nullptr; }

  // Credits a kill line's "killer", when it names one, with a kill and its
  // "victim", when it names one, with a death, both at "now", unless either
  // is ignored; then nobody is credited and it returns false.
  bool creditPair(std::optional<std::string_view> killer,
                  std::optional<std::string_view> victim, const ::credit& kill,
                  const ::credit& death, int64_t now, bool readableAfter) {
    uint32_t killerEntry = kNoEntry;
    uint32_t victimEntry = kNoEntry;
    return creditPairAs(killer, victim, kill, death, now, readableAfter,
                        killerEntry, victimEntry);
  }

  // Has the cache sum its kill lines by player, weapon and victim, in log
  // order, for flush to add to a tally (see creditAndTally).
  // With "cells", the numbering its tally shares with the other parts'.
  void tallyKills(std::shared_ptr<tallyCells> cells = nullptr) {
    tallying = std::make_unique<tallyState>();
    tallying->sums = killTally(std::move(cells));
  }
  bool talliesKills() const { return tallying != nullptr; }
  // Adds the tally to "into" by its folded names, for a cache read to its
  // end, and empties it: the flush names "into" by the master records.
  void moveTally(killTally& into) {
    if (tallying == nullptr) return;
    into.append(std::move(tallying->sums));
    for (entry& each : entries) each.tallied = killTally::kNone;
    tallyKills(into.cells());
  }
  // Credits a kill line as creditPair does and, when it credits anybody,
  // adds it to the cache's tally with "weapon" (none when the line names
  // no weapon) and "headshot". Only where the cache tallies kills.
  bool creditAndTally(std::optional<std::string_view> killer,
                      std::optional<std::string_view> victim,
                      const ::credit& kill, const ::credit& death, int64_t now,
                      bool readableAfter,
                      std::optional<std::string_view> weapon, bool headshot) {
    uint32_t killerEntry = kNoEntry;
    uint32_t victimEntry = kNoEntry;
    if (!creditPairAs(killer, victim, kill, death, now, readableAfter,
                      killerEntry, victimEntry)) {
      return false;
    }
    // The killer takes its number first: a tally numbers players in the
    // order the log first names them.
    const uint32_t killerNumber =
        killer ? tallied(killerEntry) : killTally::kNone;
    const uint32_t victimNumber =
        victim ? tallied(victimEntry) : killTally::kNone;
    tallying->sums.add(
        killerNumber, victimNumber,
        weapon ? talliedWeapon(*weapon, readableAfter) : killTally::kNone,
        headshot);
    return true;
  }

  // Puts the counts of "stretches", the stretches of the log in log order,
  // into "master" and "daily", and empties them; the kill lines of those
  // that tally kills go to "into" as well, in the same order, with the
  // names of the master records their players' counts went to.
  static void flush(const std::vector<creditCache*>& stretches,
                    playerList& master, playerList& daily,
                    killTally* into = nullptr) {
    // New players take their places in the order the log first named them:
    // entries are made in the order of their first credits, except where
    // some spellings are ignored (see firstCredited).
    for (creditCache* stretch : stretches) {
      for (const uint32_t i : stretch->firstCredited()) {
        const int64_t lastNow = stretch->entries[i].lastNow;
        spelt& records = stretch->spellings[i];
        nameRoom room;
        const playerKey key = playerList::keyOf(stretch->nameOf(i, room));
        records.master = master.creditAndFind(key, {}, lastNow);
        records.daily = daily.creditAndFind(key, {}, lastNow);
      }
    }
    if (into != nullptr) {
      for (creditCache* stretch : stretches) stretch->flushTally(*into);
    }
    // The kills are rated in log order, on the master records that the
    // names go to after the name rules, as the counts are.
    for (creditCache* stretch : stretches) {
      const std::vector<spelt>& records = stretch->spellings;
      stretch->kills.forEach([&](uint32_t killer, uint32_t victim) {
        rateKill(*records[killer].master, *records[victim].master);
      });
      stretch->kills.clear();
    }
    // Each record ends with the time of its last credit: a record that
    // several spellings lead to takes the time of the latest.
    for (creditCache* stretch : stretches) {
      const std::vector<entry>& counted = stretch->entries;
      std::vector<uint32_t> order(counted.size());
      for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<uint32_t>(i);
      }
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return counted[a].lastSequence < counted[b].lastSequence;
      });
      for (const uint32_t i : order) {
        const entry& each = counted[i];
        // A spelling met only beside an ignored one was never credited.
        if (each.lastSequence == 0) continue;
        const spelt& records = stretch->spellings[i];
        master.creditRecord(*records.master, each.counts, each.lastNow);
        daily.creditRecord(*records.daily, each.counts, each.lastNow);
      }
      stretch->entries.clear();
      stretch->spellings.clear();
    }
  }

 private:
  // The first sixteen bytes of a name, zero-filled past its end: with its
  // length they tell a name of up to sixteen bytes whole.
  using nameWords = sixteenBytes;

  // Two multiplications of a name's words and length, of which only the
  // high bits are used: those of a product depend on every bit of the word
  // multiplied. Names that collide here only miss the quick slots.
  static uint64_t quickHash(const nameWords& words, size_t size) {
    return (words.first * 0x9e3779b97f4a7c15ull) ^
           ((words.second ^ size) * 0xbf58476d1ce4e5b9ull);
  }
  // The home slot of a quick hash, from its top bits.
  size_t homeOf(uint64_t quick) const {
    return static_cast<size_t>(quick >> quickShift);
  }
  // Those of "name", read at once where sixteen bytes may be read from its
  // start ("readableAfter"), else from a copy: names of every length come
  // mixed, and a branch on the length would be guessed wrong half the time.
  static nameWords wordsOf(std::string_view name, bool readableAfter) {
    // A name lies within its line, which may be read this far past its end.
    static_assert(sizeof(nameWords) <= pieceReader::kReadableAfter);
    if (readableAfter) return firstSixteen(name.data(), name.size());
    char bytes[16] = {};
    std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), 16));
    return firstSixteen(bytes, name.size());
  }

  // The counts of a spelling, and what a credit compares: small, since a
  // credit goes to any of them.
  struct entry {
    nameWords words;            // of the spelling
    ::credit counts;            // the sum of the spelling's credits
    uint64_t lastSequence = 0;  // which credit of the stretch was the last
    int64_t lastNow = 0;
    uint8_t length = 0;
    bool ignored = false;  // a kill line that names the spelling counts not
    // The tally's player, once it has one, beside the counts just changed.
    uint32_t tallied = UINT32_MAX;
  };
  // The flag and the tally's number fill what was padding.
  static_assert(sizeof(entry) == 56);
  // The rest of an entry, by the same number: the whole spelling, and the
  // records its counts go to.
  struct spelt {
    char name[kMaxNameLength] = {};
    playerRecord* master = nullptr;  // found when the counts are flushed
    playerRecord* daily = nullptr;
    uint64_t firstSequence = 0;  // the first credit, where names are ignored
  };
  std::string_view spellingOf(size_t index) const {
    return {spellings[index].name, entries[index].length};
  }
  static_assert(kMaxNameLength <= UINT8_MAX);
  static constexpr size_t kFirstSlots = 1024;
  static constexpr size_t kFirstQuickSlots = 4096;
  static constexpr size_t kQuickProbes = 4;

  // The entry of a spelling among the quick slots of "quick", or none.
  [[gnu::always_inline]] entry* quickFind(std::string_view name,
                                          const nameWords& words,
                                          uint64_t quick) {
    // Most credits go to a spelling met a moment ago: a quick look among the
    // few slots of its quick hash, before the keyed table.
    const size_t home = homeOf(quick);
    const auto quickTag = static_cast<uint32_t>(quick >> 32);
    for (size_t probe = 0; probe < kQuickProbes; ++probe) {
      const uint64_t held = quickSlots[(home + probe) & quickMask];
      if (held == 0) break;
      if (static_cast<uint32_t>(held >> 32) != quickTag) continue;
      const uint32_t index = static_cast<uint32_t>(held) - 1;
      entry& known = entries[index];
      if (known.length != name.size() || known.words != words) continue;
      if (name.size() > 16 && spellingOf(index) != name) continue;
      return &known;
    }
    return nullptr;
  }

  // The credit of a spelling not among the quick slots: kept apart, so
  // that the quick look is small enough to be put in place.
  [[gnu::noinline]] uint32_t creditAnew(std::string_view name, uint64_t quick,
                                        const ::credit& counts, int64_t now) {
    const uint32_t number = find(name);
    count(entries[number - 1], counts, now);
    remember(quick, number);
    return number - 1;
  }

  void count(entry& known, const ::credit& counts, int64_t now) {
    known.counts += counts;
    known.lastNow = now;
    known.lastSequence = sequence;
  }

  // What creditPair passes for a name a line lacks.
  static constexpr uint32_t kNoEntry = UINT32_MAX;

  // The index of the entry of "name", which is made, not credited, when new.
  uint32_t entryOf(std::string_view name, bool readableAfter) {
    if (name.size() > kMaxNameLength) [[unlikely]]
      name = cutName(name);
    const nameWords words = wordsOf(name, readableAfter);
    const uint64_t quick = quickHash(words, name.size());
    if (entry* known = quickFind(name, words, quick)) {
      return static_cast<uint32_t>(known - entries.data());
    }
    const uint32_t number = find(name);
    remember(quick, number);
    return number - 1;
  }
  // creditPair, leaving the entries of the names it credits in
  // "killerEntry" and "victimEntry".
  bool creditPairAs(std::optional<std::string_view> killer,
                    std::optional<std::string_view> victim,
                    const ::credit& kill, const ::credit& death, int64_t now,
                    bool readableAfter, uint32_t& killerEntry,
                    uint32_t& victimEntry) {
    if (killer) killerEntry = entryOf(*killer, readableAfter);
    if (victim) victimEntry = entryOf(*victim, readableAfter);
    if ((killer && entries[killerEntry].ignored) ||
        (victim && entries[victimEntry].ignored)) {
      return false;
    }
    if (killer) countFirst(killerEntry, kill, now);
    if (victim) countFirst(victimEntry, death, now);
    if (rating && killer && victim) noteKill(killerEntry, victimEntry);
    return true;
  }

  // The tally's number of the player of entry "index", made on the first
  // kill line that credits the entry: spellings that go to one player
  // (case, aliases) share it, as they share a list record.
  uint32_t tallied(uint32_t index) {
    uint32_t& number = entries[index].tallied;
    if (number == killTally::kNone) [[unlikely]]
      number = tallyPlayer(index);
    return number;
  }
  [[gnu::noinline]] uint32_t tallyPlayer(uint32_t index);
  // The tally's number of the weapon spelt "weapon", cut and mended as a
  // name is; a spelling is looked up by its first sixteen bytes as a name
  // is, and its number made once.
  uint32_t talliedWeapon(std::string_view weapon, bool readableAfter) {
    tallyState& state = *tallying;
    const uint32_t index =
        state.weaponSpellings->entryOf(weapon, readableAfter);
    if (index == state.weaponNumbers.size()) [[unlikely]] {
      nameRoom room;
      state.weaponNumbers.push_back(state.sums.weapon(
          keptName(state.weaponSpellings->spellingOf(index), room)));
    }
    return state.weaponNumbers[index];
  }
  // Adds the tally to "into" with the names of the master records, found
  // by the flush, and empties it.
  void flushTally(killTally& into);

  // Counts a credit for entry "index", noting when it is its first.
  void countFirst(uint32_t index, const ::credit& counts, int64_t now) {
    ++sequence;
    if (entries[index].lastSequence == 0) {
      spellings[index].firstSequence = sequence;
    }
    count(entries[index], counts, now);
  }

  // The credited entries in the order of their first credits: the order
  // they were made in, unless a spelling may have been made by a line that
  // credited nobody.
  std::vector<uint32_t> firstCredited() const {
    std::vector<uint32_t> order;
    order.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].lastSequence != 0)
        order.push_back(static_cast<uint32_t>(i));
    }
    if (ignoresAny()) {
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return spellings[a].firstSequence < spellings[b].firstSequence;
      });
    }
    return order;
  }
  // The name the counts of entry "index" go to; "room" may hold it. The
  // name rules see the spelling as the lists keep it (see keptName).
  std::string_view nameOf(size_t index, nameRoom& room) const {
    const std::string_view spelling = spellingOf(index);
    if (rules == nullptr) return spelling;
    return rules->canonical(keptName(spelling, room));
  }

  // The number (counted from 1) of the entry of "name"; a new spelling gets
  // an entry, not credited yet, whose ignore flag is decided here once.
  uint32_t find(std::string_view name) {
    const uint64_t hash = hashOf(name);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    if (2 * (entries.size() + 1) > slots.size()) grow();
    size_t slot = hash & mask;
    for (; slots[slot] != 0; slot = (slot + 1) & mask) {
      if (static_cast<uint32_t>(slots[slot] >> 32) != tag) continue;
      const auto number = static_cast<uint32_t>(slots[slot]);
      if (spellingOf(number - 1) != name) continue;
      return number;
    }
    entry& made = entries.emplace_back();
    made.words = wordsOf(name, false);
    made.length = static_cast<uint8_t>(name.size());
    std::memcpy(spellings.emplace_back().name, name.data(), name.size());
    if (space != nullptr) {
      nameRoom room;
      made.ignored = rules->isIgnored(keptName(name, room), *space);
    }
    slots[slot] = uint64_t{tag} << 32 | entries.size();
    return static_cast<uint32_t>(entries.size());
  }

  // Puts entry "number" among the quick slots of "quick": in a free one,
  // else in place of the first. The quick slots only spare work: a spelling
  // missing from them is found in the keyed table.
  void remember(uint64_t quick, uint32_t number) {
    if (4 * entries.size() > quickSlots.size()) {
      quickSlots.assign(2 * quickSlots.size(), 0);
      quickMask = quickSlots.size() - 1;
      --quickShift;
      for (size_t i = 0; i < entries.size(); ++i) {
        place(quickHash(entries[i].words, entries[i].length),
              static_cast<uint32_t>(i + 1));
      }
    }
    place(quick, number);
  }
  void place(uint64_t quick, uint32_t number) {
    const uint64_t held = quick >> 32 << 32 | number;
    const size_t home = homeOf(quick);
    for (size_t probe = 0; probe < kQuickProbes; ++probe) {
      uint64_t& slot = quickSlots[(home + probe) & quickMask];
      if (slot == 0 || slot == held) {
        slot = held;
        return;
      }
    }
    quickSlots[home] = held;
  }

  // Keyed: names come from the game, and a player who could choose names
  // that collide would make every credit walk them all.
  static uint64_t hashOf(std::string_view name) { return spellingHash(name); }

  void grow() {
    slots.assign(2 * slots.size(), 0);
    mask = slots.size() - 1;
    for (size_t i = 0; i < entries.size(); ++i) {
      const uint64_t hash = hashOf(spellingOf(i));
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
  std::vector<uint64_t> quickSlots;
  size_t quickMask;
  int quickShift;  // 64 less the bits of a slot's number
  std::vector<entry> entries;
  std::vector<spelt> spellings;
  uint64_t sequence = 0;
  // The kill lines that name both players, by their entries, in log order;
  // kept only when the cache rates kills.
  killRecord kills;
  bool rating = false;
  const nameRules* rules = nullptr;
  // This cache's room for matching the ignore patterns; none without any.
  std::unique_ptr<nameRules::matchSpace> space;
  // The kill lines summed for the database, by this cache's own numbers of
  // players (their folded names) and weapons; none unless asked for.
  struct tallyState {
    killTally sums;
    std::vector<uint32_t> firstEntries;  // an entry of each tally player
    // The weapons' spellings as entries of a cache of their own, which is
    // never credited, and the tally's number of each.
    std::unique_ptr<creditCache> weaponSpellings =
        std::make_unique<creditCache>();
    std::vector<uint32_t> weaponNumbers;
  };
  std::unique_ptr<tallyState> tallying;
};

// The kills of one scan as the database counts them: summed by player, by
// player and weapon, by killer and victim, with the streaks in log order.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What the kill lines of one scan did to one player.
struct alignas(64) tallyPlayer {
  int64_t kills = 0;
  int64_t deaths = 0;
  int64_t headshots = 0;
  // The streaks of the scan, kills without a death in log order: those
  // before the player's first death, those since the last one, and the
  // longest that began and ended within the scan.
  int64_t leadingKills = 0;
  int64_t trailingKills = 0;
  int64_t bestInside = 0;
  bool died = false;
};

// One player's kills and deaths by one weapon, and the kills by headshot.
struct tallyWeapon {
  int64_t kills = 0;
  int64_t deaths = 0;
  int64_t headshots = 0;
  bool operator==(const tallyWeapon&) const = default;
};

// Room for a matrix of a few megabytes, in huge pages where the system
// gives them: a kill lands on a cell anywhere in the matrix, and in pages
// of 4 KiB most such looks miss the TLB as well as the cache.
template <typename T>
struct matrixAllocator {
  using value_type = T;
  static constexpr size_t kHuge = size_t{2} << 20;
  matrixAllocator() = default;
  template <typename U>
  matrixAllocator(const matrixAllocator<U>&) {}
  T* allocate(size_t count) {
    const size_t bytes = count * sizeof(T);
    if (bytes < kHuge) return std::allocator<T>().allocate(count);
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* room = std::aligned_alloc(kHuge, rounded);
    if (room == nullptr) throw std::bad_alloc();
    madvise(room, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(room);
  }
  void deallocate(T* room, size_t count) {
    if (count * sizeof(T) < kHuge) {
      std::allocator<T>().deallocate(room, count);
    } else {
      std::free(room);
    }
  }
  template <typename U>
  bool operator==(const matrixAllocator<U>&) const {
    return true;
  }
};

// Figures by a 64-bit key, in one array with open addressing: a new key
// costs no allocation of its own. Never holds the key kVacant, which no
// pair of numbers makes.
template <typename Figures>
class keyedSums {
 public:
  static constexpr uint64_t kVacant = UINT64_MAX;

  // The figures of "key", zero when new.
  Figures& operator[](uint64_t key) {
    if (2 * (count + 1) > slots.size()) grow();
    for (size_t at = home(key);; at = (at + 1) & mask) {
      slot& each = slots[at];
      if (each.key == key) return each.figures;
      if (each.key == kVacant) {
        ++count;
        each.key = key;
        return each.figures;
      }
    }
  }
  // The figures of "key", or null when it has none.
  const Figures* find(uint64_t key) const {
    if (count == 0) return nullptr;
    for (size_t at = home(key);; at = (at + 1) & mask) {
      const slot& each = slots[at];
      if (each.key == key) return &each.figures;
      if (each.key == kVacant) return nullptr;
    }
  }
  // Calls "visit" with each key and its figures, in no order.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (const slot& each : slots) {
      if (each.key != kVacant) visit(each.key, each.figures);
    }
  }
  size_t size() const { return count; }
  // Makes room for "keys" keys in all. Adding the keys of another table in
  // its order (that of their homes) to a smaller table would pile them up
  // in runs that each new key walks to its end: make room first.
  void reserve(size_t keys) {
    while (2 * keys > slots.size()) grow();
  }

 private:
  struct slot {
    uint64_t key = kVacant;
    Figures figures{};
  };
  // From the product's top bits, which depend on every bit of the key.
  size_t home(uint64_t key) const {
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift);
  }
  void grow() {
    std::vector<slot> old = std::move(slots);
    slots.assign(old.empty() ? 64 : 2 * old.size(), slot{});
    mask = slots.size() - 1;
    shift = 64 - std::countr_zero(slots.size());
    count = 0;
    for (const slot& each : old) {
      if (each.key != kVacant) (*this)[each.key] = each.figures;
    }
  }

  std::vector<slot> slots;
  size_t mask = 0;
  int shift = 64;
  size_t count = 0;
};

// Figures by a pair of small numbers (rows and columns numbered densely
// from 0): a matrix while its rows and columns, rounded up to powers of
// two, fit "denseBytes", else keyedSums. Players and weapons are few, and
// a kill then costs an index, not a search; a server of many thousands of
// players, most of whose pairs never meet, goes over to the keyed sums.
template <typename Figures>
class pairSums {
 public:
  explicit pairSums(size_t denseBytes) : denseBytes(denseBytes) {}

  // Makes room for pairs of "rows" by "columns"; before "at" may be asked
  // for a row or column beyond those of an earlier call.
  void fit(size_t rows, size_t columns) {
    if (rows <= rowRoom && columns <= columnRoom) return;
    size_t newRows = std::max<size_t>(rowRoom, 16);
    size_t newColumns = std::max<size_t>(columnRoom, 16);
    while (newRows < rows) newRows *= 2;
    while (newColumns < columns) newColumns *= 2;
    if (dense && newRows * newColumns * sizeof(Figures) <= denseBytes) {
      std::vector<Figures, matrixAllocator<Figures>> grown(newRows *
                                                           newColumns);
      for (size_t row = 0; row < rowRoom; ++row) {
        std::copy_n(cells.begin() + row * columnRoom, columnRoom,
                    grown.begin() + row * newColumns);
      }
      cells = std::move(grown);
      columnShift = std::countr_zero(newColumns);
    } else if (dense) {
      goSparse();
    }
    rowRoom = newRows;
    columnRoom = newColumns;
  }
  Figures& at(uint32_t row, uint32_t column) {
    if (dense) return cells[(size_t{row} << columnShift) | column];
    return keyed[uint64_t{row} << 32 | column];
  }
  // Calls "visit" with the row, column and figures of each pair that has
  // any: by row and then column while dense, else in no order.
  template <typename Visit>
  void forEach(Visit visit) const {
    if (!dense) {
      keyed.forEach([&](uint64_t key, const Figures& figures) {
        visit(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key),
              figures);
      });
      return;
    }
    const Figures none{};
    for (size_t at = 0; at < cells.size(); ++at) {
      // Most cells of a byte matrix are empty: pass eight at a time.
      if constexpr (sizeof(Figures) == 1) {
        uint64_t eight = 0;
        while (at % 8 == 0 && at + 8 <= cells.size() &&
               (std::memcpy(&eight, &cells[at], 8), eight == 0)) {
          at += 8;
        }
        if (at == cells.size()) break;
      }
      if (!(cells[at] == none)) {
        visit(static_cast<uint32_t>(at >> columnShift),
              static_cast<uint32_t>(at & (columnRoom - 1)), cells[at]);
      }
    }
  }
  // The figures of a pair, zero when it has none.
  Figures peek(uint32_t row, uint32_t column) const {
    if (row >= rowRoom || column >= columnRoom) return Figures{};
    if (dense) return cells[(size_t{row} << columnShift) | column];
    const Figures* found = keyed.find(uint64_t{row} << 32 | column);
    return found != nullptr ? *found : Figures{};
  }
  bool isDense() const { return dense; }
  // While dense: the figures of "row", by column (as many as fit), for a
  // walk of every pair that costs no look per cell.
  const Figures* rowOf(uint32_t row) const {
    return row < rowRoom ? &cells[size_t{row} << columnShift] : nullptr;
  }
  size_t columns() const { return columnRoom; }
  // Makes room for the pairs of "other" beside these when both are keyed:
  // see keyedSums::reserve.
  void reserveFor(const pairSums& other) {
    if (!dense && !other.dense)
      keyed.reserve(keyed.size() + other.keyed.size());
  }

 private:
  void goSparse() {
    forEach([&](uint32_t row, uint32_t column, const Figures& figures) {
      keyed[uint64_t{row} << 32 | column] = figures;
    });
    std::vector<Figures, matrixAllocator<Figures>>().swap(cells);
    dense = false;
  }

  size_t denseBytes;
  bool dense = true;
  size_t rowRoom = 0;
  size_t columnRoom = 0;
  int columnShift = 0;
  std::vector<Figures, matrixAllocator<Figures>> cells;
  keyedSums<Figures> keyed;
};

// The players and the sums by victim that the tallies of one scan's parts
// share: a cell per folded name, and one matrix of cells that each part
// counts its kills into, a batch at a time under a lock. A matrix of its
// own per part took 16 MiB of fresh pages each, a merge of each into the
// first, and cache room from the scan's own tables on every kill.
// The most memory the sums by victim take as a matrix: up to 4,096
// players, a byte a pair.
constexpr size_t kDenseVictimBytes = size_t{16} << 20;

class tallyCells {
 public:
  uint32_t cellOf(std::string_view name);
  // Counts the kills of "pairs" (killTally::pair of the cells) into the
  // sums by victim that every part's tally shares.
  void count(const std::vector<uint64_t>& pairs);

  // The parts' sums by victim, one matrix for all: read only once every
  // part has counted its kills and been appended.
  pairSums<uint8_t> sums{kDenseVictimBytes};
  keyedSums<int64_t> carries;

 private:
  std::mutex guard;  // the parts' threads number and count here
  std::unordered_map<std::string, uint32_t> numbers;
};

// The kills of a scan, summed as they come: its memory grows with the
// players and weapons (or, past a few thousand players, with the distinct
// pairs), never with the kills.
class killTally {
 public:
  using id = uint32_t;
  static constexpr id kNone = UINT32_MAX;
  // The most memory the sums by weapon and by victim take as matrices.
  static constexpr size_t kDenseWeaponBytes = size_t{16} << 20;
  static constexpr size_t kDenseVictimBytes = ::kDenseVictimBytes;

  killTally() = default;
  // A tally whose sums by victim go by the cells of "cells" (see
  // tallyCells), shared with the other parts of a scan.
  explicit killTally(std::shared_ptr<tallyCells> cells)
      : cellSpace(std::move(cells)) {}
  const std::shared_ptr<tallyCells>& cells() const { return cellSpace; }

  // The number of a player's name as the lists keep it, or of a weapon's
  // name; the same text gives the same number.
  id player(std::string_view name);
  id weapon(std::string_view name);

  // One kill line, in log order: "killer" killed "victim" with "weapon".
  // A killer of kNone is a death alone (the world, a fall, a suicide); a
  // victim of kNone a kill that names nobody; a weapon of kNone a line
  // that names none.
  void add(id killer, id victim, id weapon, bool headshot);
  // Adds the kill lines of "later", which followed every line added here:
  // afterwards this tally is what adding each of them in turn would have
  // left. The players of "later" go by "names" when given (the name of its
  // player i; two of them may not share one), else by their own; players
  // and weapons new here take numbers in the order "later" numbered them.
  void append(const killTally& later,
              const std::vector<std::string>* names = nullptr);
  // The same, leaving "later" empty or as it was: into an empty tally its
  // sums move whole, without a copy.
  void append(killTally&& later,
              const std::vector<std::string>* names = nullptr);

  // Kill lines added, and those that credited a killer.
  int64_t lines() const { return lineCount; }
  int64_t kills() const { return killCount; }

  const std::vector<std::string>& playerNames() const { return players; }
  const std::vector<std::string>& weaponNames() const { return weapons; }
  // By player number.
  const std::vector<tallyPlayer>& byPlayer() const { return figures; }
  // Calls "visit" with (player, weapon, figures) for each player and weapon
  // that met, and with (killer, victim, kills) for each pair of players
  // that did, in no order to rely on. The sums are matrices (as long as the
  // players and weapons fit kDenseWeaponBytes and kDenseVictimBytes) or
  // keyed sums: the dense calls below tell which.
  template <typename Visit>
  void forEachWeapon(Visit visit) const {
    weaponSums.forEach(visit);
  }
  template <typename Visit>
  void forEachVictim(Visit visit) const;
  // The pairs of players that forEachVictim visits.
  int64_t pairs() const;
  // The figures of one player and weapon, or one pair of players: zero
  // when they never met. A look in a matrix while the dense calls say
  // the sums are one, else a search.
  tallyWeapon weaponFigures(id player, id weapon) const {
    return weaponSums.peek(player, weapon);
  }
  int64_t victimKills(id killer, id victim) const {
    settle();
    return cellKills(cellOf[killer], cellOf[victim]);
  }
  bool denseWeapons() const { return weaponSums.isDense(); }
  bool denseVictims() const { return sums().isDense(); }
  // Calls "visit" with (killer, victim, kills) for each pair of players
  // that met, killers and then victims in the order of "order" (numbers of
  // players, each once): a pass over each killer's row of the matrix while
  // the sums are one, else a look per pair.
  template <typename Visit>
  void forEachPairIn(const std::vector<id>& order, Visit visit) const {
    settle();
    std::vector<id> cells(order.size());
    for (size_t i = 0; i < order.size(); ++i) cells[i] = cellOf[order[i]];
    const bool walk = sums().isDense() && carries().size() == 0;
    const size_t columns = sums().columns();
    for (size_t k = 0; k < order.size(); ++k) {
      const uint8_t* row = walk ? sums().rowOf(cells[k]) : nullptr;
      if (row == nullptr) {
        for (size_t v = 0; v < order.size(); ++v) {
          const int64_t kills = cellKills(cells[k], cells[v]);
          if (kills != 0) visit(order[k], order[v], kills);
        }
        continue;
      }
      for (size_t v = 0; v < order.size(); ++v) {
        const id cell = cells[v];
        if (cell < columns && row[cell] != 0) {
          visit(order[k], order[v], int64_t{row[cell]});
        }
      }
    }
  }

  static uint64_t pair(id first, id second) {
    return static_cast<uint64_t>(first) << 32 | second;
  }

 private:
  // A new player "name" takes the cell "cell", or, given kNone, one of its
  // own: its number here when the tally has no shared cells, else the
  // shared one of its name.
  id addPlayer(std::string_view name, id cell);
  // The kills by victim of a pair of cells.
  int64_t cellKills(id killerCell, id victimCell) const {
    const int64_t* carried = carries().find(pair(killerCell, victimCell));
    return sums().peek(killerCell, victimCell) + (carried ? *carried : 0);
  }
  // Adds the sums by victim of "later", the players "here" numbers.
  void appendVictims(const killTally& later, const std::vector<id>& here);
  // Adds the figures of a player in "later" lines to "earlier", those of
  // the same player in the lines before.
  static void joinStreaks(tallyPlayer& earlier, const tallyPlayer& later);
  void addVictims(id killer, id victim, int64_t kills) const;
  // Counts a kill of "victim" by "killer" kAhead kills from now.
  void countLater(id killer, id victim);
  // Counts a kill of "victim" by "killer" in the sums by victim.
  void countVictim(id killer, id victim) const {
    if (++sums().at(killer, victim) == 0) {
      carries()[pair(killer, victim)] += 256;
    }
  }
  // Counts the kills still waiting to be: readers of the sums by victim
  // call it first.
  void settle() const {
    for (size_t i = 0; i < waiting; ++i) {
      countVictim(ahead[i].killer, ahead[i].victim);
    }
    waiting = 0;
    next = 0;
    if (!batch.empty()) {
      cellSpace->count(batch);
      batch.clear();
    }
  }
  id intern(std::unordered_map<std::string, id>& numbers,
            std::vector<std::string>& texts, std::string_view text);

  std::unordered_map<std::string, id> playerNumbers;
  std::unordered_map<std::string, id> weaponNumbers;
  std::vector<std::string> players;
  std::vector<std::string> weapons;
  std::vector<tallyPlayer> figures;
  pairSums<tallyWeapon> weaponSums{kDenseWeaponBytes};
  // The sums by victim go by cells: cellOf[number] and back.
  std::shared_ptr<tallyCells> cellSpace;
  std::vector<id> cellOf;
  std::vector<id> numberOfCell;  // kNone for a cell of no player here
  // A pair's kills are its count here plus, past 255, its carries: a
  // count that wraps to 0 carries 256. Most pairs meet a few times, and a
  // byte keeps the matrix of a few thousand players in 16 MiB, which each
  // part of a scan read side by side holds. Both change as the kills
  // waiting to be counted are (see settle), which readers do first.
  mutable pairSums<uint8_t> ownSums{kDenseVictimBytes};
  mutable keyedSums<int64_t> ownCarries;
  // The sums by victim: the tally's own, or, with shared cells, those that
  // every part of the scan counts into.
  pairSums<uint8_t>& sums() const {
    return cellSpace != nullptr ? cellSpace->sums : ownSums;
  }
  keyedSums<int64_t>& carries() const {
    return cellSpace != nullptr ? cellSpace->carries : ownCarries;
  }
  // With shared cells, the kills by victim not counted yet, as pairs of
  // cells: counted kBatch at a time, under the sums' lock.
  static constexpr size_t kBatch = 16384;
  mutable std::vector<uint64_t> batch;
  // The kills of a matrix too large for the cache are counted kAhead kills
  // after their cell was asked for, by which time it has come in: a look
  // at a cell of its own costs a kill as much as all its other work.
  static constexpr size_t kAhead = 16;
  struct waitingKill {
    id killer, victim;
  };
  mutable std::array<waitingKill, kAhead> ahead{};
  mutable size_t waiting = 0;
  mutable size_t next = 0;
  int64_t lineCount = 0;
  int64_t killCount = 0;
};

template <typename Visit>
void killTally::forEachVictim(Visit visit) const {
  settle();
  // Shared sums may hold cells of players this tally never numbered; they
  // have no kills here.
  const auto visitCells = [&](id killer, id victim, int64_t kills) {
    if (killer < numberOfCell.size() && victim < numberOfCell.size() &&
        numberOfCell[killer] != kNone && numberOfCell[victim] != kNone) {
      visit(numberOfCell[killer], numberOfCell[victim], kills);
    }
  };
  sums().forEach([&](id killer, id victim, uint8_t count) {
    const int64_t* carried = carries().find(pair(killer, victim));
    visitCells(killer, victim, int64_t{count} + (carried ? *carried : 0));
  });
  // A pair whose kills are a multiple of 256 has carries alone.
  carries().forEach([&](uint64_t key, int64_t carried) {
    const id killer = static_cast<id>(key >> 32);
    const id victim = static_cast<id>(key);
    if (sums().peek(killer, victim) == 0) visitCells(killer, victim, carried);
  });
}

// Called for every kill line of a scan: inline, beside the credit.
inline void killTally::countLater(id killer, id victim) {
  if (cellSpace != nullptr) {
    if (batch.size() == kBatch) settle();
    batch.push_back(pair(killer, victim));
    return;
  }
  if (!sums().isDense()) {
    countVictim(killer, victim);
    return;
  }
  __builtin_prefetch(&sums().at(killer, victim), 1, 0);
  if (waiting < kAhead) {
    ahead[waiting++] = {killer, victim};
    return;
  }
  countVictim(ahead[next].killer, ahead[next].victim);
  ahead[next] = {killer, victim};
  next = (next + 1) % kAhead;
}

inline void killTally::add(id killer, id victim, id weapon, bool headshot) {
  ++lineCount;
  if (killer != kNone) {
    ++killCount;
    tallyPlayer& credited = figures[killer];
    ++credited.kills;
    credited.headshots += headshot ? 1 : 0;
    ++credited.trailingKills;
    if (!credited.died) credited.leadingKills = credited.trailingKills;
    if (weapon != kNone) {
      tallyWeapon& used = weaponSums.at(killer, weapon);
      ++used.kills;
      used.headshots += headshot ? 1 : 0;
    }
    if (victim != kNone) countLater(cellOf[killer], cellOf[victim]);
  }
  if (victim != kNone) {
    tallyPlayer& fallen = figures[victim];
    ++fallen.deaths;
    // A streak that ended here began and ended within the scan only when
    // an earlier death began it; the leading one may continue a stored one.
    if (fallen.died)
      fallen.bestInside = std::max(fallen.bestInside, fallen.trailingKills);
    fallen.died = true;
    fallen.trailingKills = 0;
    if (weapon != kNone) ++weaponSums.at(victim, weapon).deaths;
  }
}

// The kills of one scan summed by key, for the database.
#include "killtally.h"

#include <algorithm>

killTally::id killTally::intern(std::unordered_map<std::string, id>& numbers,
                                std::vector<std::string>& texts,
                                std::string_view text) {
  const auto [place, added] =
      numbers.try_emplace(std::string(text), static_cast<id>(texts.size()));
  if (added) texts.emplace_back(text);
  return place->second;
}

uint32_t tallyCells::cellOf(std::string_view name) {
  const std::lock_guard<std::mutex> held(guard);
  const auto [place, added] = numbers.try_emplace(
      std::string(name), static_cast<uint32_t>(numbers.size()));
  return place->second;
}

void tallyCells::count(const std::vector<uint64_t>& pairs) {
  const std::lock_guard<std::mutex> held(guard);
  sums.fit(numbers.size(), numbers.size());
  // Each cell is fetched kAhead pairs before its count: the loop does
  // nothing else, and 64 fetches in flight took 6% less of the scan's
  // processor time than the 16 of a scan's own loop.
  constexpr size_t kAhead = 64;
  const bool dense = sums.isDense();
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (dense && i + kAhead < pairs.size()) {
      const uint64_t next = pairs[i + kAhead];
      __builtin_prefetch(&sums.at(static_cast<uint32_t>(next >> 32),
                                  static_cast<uint32_t>(next)),
                         1);
    }
    const uint64_t key = pairs[i];
    uint8_t& count =
        sums.at(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key));
    if (++count == 0) carries[key] += 256;
  }
}

killTally::id killTally::player(std::string_view name) {
  return addPlayer(name, kNone);
}

killTally::id killTally::addPlayer(std::string_view name, id cell) {
  const id number = intern(playerNumbers, players, name);
  if (number == figures.size()) {
    figures.emplace_back();
    if (cell == kNone) cell = cellSpace ? cellSpace->cellOf(name) : number;
    cellOf.push_back(cell);
    if (numberOfCell.size() <= cell)
      numberOfCell.resize(cell + size_t{1}, kNone);
    numberOfCell[cell] = number;
    weaponSums.fit(players.size(), weapons.size());
    // Shared sums grow as they count, under their lock.
    if (cellSpace == nullptr) {
      ownSums.fit(numberOfCell.size(), numberOfCell.size());
    }
  }
  return number;
}

killTally::id killTally::weapon(std::string_view name) {
  const id number = intern(weaponNumbers, weapons, name);
  weaponSums.fit(players.size(), weapons.size());
  return number;
}

// Up to 4,096 players, the sums by victim stay a matrix.
static_assert(size_t{4096} * 4096 <= killTally::kDenseVictimBytes);

void killTally::addVictims(id killer, id victim, int64_t kills) const {
  uint8_t& count = sums().at(killer, victim);
  const int64_t sum = count + kills;
  count = static_cast<uint8_t>(sum);
  if (sum > UINT8_MAX) carries()[pair(killer, victim)] += sum & ~0xff;
}

void killTally::append(const killTally& later,
                       const std::vector<std::string>* names) {
  const std::vector<std::string>& laterNames =
      names != nullptr ? *names : later.players;
  // Tallies of one scan's parts keep the cells they share.
  const bool sameCells = cellSpace != nullptr && cellSpace == later.cellSpace;
  std::vector<id> playerHere(later.players.size());
  for (size_t i = 0; i < playerHere.size(); ++i) {
    playerHere[i] =
        addPlayer(laterNames[i], sameCells ? later.cellOf[i] : kNone);
  }
  std::vector<id> weaponHere(later.weapons.size());
  for (size_t i = 0; i < weaponHere.size(); ++i) {
    weaponHere[i] = weapon(later.weapons[i]);
  }
  for (size_t i = 0; i < playerHere.size(); ++i) {
    joinStreaks(figures[playerHere[i]], later.figures[i]);
  }
  later.settle();
  weaponSums.reserveFor(later.weaponSums);
  if (cellSpace == nullptr) ownSums.reserveFor(later.sums());
  later.forEachWeapon([&](id player, id weapon, const tallyWeapon& used) {
    tallyWeapon& here = weaponSums.at(playerHere[player], weaponHere[weapon]);
    here.kills += used.kills;
    here.deaths += used.deaths;
    here.headshots += used.headshots;
  });
  appendVictims(later, playerHere);
  lineCount += later.lineCount;
  killCount += later.killCount;
}

void killTally::appendVictims(const killTally& later,
                              const std::vector<id>& here) {
  // Tallies of one scan's parts counted their kills by victim together.
  if (cellSpace != nullptr && cellSpace == later.cellSpace) return;
  if (cellSpace != nullptr) {
    sums().fit(numberOfCell.size(), numberOfCell.size());
  }
  later.forEachVictim([&](id killer, id victim, int64_t kills) {
    addVictims(cellOf[here[killer]], cellOf[here[victim]], kills);
  });
}

void killTally::append(killTally&& later,
                       const std::vector<std::string>* names) {
  // Only an empty tally gives the later one's players and weapons the
  // numbers they have there (its names are distinct), so that its sums
  // hold as they are: a scan's first part then costs no second matrix.
  if (!players.empty() || !weapons.empty() || lineCount != 0) {
    append(later, names);
    return;
  }
  later.settle();
  const std::vector<std::string>& laterNames =
      names != nullptr ? *names : later.players;
  for (const std::string& name : laterNames) {
    intern(playerNumbers, players, name);
  }
  for (const std::string& name : later.weapons) {
    intern(weaponNumbers, weapons, name);
  }
  figures = std::move(later.figures);
  weaponSums = std::move(later.weaponSums);
  cellSpace = later.cellSpace;
  cellOf = std::move(later.cellOf);
  numberOfCell = std::move(later.numberOfCell);
  ownSums = std::move(later.ownSums);
  ownCarries = std::move(later.ownCarries);
  lineCount = later.lineCount;
  killCount = later.killCount;
  later = killTally(cellSpace);
}

void killTally::joinStreaks(tallyPlayer& earlier, const tallyPlayer& later) {
  // A streak that runs across the seam ended inside both only when a death
  // began it here and another ended it there; without a death here the
  // leading streak goes on into the later one's, and without one there the
  // trailing streak goes on through the later lines.
  if (earlier.died && later.died) {
    earlier.bestInside = std::max(earlier.bestInside,
                                  earlier.trailingKills + later.leadingKills);
  }
  earlier.bestInside = std::max(earlier.bestInside, later.bestInside);
  if (!earlier.died) earlier.leadingKills += later.leadingKills;
  earlier.trailingKills = later.died
                              ? later.trailingKills
                              : earlier.trailingKills + later.trailingKills;
  earlier.died = earlier.died || later.died;
  earlier.kills += later.kills;
  earlier.deaths += later.deaths;
  earlier.headshots += later.headshots;
}

int64_t killTally::pairs() const {
  int64_t count = 0;
  forEachVictim([&](id, id, int64_t) { ++count; });
  return count;
}

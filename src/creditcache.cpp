// The credit cache's work for the database's tally that no kill line does.
#include "creditcache.h"

#include <string>
#include <vector>

uint32_t creditCache::tallyPlayer(uint32_t index) {
  nameRoom room;
  const playerKey key = playerList::keyOf(nameOf(index, room));
  std::string folded(key.name());
  for (char& c : folded) c = foldCase(c);
  const uint32_t number = tallying->sums.player(folded);
  // A number equal to the size is a player not met before; storing its entry now keeps
  // firstEntries indexed by player number.
  if (number == tallying->firstEntries.size()) {
    tallying->firstEntries.push_back(index);
  }
  return number;
}

void creditCache::flushTally(killTally& into) {
  if (tallying == nullptr) return;
  std::vector<std::string> names;
  names.reserve(tallying->firstEntries.size());
  for (const uint32_t index : tallying->firstEntries) {
    // The master pointer is null until flush's first loop sets it, and flush later clears the
    // spellings, so this must run between the two.
    names.emplace_back(spellings[index].master->nameText());
  }
  into.append(std::move(tallying->sums), &names);
  // Unlike moveTally, this leaves the entries' old tally numbers, because flush clears the entries
  // afterwards.
  tallyKills(into.cells());
}

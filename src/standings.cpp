// Standings: every player's percentage, the standing order and the ranks.
//
// The order is by percent, highest first, or, when the list ranks by rating,
// by rating first and by percent among equal ratings. Among equal positive
// percents more kills come first, among equal negative percents fewer deaths;
// players at 0 percent, and players equal in percent and in the deciding count,
// keep the order they had. That is a stable order: the records are sorted by a
// key that ends with their place in the chain, and relinked in the new order;
// O(n log n), and linear for a list that is already in order, as one read
// back from its own file mostly is.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "players.h"

namespace {

// Balance over total, in percent. The difference and the sum are formed in
// 64 bits so that no count overflows them; counts that add up to 0 without
// both being 0 (negative counts read from a file) give an infinite percent
// with the sign of the difference.
double percentOf(int32_t kills, int32_t deaths) {
  if (kills == 0 && deaths == 0) return 0.0;
  int64_t difference = int64_t{kills} - deaths;
  int64_t sum = int64_t{kills} + deaths;
  return static_cast<double>(difference) / static_cast<double>(sum) * 100.0;
}

// A record's place in the standing order as one key that sorts ascending:
// percent, highest first; among equal positive percents more kills first,
// among equal negative ones fewer deaths; then the place in the chain, which
// keeps equals in their old order and makes every key distinct.
struct standingKey {
  uint64_t percent;   // descending percent, as an ascending number
  uint32_t decider;   // kills or deaths, as an ascending number; 0 at 0 %
  uint32_t position;  // the record's place in the chain
  bool operator<(const standingKey& other) const {
    if (percent != other.percent) return percent < other.percent;
    if (decider != other.decider) return decider < other.decider;
    return position < other.position;
  }
};
static_assert(sizeof(standingKey) == 16);

// The same behind the rating, highest first: a key of its own, so that the
// order by percent alone sorts keys no larger than before.
struct ratedKey {
  uint32_t rating;  // descending rating, as an ascending number
  standingKey rest;
  bool operator<(const ratedKey& other) const {
    if (rating != other.rating) return rating < other.rating;
    return rest < other.rest;
  }
};

// The bits of a double as an unsigned number in the same order (negative
// below positive, infinities at the ends; never NaN here).
uint64_t ascendingBits(double value) {
  if (value == 0) value = 0.0;  // -0 ties with 0
  uint64_t bits = std::bit_cast<uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

// A signed count as an unsigned number in the same order.
uint32_t ascendingCount(int32_t count) {
  return static_cast<uint32_t>(count) ^ 0x80000000u;
}

standingKey standingKeyOf(const playerRecord* record, uint32_t position) {
  standingKey key;
  key.percent = ~ascendingBits(record->percent);
  key.decider = record->percent > 0   ? ~ascendingCount(record->kills)
                : record->percent < 0 ? ascendingCount(record->deaths)
                                      : 0;
  key.position = position;
  return key;
}

ratedKey ratedKeyOf(const playerRecord* record, uint32_t position) {
  return {~ascendingCount(record->rating), standingKeyOf(record, position)};
}

uint32_t positionOf(const standingKey& key) { return key.position; }
uint32_t positionOf(const ratedKey& key) { return key.rest.position; }

// Sorts the chain from "head" stably by the keys "keyFor" gives, gives every
// record its percent on the way, and returns the records in standing order,
// relinked in that order.
//
// The chain is read once in its own order (mostly memory order, as records
// are handed out), and the order is settled on an array of keys of 16 bytes:
// following a chain of a million scattered records through every merge pass
// cost a cache miss a step. A list read back from its own file is mostly in
// order already; then the check finds it so and nothing is sorted.
template <typename Key, Key (*keyFor)(const playerRecord*, uint32_t)>
std::vector<playerRecord*> sortChain(playerRecord*& head) {
  std::vector<playerRecord*> records;
  std::vector<Key> keys;
  bool ordered = true;
  for (playerRecord* record = head; record != nullptr; record = record->next) {
    record->percent = percentOf(record->kills, record->deaths);
    const auto position = static_cast<uint32_t>(records.size());
    keys.push_back(keyFor(record, position));
    if (position > 0 && keys[position] < keys[position - 1]) ordered = false;
    records.push_back(record);
  }
  if (ordered) return records;
  std::sort(keys.begin(), keys.end());
  std::vector<playerRecord*> sorted(records.size());
  for (size_t i = 0; i < keys.size(); ++i)
    sorted[i] = records[positionOf(keys[i])];
  for (size_t i = 0; i + 1 < sorted.size(); ++i)
    sorted[i]->next = sorted[i + 1];
  sorted.back()->next = nullptr;
  head = sorted.front();
  return sorted;
}

}  // namespace

std::vector<playerRecord*> playerList::sortStandings() {
  std::vector<playerRecord*> order =
      rankByRating ? sortChain<ratedKey, ratedKeyOf>(head)
                   : sortChain<standingKey, standingKeyOf>(head);
  tail = nullptr;  // found again when add needs it
  // With duplicate names the first of them may have changed.
  if (shadowed > 0) indexCurrent = false;
  return order;
}

void playerList::orderStandings() {
  int32_t rank = 0;
  for (playerRecord* record : sortStandings()) {
    record->rank = isShown(*record) ? ++rank : 0;
  }
}

void playerList::computeStandings(const std::string& path) {
  // The ranks are numbered in the same walk that writes the lines.
  stageList(path, sortStandings());
}

// Standings: every player's percentage, the standing order and the ranks.
//
// The order is by percent, highest first. Among equal positive percents more
// kills come first, among equal negative percents fewer deaths; players at 0
// percent, and players equal in percent and in the deciding count, keep the
// order they had. That is a stable order, so the chain is sorted by a stable
// merge sort that relinks the records: O(n log n), and linear for a list that
// is already in order, as one read back from its own file mostly is.
#include <cstdint>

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

// True when "a" stands strictly before "b". Percents are never NaN, so this
// is a strict weak order.
bool standsBefore(const playerRecord* a, const playerRecord* b) {
  if (a->percent != b->percent) return a->percent > b->percent;
  if (a->percent > 0) return a->kills > b->kills;
  if (a->percent < 0) return a->deaths < b->deaths;
  return false;
}

// Merges two ordered chains into one; on a tie the record of "earlier" goes
// first, which keeps the sort stable.
playerRecord* merge(playerRecord* earlier, playerRecord* later) {
  playerRecord* merged = nullptr;
  playerRecord** link = &merged;
  while (earlier != nullptr && later != nullptr) {
    // Both chains are walked at once: fetching both successors early lets
    // their memory accesses overlap.
    __builtin_prefetch(earlier->next);
    __builtin_prefetch(later->next);
    if (standsBefore(later, earlier)) {
      *link = later;
      link = &later->next;
      later = later->next;
    } else {
      *link = earlier;
      link = &earlier->next;
      earlier = earlier->next;
    }
  }
  *link = earlier != nullptr ? earlier : later;
  return merged;
}

// Sorts the chain from "head" stably and gives every record its percent on
// the way. The chain is cut into its ordered runs, which are merged like the
// digits of a binary counter: bin i holds the merge of about 2^i runs, and
// higher bins hold earlier records.
playerRecord* sortChain(playerRecord* head) {
  constexpr int kBins = 64;
  playerRecord* bins[kBins] = {};
  while (head != nullptr) {
    playerRecord* run = head;
    run->percent = percentOf(run->kills, run->deaths);
    playerRecord* runEnd = run;
    while (playerRecord* next = runEnd->next) {
      next->percent = percentOf(next->kills, next->deaths);
      if (standsBefore(next, runEnd)) break;
      runEnd = next;
    }
    head = runEnd->next;
    runEnd->next = nullptr;
    int bin = 0;
    for (; bin < kBins - 1 && bins[bin] != nullptr; ++bin) {
      run = merge(bins[bin], run);
      bins[bin] = nullptr;
    }
    bins[bin] = bins[bin] == nullptr ? run : merge(bins[bin], run);
  }
  playerRecord* sorted = nullptr;
  for (playerRecord* bin : bins) {
    if (bin != nullptr) sorted = merge(bin, sorted);
  }
  return sorted;
}

}  // namespace

void playerList::sortStandings() {
  head = sortChain(head);
  tail = nullptr;  // found again when add needs it
  // With duplicate names the first of them may have changed.
  if (shadowed > 0) indexCurrent = false;
}

void playerList::orderStandings() {
  sortStandings();
  int32_t rank = 0;
  for (playerRecord* record = head; record != nullptr; record = record->next) {
    record->rank = isShown(*record) ? ++rank : 0;
  }
}

void playerList::computeStandings(const std::string& path) {
  sortStandings();
  // On a large list every step along the reordered chain is a memory miss,
  // so the ranks are numbered in the same walk that writes the lines.
  stageList(path, true);
}
